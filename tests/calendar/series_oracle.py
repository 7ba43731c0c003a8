"""Prints what python3-icalendar and python3-dateutil make of each VEVENT
of the calendar files named after the zone, one line per entry, in file
order:

    single|allday|start|end     an entry without RRULE and RECURRENCE-ID
    series|instances            a series: its starts (the RRULE expanded by
                                python3-dateutil, less the EXDATE values),
                                comma-separated
    changed|original|start      a changed instance: the instance its
                                RECURRENCE-ID names, and its own start

The first argument is the zone of floating times as a POSIX TZ rule
("CET-1CEST,M3.5.0,M10.5.0/3"): the same rule the C++ side gives the
machine's zone, so neither side depends on the installed time-zone data.
Dates are yyyymmdd (an all-day entry's, and the date a RECURRENCE-ID names
in an all-day series, even when it is written as a midnight), times UTC as
yyyymmddThhmmZ.
"""
import datetime
import sys

import icalendar
from dateutil import rrule, tz

ZONE = tz.tzstr(sys.argv[1])
UTC = datetime.timezone.utc


def is_date(value):
    return isinstance(value, datetime.date) and not isinstance(value, datetime.datetime)


def aware(value):
    """A date-time on the zone's clock: floating times are in the zone."""
    if value.tzinfo is None:
        return value.replace(tzinfo=ZONE)
    return value.astimezone(ZONE)


def as_text(value, all_day):
    if all_day:
        return value.strftime("%Y%m%d")
    return aware(value).astimezone(UTC).strftime("%Y%m%dT%H%MZ")


def excluded_dates(component):
    values = component.get("EXDATE", [])
    if not isinstance(values, list):
        values = [values]
    return [item.dt for value in values for item in value.dts]


def series_line(component):
    start = component.decoded("DTSTART")
    all_day = is_date(start)
    rule = component.get("RRULE").to_ical().decode()
    if all_day:
        # A series of dates: dateutil counts them as midnights.
        first = datetime.datetime.combine(start, datetime.time())
        exdates = [datetime.datetime.combine(d, datetime.time()) if is_date(d) else d.replace(tzinfo=None)
                   for d in excluded_dates(component)]
    else:
        first = aware(start)
        exdates = [aware(d) for d in excluded_dates(component)]
    series = rrule.rruleset()
    series.rrule(rrule.rrulestr(rule, dtstart=first))
    for date in exdates:
        series.exdate(date)
    return "series|" + ",".join(as_text(t, all_day) for t in series)


def changed_line(component):
    start = component.decoded("DTSTART")
    all_day = is_date(start)
    original = component.decoded("RECURRENCE-ID")
    return "changed|%s|%s" % (as_text(original, all_day), as_text(start, all_day))


def single_line(component):
    start = component.decoded("DTSTART")
    end = component.decoded("DTEND") if "DTEND" in component else start
    all_day = is_date(start)
    return "single|%d|%s|%s" % (all_day, as_text(start, all_day), as_text(end, all_day))


for path in sys.argv[2:]:
    with open(path, "rb") as stream:
        calendar = icalendar.Calendar.from_ical(stream.read())
    for component in calendar.walk("VEVENT"):
        if "RECURRENCE-ID" in component:
            print(changed_line(component))
        elif "RRULE" in component:
            print(series_line(component))
        else:
            print(single_line(component))
