"""Compares the calendar files a job wrote with the calendar it read.

    calendar_files_oracle.py SOURCE.ics FOLDER

SOURCE.ics holds series whose times carry a TZID (IANA zones of the
machine's zone files) or are UTC ("Z"). The oracle: each series' RRULE
expanded by python3-dateutil's rrule from its DTSTART on its own zone's
clock (Python's zoneinfo; a UTC start in UTC), less its EXDATE values (each in its own TZID, or UTC), and its
RDATE occurrences that the rule does not give (a date-time lasting as long
as the series, a PERIOD with its end or duration). FOLDER holds the
calendar files the recording writer wrote (every *.ics, read with
python3-icalendar). Both sides become "summary|start|end" lines with UTC
times; the script prints both sorted lists' differences and exits 1 when
they differ, else prints the number of instances and exits 0.
"""
import datetime
import os
import sys
import zoneinfo

import icalendar
from dateutil import rrule

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from calendar_instances import compare, line, utc_text, written  # noqa: E402


def with_zone(value, tzid):
    """The wall-clock time on its TZID's zoneinfo zone, whatever zone object
    python3-icalendar gave it (its own may not step across daylight-saving
    changes the way zoneinfo does)."""
    if tzid and isinstance(value, datetime.datetime):
        return value.replace(tzinfo=zoneinfo.ZoneInfo(str(tzid)))
    return value


def props(component, name):
    found = component.get(name, [])
    return found if isinstance(found, list) else [found]


def items(prop):
    tzid = prop.params.get("TZID")
    for item in prop.dts:
        value = item.dt
        if isinstance(value, tuple):
            start, end = value
            start = with_zone(start, tzid)
            end = start + end if isinstance(end, datetime.timedelta) else with_zone(end, tzid)
            yield start, end
        else:
            yield with_zone(value, tzid), None


def expected(path):
    with open(path, "rb") as handle:
        calendar = icalendar.Calendar.from_ical(handle.read())
    lines = []
    for event in calendar.walk("VEVENT"):
        summary = str(event["SUMMARY"])
        start = with_zone(event["DTSTART"].dt, event["DTSTART"].params.get("TZID"))
        duration = with_zone(event["DTEND"].dt, event["DTEND"].params.get("TZID")) - start
        excluded = {utc_text(value) for prop in props(event, "EXDATE") for value, _ in items(prop)}
        starts = []
        if "RRULE" in event:
            starts = [when for when in rrule.rrulestr(event["RRULE"].to_ical().decode(), dtstart=start)]
        else:
            starts = [start]
        given = {utc_text(when) for when in starts}
        for when in starts:
            if utc_text(when) not in excluded:
                lines.append(line(summary, when, when + duration))
        for prop in props(event, "RDATE"):
            for first, end in items(prop):
                if utc_text(first) in given or utc_text(first) in excluded:
                    continue
                given.add(utc_text(first))
                end = end if end is not None else first + duration
                lines.append(line(summary, first, end))
    return sorted(lines)


def main():
    return compare(expected(sys.argv[1]), written(sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
