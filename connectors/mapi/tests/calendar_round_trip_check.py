#!/usr/bin/python3
"""The instances a calendar file holds against those a job wrote as the
recording writer's calendar files.

    calendar_round_trip_check.py SOURCE.ics FOLDER

SOURCE.ics (read with python3-icalendar) holds events with UTC times: a
series' RRULE is expanded by python3-dateutil from its DTSTART, less its
EXDATE values and the instances that an event of the same UID with a
RECURRENCE-ID replaces; each such event is an instance of its own, with its
own times and summary. With --changed-at-original a changed instance is
expected where the rule puts it, with the series' summary: the form of a
series that the engine expands for a target that holds no series (it
leaves out deleted instances and hands on the others as the rule gives
them). FOLDER holds the calendar files (every *.ics, one VEVENT per
instance). Both sides become "summary|start|end" lines in UTC; prints the
differences and exits 1, or prints the number of instances and exits 0.
"""
import argparse
import datetime
import glob
import os
import sys

import icalendar
from dateutil import rrule

UTC = datetime.timezone.utc


def utc_text(value):
    if not isinstance(value, datetime.datetime):
        return value.strftime("%Y%m%d")
    return value.astimezone(UTC).strftime("%Y%m%dT%H%MZ")


def expected(path, changed_at_original):
    with open(path, "rb") as handle:
        calendar = icalendar.Calendar.from_ical(handle.read())
    events = list(calendar.walk("VEVENT"))
    replaced = {}
    for event in events:
        if "RECURRENCE-ID" in event and not changed_at_original:
            replaced.setdefault(str(event["UID"]), set()).add(utc_text(event.decoded("RECURRENCE-ID")))
    lines = []
    for event in events:
        summary = str(event["SUMMARY"])
        start, end = event.decoded("DTSTART"), event.decoded("DTEND")
        if "RECURRENCE-ID" in event and changed_at_original:
            continue
        if "RECURRENCE-ID" in event or "RRULE" not in event:
            lines.append("%s|%s|%s" % (summary, utc_text(start), utc_text(end)))
            continue
        skipped = set(replaced.get(str(event["UID"]), set()))
        exdates = event.get("EXDATE", [])
        for prop in exdates if isinstance(exdates, list) else [exdates]:
            skipped.update(utc_text(item.dt) for item in prop.dts)
        for when in rrule.rrulestr(event["RRULE"].to_ical().decode(), dtstart=start):
            if utc_text(when) not in skipped:
                lines.append("%s|%s|%s" % (summary, utc_text(when), utc_text(when + (end - start))))
    return sorted(lines)


def written(folder):
    lines = []
    for path in sorted(glob.glob(os.path.join(folder, "*.ics"))):
        with open(path, "rb") as handle:
            calendar = icalendar.Calendar.from_ical(handle.read())
        for event in calendar.walk("VEVENT"):
            lines.append("%s|%s|%s" % (str(event["SUMMARY"]), utc_text(event.decoded("DTSTART")),
                                       utc_text(event.decoded("DTEND"))))
    return sorted(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("folder")
    parser.add_argument("--changed-at-original", action="store_true")
    args = parser.parse_args()
    want, got = expected(args.source, args.changed_at_original), written(args.folder)
    if want == got:
        print("%d instances agree" % len(want))
        return 0
    for line in sorted(set(want) - set(got)):
        print("missing: " + line)
    for line in sorted(set(got) - set(want)):
        print("unexpected: " + line)
    if len(want) != len(got):
        print("instances: %d expected, %d written" % (len(want), len(got)))
    return 1


if __name__ == "__main__":
    sys.exit(main())
