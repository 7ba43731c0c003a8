"""Prints what python3-icalendar, python3-dateutil and Python's zoneinfo
make of each VEVENT of a calendar file whose times carry a TZID (an IANA
zone of the machine's zone files) or are UTC ("Z"), two lines per entry, in
file order:

    series|instances        the RRULE expanded by dateutil's rrule from the
                            DTSTART on its own zone's clock (a zoneinfo
                            zone, so a step keeps the clock time across the
                            zone's daylight-saving changes; a UTC start in
                            UTC), less the EXDATE
                            values, each read in its own TZID or as UTC;
                            starts comma-separated
    rdates|occurrences      the RDATE occurrences as start/end: a date-time
                            lasting as long as the entry (DTSTART to DTEND),
                            a PERIOD with its end or duration

Times are UTC as yyyymmddThhmmZ. Floating times are not used here.
"""
import datetime
import sys
import zoneinfo

import icalendar
from dateutil import rrule

UTC = datetime.timezone.utc


def zoned(prop):
    """The aware date-time of a property value, by its TZID parameter."""
    value = prop.dt
    tzid = prop.params.get("TZID")
    if tzid:
        return value.replace(tzinfo=zoneinfo.ZoneInfo(str(tzid)))
    return value


def values_of(component, name):
    props = component.get(name, [])
    if not isinstance(props, list):
        props = [props]
    return props


def utc_text(value):
    return value.astimezone(UTC).strftime("%Y%m%dT%H%MZ")


def dated_items(prop):
    """The values of a multi-valued property, each aware."""
    tzid = prop.params.get("TZID")
    for item in prop.dts:
        value = item.dt
        if isinstance(value, tuple):
            start, end = value
            if tzid:
                start = start.replace(tzinfo=zoneinfo.ZoneInfo(str(tzid)))
            if isinstance(end, datetime.timedelta):
                end = start + end
            elif tzid:
                end = end.replace(tzinfo=zoneinfo.ZoneInfo(str(tzid)))
            yield start, end
        else:
            if tzid:
                value = value.replace(tzinfo=zoneinfo.ZoneInfo(str(tzid)))
            yield value, None


def main():
    with open(sys.argv[1], "rb") as handle:
        calendar = icalendar.Calendar.from_ical(handle.read())
    for component in calendar.walk("VEVENT"):
        start = zoned(component["DTSTART"])
        duration = zoned(component["DTEND"]) - start
        rule = component["RRULE"].to_ical().decode()
        excluded = {utc_text(value) for prop in values_of(component, "EXDATE") for value, _ in dated_items(prop)}
        instances = [utc_text(when) for when in rrule.rrulestr(rule, dtstart=start)]
        print("series|" + ",".join(when for when in instances if when not in excluded))
        occurrences = []
        for prop in values_of(component, "RDATE"):
            for first, end in dated_items(prop):
                end = end if end is not None else first + duration
                occurrences.append(utc_text(first) + "/" + utc_text(end))
        print("rdates|" + ",".join(occurrences))


if __name__ == "__main__":
    main()
