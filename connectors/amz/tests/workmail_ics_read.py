#!/usr/bin/python3
"""Reads an iCalendar file the way other programs read it and prints what
they found, one fact a line, for the WorkMail calendar writer's tests:

    workmail_ics_read.py FILE.ics

python3-icalendar reads the calendar objects and their VEVENTs (a
DTSTART;TZID is resolved through the file's own VTIMEZONE); a value under
ENCODING=QUOTED-PRINTABLE is decoded as its parameter says. python3-vobject
reads the same file on its own: its summary, location and start of every
VEVENT must agree with icalendar's, else the script says so and exits 1.
python3-dateutil expands each series (RRULE less its EXDATE values).

Lines printed (times in UTC as 2025-01-13T08:00:00Z):
    calendars N
    calendar I version=V prodid=P timezones=TZID,...
    event I summary=S location=L class=C recurrence-id=T|- sequence=N
          start=VALUE start-type=date|datetime tzid=Z|- start-utc=T
          attendees=a@x,b@y exdates=T,T rrule=R|-    (one line)
    occurrences I T,T,...                  (events with an RRULE)
    vobject agrees"""
import datetime
import io
import quopri
import sys

import icalendar
import vobject
from dateutil import rrule

UTC = datetime.timezone.utc


def utc_text(value):
    if isinstance(value, datetime.datetime):
        moment = value if value.tzinfo else value.replace(tzinfo=UTC)
        return moment.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%SZ")
    return value.isoformat()


def decoded(prop):
    """A text property's value, quoted-printable decoded when its
    ENCODING parameter says so."""
    if prop is None:
        return ""
    raw = str(prop)
    if str(prop.params.get("ENCODING", "")).upper() == "QUOTED-PRINTABLE":
        return quopri.decodestring(raw.encode("latin-1")).decode("utf-8", "replace")
    return raw


def as_list(value):
    return value if isinstance(value, list) else [] if value is None else [value]


def main():
    data = open(sys.argv[1], "rb").read()
    calendars = icalendar.Calendar.from_ical(data, multiple=True)
    print("calendars %d" % len(calendars))
    seen = []
    number = 0
    for index, calendar in enumerate(calendars, 1):
        zones = [str(zone.get("TZID")) for zone in calendar.walk("VTIMEZONE")]
        print("calendar %d version=%s prodid=%s timezones=%s" % (index, calendar.get("VERSION"),
                                                                calendar.get("PRODID"), ",".join(zones)))
        for event in calendar.walk("VEVENT"):
            number += 1
            start = event.get("DTSTART")
            recurrence = event.get("RECURRENCE-ID")
            exdates = [utc_text(value.dt) for entry in as_list(event.get("EXDATE")) for value in entry.dts]
            attendees = [str(person).replace("mailto:", "").replace("MAILTO:", "")
                         for person in as_list(event.get("ATTENDEE"))]
            rule = event.get("RRULE")
            is_date = not isinstance(start.dt, datetime.datetime)
            summary, location = decoded(event.get("SUMMARY")), decoded(event.get("LOCATION"))
            print("event %d summary=%s location=%s class=%s recurrence-id=%s sequence=%s start=%s start-type=%s "
                  "tzid=%s start-utc=%s attendees=%s exdates=%s rrule=%s" % (
                      number, summary, location, event.get("CLASS", "-"),
                      utc_text(recurrence.dt) if recurrence else "-", event.get("SEQUENCE", "-"),
                      start.to_ical().decode("ascii"), "date" if is_date else "datetime",
                      start.params.get("TZID", "-"), utc_text(start.dt), ",".join(attendees), ",".join(exdates),
                      rule.to_ical().decode("ascii") if rule else "-"))
            seen.append((summary, location, utc_text(start.dt)))
            if rule and not recurrence:
                series = rrule.rruleset()
                first = start.dt if not is_date else datetime.datetime(start.dt.year, start.dt.month, start.dt.day)
                series.rrule(rrule.rrulestr(rule.to_ical().decode("ascii"), dtstart=first))
                for entry in as_list(event.get("EXDATE")):
                    for value in entry.dts:
                        series.exdate(value.dt if not is_date else datetime.datetime(value.dt.year, value.dt.month,
                                                                                     value.dt.day))
                print("occurrences %d %s" % (number, ",".join(utc_text(moment) for moment in series[:60])))
    # python3-vobject on its own.
    others = []
    for calendar in vobject.readComponents(io.StringIO(data.decode("utf-8", "replace"))):
        for event in getattr(calendar, "vevent_list", []):
            location = event.location.value if hasattr(event, "location") else ""
            others.append((event.summary.value if hasattr(event, "summary") else "", location,
                           utc_text(event.dtstart.value)))
    if others != seen:
        print("vobject disagrees: %r != %r" % (others, seen))
        return 1
    print("vobject agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())
