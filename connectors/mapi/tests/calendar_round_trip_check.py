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
import os
import sys

import icalendar
from dateutil import rrule

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from calendar_instances import compare, line, utc_text, written  # noqa: E402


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
            lines.append(line(summary, start, end))
            continue
        skipped = set(replaced.get(str(event["UID"]), set()))
        exdates = event.get("EXDATE", [])
        for prop in exdates if isinstance(exdates, list) else [exdates]:
            skipped.update(utc_text(item.dt) for item in prop.dts)
        for when in rrule.rrulestr(event["RRULE"].to_ical().decode(), dtstart=start):
            if utc_text(when) not in skipped:
                lines.append(line(summary, when, when + (end - start)))
    return sorted(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("folder")
    parser.add_argument("--changed-at-original", action="store_true")
    args = parser.parse_args()
    return compare(expected(args.source, args.changed_at_original), written(args.folder))


if __name__ == "__main__":
    sys.exit(main())
