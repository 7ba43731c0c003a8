#!/usr/bin/python3
"""The Python side of bench/qpole_unison_calendar.py, timed inside its own
process, printing "<seconds> <items>":

    qpole_unison_python.py unison FILE   a plain reader of the Unison lines:
                                         one dict per entry with S and D
                                         turned into UTC datetimes
    qpole_unison_python.py ics FILE      python3-icalendar reads the file,
                                         python3-dateutil expands each
                                         RRULE; one dict per instance with
                                         its title, place, start and end
"""
import datetime
import sys
import time

import icalendar
from dateutil import rrule

UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1991, 1, 1, tzinfo=UTC)


def read_unison(path):
    entries, entry = [], {}
    with open(path, "rb") as source:
        for raw in source:
            line = raw.rstrip(b"\n").rstrip(b"\r")[:249].decode("latin-1")
            if not line or line[0] == " ":
                if entry.get("S"):
                    start = EPOCH + datetime.timedelta(minutes=entry["S"])
                    entries.append({"title": entry.get("T", ""), "place": entry.get("G", ""), "start": start,
                                    "end": start + datetime.timedelta(minutes=entry.get("D", 0)),
                                    "notes": "\n".join(entry.get("notes", []))})
                entry = {}
                continue
            field, value = line[0], line[2:]
            if field in "SD":
                digits = value.strip().split()[0] if value.strip() else "0"
                entry[field] = int(digits) if digits.lstrip("-").isdigit() else 0
            elif field == "C" and not value.startswith("["):
                entry.setdefault("notes", []).append(value)
            else:
                entry[field] = value
    return entries


def read_ics(path):
    with open(path, "rb") as source:
        calendar = icalendar.Calendar.from_ical(source.read())
    instances = []
    for event in calendar.walk("VEVENT"):
        start, end = event.decoded("DTSTART"), event.decoded("DTEND")
        fields = {"title": str(event.get("SUMMARY", "")), "place": str(event.get("LOCATION", ""))}
        if "RRULE" in event:
            rule = rrule.rrulestr(event.get("RRULE").to_ical().decode(), dtstart=start)
            for when in rule:
                instances.append(dict(fields, start=when, end=when + (end - start)))
        else:
            instances.append(dict(fields, start=start, end=end))
    return instances


def main():
    kind, path = sys.argv[1], sys.argv[2]
    began = time.perf_counter()
    items = read_unison(path) if kind == "unison" else read_ics(path)
    print("%.4f %d" % (time.perf_counter() - began, len(items)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
