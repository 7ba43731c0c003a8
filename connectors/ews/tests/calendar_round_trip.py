#!/usr/bin/python3
"""Compares the calendar entries of two Transport Files as check_trf.py
prints them (connectors/trf/tests/check_trf.py): entries are matched by
title, and each entry's calendar fields and recipients (type, status,
name, address; in any order) must be equal but the fields named by
--except; with --breakouts its changed and deleted occurrences too
(deleted, original date, start, end and subject; in any order).

    calendar_round_trip.py BEFORE.txt AFTER.txt [--except FIELD ...]
                           [--except-recipient TYPE ...] [--ignore TITLE ...]
                           [--breakouts]

FIELD is a calendar field of check_trf.py ("uid", "organizerName"...), or
"title:FIELD" for one entry's field alone; TYPE a recipient type whose
rows are not compared; TITLE an entry of either file that is left out.
Prints each difference and exits 1 when there is
one, else prints the number of entries compared and exits 0."""
import argparse
import sys


def entries(path):
    found = {}
    current = None
    with open(path, encoding="utf-8") as source:
        for line in source:
            kind, *fields = line.rstrip("\n").split("\t")
            values = dict(field.split("=", 1) for field in fields if "=" in field)
            if kind == "calendar":
                current = {"fields": values, "recipients": [], "breakouts": []}
                found.setdefault(values["title"], []).append(current)
            elif kind == "recipient" and current is not None:
                current["recipients"].append(values)
            elif kind == "breakout" and current is not None:
                current["breakouts"].append(values)
            elif kind in ("item", "folder"):
                current = None
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--except", dest="excepted", action="append", default=[])
    parser.add_argument("--except-recipient", action="append", default=[])
    parser.add_argument("--ignore", action="append", default=[])
    parser.add_argument("--breakouts", action="store_true")
    args = parser.parse_args()
    before, after = entries(args.before), entries(args.after)
    for title in args.ignore:
        before.pop(title, None)
        after.pop(title, None)
    problems = []
    if sorted(before) != sorted(after):
        problems.append("titles: %s != %s" % (sorted(before), sorted(after)))
    for title in sorted(set(before) & set(after)):
        if len(before[title]) != 1 or len(after[title]) != 1:
            problems.append("%s: %d entries before, %d after" % (title, len(before[title]), len(after[title])))
            continue
        old, new = before[title][0], after[title][0]
        for name, value in old["fields"].items():
            if name in args.excepted or "%s:%s" % (title, name) in args.excepted:
                continue
            if new["fields"].get(name) != value:
                problems.append("%s: %s %r != %r" % (title, name, value, new["fields"].get(name)))

        def people(entry):
            return sorted((row["type"], row["status"], row["name"], row["address"].lower())
                          for row in entry["recipients"] if row["type"] not in args.except_recipient)
        if people(old) != people(new):
            problems.append("%s: recipients %s != %s" % (title, people(old), people(new)))

        def breakouts(entry):
            return sorted(tuple(row.get(key, "") for key in ("deleted", "original", "start", "end", "subject"))
                          for row in entry["breakouts"])
        if args.breakouts and breakouts(old) != breakouts(new):
            problems.append("%s: breakouts %s != %s" % (title, breakouts(old), breakouts(new)))
    for problem in problems:
        print(problem)
    if not problems:
        print("entries: %d" % len(before))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
