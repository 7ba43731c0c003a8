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
import glob
import os
import sys
import zoneinfo

import icalendar
from dateutil import rrule

UTC = datetime.timezone.utc


def utc_text(value):
    return value.astimezone(UTC).strftime("%Y%m%dT%H%MZ")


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
                lines.append("%s|%s|%s" % (summary, utc_text(when), utc_text(when + duration)))
        for prop in props(event, "RDATE"):
            for first, end in items(prop):
                if utc_text(first) in given or utc_text(first) in excluded:
                    continue
                given.add(utc_text(first))
                end = end if end is not None else first + duration
                lines.append("%s|%s|%s" % (summary, utc_text(first), utc_text(end)))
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
    want = expected(sys.argv[1])
    got = written(sys.argv[2])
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
