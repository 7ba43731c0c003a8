#!/usr/bin/python3
"""What a Zoho calendar seed must become, read on its own with
python3-icalendar (the VEVENTs) and python3-dateutil (the zones):

    zoho_calendar_expected.py FOLDER

prints, for every .ics file of FOLDER (sorted), one line per series and
one per changed or deleted instance, TAB-separated name=value fields:

    event     uid, title, allDay, start, end (FILETIME ticks, UTC)
    breakout  uid, deleted, original, start, end (0 for a deleted one)

A time with a TZID is taken in that zone by dateutil's rules at its date,
a "Z" time as UTC; an all-day date is 12:00 UTC of that day."""
import datetime
import os
import sys

import icalendar
from dateutil import tz

EPOCH = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)


def ticks(moment):
    return int((moment - EPOCH).total_seconds()) * 10000000


def moment(component, name):
    prop = component.get(name)
    if prop is None:
        return None
    raw = prop.to_ical().decode("ascii")
    if len(raw) == 8:
        day = datetime.datetime.strptime(raw, "%Y%m%d")
        return day.replace(hour=12, tzinfo=datetime.timezone.utc)
    if raw.endswith("Z"):
        return datetime.datetime.strptime(raw, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    wall = datetime.datetime.strptime(raw, "%Y%m%dT%H%M%S")
    zone = tz.gettz(str(prop.params.get("TZID", "UTC")))
    return wall.replace(tzinfo=zone).astimezone(datetime.timezone.utc)


def main(folder):
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".ics"):
            continue
        with open(os.path.join(folder, name), "rb") as source:
            calendar = icalendar.Calendar.from_ical(source.read())
        for event in calendar.walk("VEVENT"):
            uid = str(event.get("UID"))
            start = moment(event, "DTSTART")
            end = moment(event, "DTEND") or start
            cancelled = str(event.get("STATUS", "")).upper() == "CANCELLED"
            if event.get("RECURRENCE-ID") is not None:
                original = moment(event, "RECURRENCE-ID")
                print("breakout\tuid=%s\tdeleted=%d\toriginal=%d\tstart=%d\tend=%d" % (
                    uid, cancelled, ticks(original), 0 if cancelled else ticks(start), 0 if cancelled else ticks(end)))
            elif not cancelled:
                all_day = len(event.get("DTSTART").to_ical()) == 8
                print("event\tuid=%s\ttitle=%s\tallDay=%d\tstart=%d\tend=%d" % (
                    uid, event.get("SUMMARY", ""), all_day, ticks(start), ticks(end)))


if __name__ == "__main__":
    main(sys.argv[1])
