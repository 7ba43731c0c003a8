"""What the calendar oracles of the connectors' tests share: instances as
"summary|start|end" lines with UTC times, the lines of the calendar files
a job wrote as the recording writer's calendar files (every *.ics of a
folder, one VEVENT per instance, read with python3-icalendar), and the
comparison that prints the differences.

Imported by the oracle scripts of the connectors' tests:

    sys.path.insert(0, <source tree>/tests/support)
    import calendar_instances"""
import datetime
import glob
import os

import icalendar

UTC = datetime.timezone.utc


def utc_text(value):
    """A date-time as its UTC minute, a date (an all-day value) as itself."""
    if not isinstance(value, datetime.datetime):
        return value.strftime("%Y%m%d")
    return value.astimezone(UTC).strftime("%Y%m%dT%H%MZ")


def line(summary, start, end):
    return "%s|%s|%s" % (summary, utc_text(start), utc_text(end))


def written(folder):
    """The sorted instance lines of the calendar files in `folder`."""
    lines = []
    for path in sorted(glob.glob(os.path.join(folder, "*.ics"))):
        with open(path, "rb") as handle:
            calendar = icalendar.Calendar.from_ical(handle.read())
        for event in calendar.walk("VEVENT"):
            lines.append(line(str(event["SUMMARY"]), event.decoded("DTSTART"), event.decoded("DTEND")))
    return sorted(lines)


def compare(want, got):
    """Prints the number of instances and returns 0 when the sorted lists
    agree; else prints what is missing, what is unexpected and, where the
    counts differ, both counts, and returns 1 (the script's exit code)."""
    if want == got:
        print("%d instances agree" % len(want))
        return 0
    for text in sorted(set(want) - set(got)):
        print("missing: " + text)
    for text in sorted(set(got) - set(want)):
        print("unexpected: " + text)
    if len(want) != len(got):
        print("instances: %d expected, %d written" % (len(want), len(got)))
    return 1
