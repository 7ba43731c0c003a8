"""Prints, for each VEVENT and VTODO of the calendar files named on the
command line, the fields the calendar reader keeps, as python3-icalendar
reads them, one line per entry:

    path|kind|start|end|summary|location|organizer|attendees|reminder|recurs|exdates|status|importance|percent

Times are UTC as yyyymmddThhmmZ (a floating time is New York time), dates
yyyymmdd. Attendees are "address:status" sorted (status 0 none, 1 accepted,
2 declined, 3 tentative; rooms left out); the reminder is the first alarm's
lead time in minutes (for an alarm at a time, its distance to the start); recurs is "R" for a daily, weekly, monthly or yearly
rule; exdates is the number of excluded dates. The last three are a task's,
in the record's terms: status 1 needs action, 2 in process, 3 completed (0
none or another); importance 2 for PRIORITY 1 to 4, 1 for 0, 5 or none, 0
for 6 to 9; percent the PERCENT-COMPLETE value (0 none).
"""
import datetime
import sys
import zoneinfo

import icalendar

NEW_YORK = zoneinfo.ZoneInfo("America/New_York")


def as_text(value):
    if value is None:
        return ""
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=NEW_YORK)
        return value.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%MZ")
    if isinstance(value, datetime.date):
        return value.strftime("%Y%m%d")
    return str(value)


def decoded(component, name):
    try:
        return component.decoded(name)
    except KeyError:
        return None


def address_of(value):
    text = str(value)
    if text.lower().startswith("mailto:"):
        text = text[7:]
    return text.lower()


def status_of(param):
    return {"TENTATIVE": 3, "DECLINED": 2, "ACCEPTED": 1}.get(str(param or "").upper(), 0)


def task_status(component):
    return {"NEEDS-ACTION": 1, "IN-PROCESS": 2, "COMPLETED": 3}.get(str(component.get("STATUS", "")).upper(), 0)


def importance(component):
    priority = component.get("PRIORITY")
    if priority is None:
        return 1
    value = int(str(priority))
    return 2 if 1 <= value <= 4 else (1 if value in (0, 5) else 0)


def clean(text):
    return " ".join(str(text).split())


def entry_line(path, component):
    start = decoded(component, "DTSTART")
    end = decoded(component, "DTEND")
    if end is None:
        end = decoded(component, "DUE")
    if end is None and start is not None:
        duration = decoded(component, "DURATION")
        end = start + duration if duration is not None else start
    attendees = component.get("ATTENDEE", [])
    if not isinstance(attendees, list):
        attendees = [attendees]
    people = []
    for attendee in attendees:
        if str(attendee.params.get("CUTYPE", "")).upper() == "ROOM":
            continue
        people.append("%s:%d" % (address_of(attendee), status_of(attendee.params.get("PARTSTAT"))))
    reminder = ""
    for alarm in component.walk("VALARM"):
        trigger = decoded(alarm, "TRIGGER")
        if isinstance(trigger, datetime.timedelta):
            reminder = str(abs(int(trigger.total_seconds())) // 60)
        elif isinstance(trigger, datetime.datetime):
            # An alarm at a time: its distance to the start, when the entry
            # has a start within two weeks of it.
            reminder = "0"
            if isinstance(start, datetime.datetime):
                minutes = abs(int((trigger - start).total_seconds())) // 60
                if minutes < 20161:
                    reminder = str(minutes)
        break
    rule = component.get("RRULE")
    recurs = "R" if rule is not None and str(rule.get("FREQ", [""])[0]).upper() in (
        "DAILY", "WEEKLY", "MONTHLY", "YEARLY") else ""
    exdates = 0
    values = component.get("EXDATE", [])
    if not isinstance(values, list):
        values = [values]
    for value in values:
        exdates += len(value.dts)
    organizer = component.get("ORGANIZER")
    return "|".join([
        path, component.name, as_text(start), as_text(end), clean(component.get("SUMMARY", "")),
        clean(component.get("LOCATION", "")), address_of(organizer) if organizer is not None else "",
        ",".join(sorted(people)), reminder, recurs, str(exdates), str(task_status(component)),
        str(importance(component)), str(int(str(component.get("PERCENT-COMPLETE", 0))))])


def entry_blocks(text):
    """The file's VTIMEZONE blocks, and its VEVENT and VTODO blocks in order
    (unfolded lines), for reading entry by entry."""
    lines = text.replace("\r\n", "\n").replace("\n ", "").replace("\n\t", "").split("\n")
    zones, entries, current, depth_name = [], [], None, None
    for line in lines:
        upper = line.strip().upper()
        if current is None and upper in ("BEGIN:VTIMEZONE", "BEGIN:VEVENT", "BEGIN:VTODO"):
            current, depth_name = [line], upper[6:]
        elif current is not None:
            current.append(line)
            if upper == "END:" + depth_name:
                (zones if depth_name == "VTIMEZONE" else entries).append("\n".join(current))
                current = None
    return zones, entries


for path in sys.argv[1:]:
    with open(path, "rb") as stream:
        data = stream.read()
    try:
        calendars = icalendar.Calendar.from_ical(data, multiple=True)
        lines = [entry_line(path, component) for calendar in calendars for component in calendar.walk()
                 if component.name in ("VEVENT", "VTODO")]
    except Exception:
        # Read entry by entry, so that one unreadable entry does not hide
        # the others.
        lines = []
        zones, entries = entry_blocks(data.decode("utf-8", "replace"))
        for block in entries:
            # A task that names no zone does not need the file's zones,
            # which python3-icalendar may refuse.
            upper = block.upper()
            tried = [zones, []] if upper.startswith("BEGIN:VTODO") and "TZID" not in upper else [zones]
            for with_zones in tried:
                text = "BEGIN:VCALENDAR\n" + "\n".join(with_zones) + "\n" + block + "\nEND:VCALENDAR\n"
                try:
                    calendar = icalendar.Calendar.from_ical(text)
                    lines += [entry_line(path, component) for component in calendar.walk()
                              if component.name in ("VEVENT", "VTODO")]
                    break
                except Exception as error:  # reported, and left out of the comparison
                    if with_zones is tried[-1]:
                        lines.append("%s|UNREADABLE|%s" % (path, clean(error)))
    for line in lines:
        print(line)
