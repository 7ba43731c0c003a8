#!/usr/bin/python3
"""What a Transport File written from the fake GroupWise server's calendar
seeds must hold, worked out from the seeds alone with python3-icalendar and
python3-dateutil, against check_trf.py's listing of the file.

    calendar_expectations.py SEED_DIR LISTING [--series] [--written]

SEED_DIR holds the .ics files of one calendar; LISTING is check_trf.py's
output. Every VEVENT gives its instances (its RRULE expanded, COUNT or
UNTIL ending it); with --series (the job's /D127) a series with a COUNT and
no moved instance is one entry instead, at its first instance, with its
pattern. For each entry: title, start and end (UTC FILETIME ticks; an
all-day event's days at 12:00 UTC), all-day flag, reminder, attendees
with their status (accepted 1, declined 2, no reply 1 in another's
meeting) and type (11 for an optional attendee, else 3), the organizer's
address and the pattern (recurType 0 for a single entry). Prints
"ok <n> entries" and exits 0, or prints each difference and exits 1.

With --written the entries went into GroupWise through the appointment
writer first, which writes no all-day flag, no reminder and no names of
attendees: those are not compared, attendees by type, status and address.
"""
import datetime
import os
import sys

import icalendar  # python3-icalendar
from dateutil import rrule  # python3-dateutil

UTC = datetime.timezone.utc
EPOCH_TICKS = 116444736000000000
WEEKDAY_BITS = {"SU": 1, "MO": 2, "TU": 4, "WE": 8, "TH": 16, "FR": 32, "SA": 64}


def ticks(when):
    return EPOCH_TICKS + int(round(when.timestamp())) * 10_000_000


def day_ticks(day):
    return ticks(datetime.datetime(day.year, day.month, day.day, 12, tzinfo=UTC))


def aware(value):
    if value.tzinfo is None:
        return value.replace(tzinfo=UTC)
    return value


def localize(naive, tz):
    return tz.localize(naive) if hasattr(tz, "localize") else naive.replace(tzinfo=tz)


def base_entry(event):
    start = event["DTSTART"].dt
    end = event["DTEND"].dt
    all_day = not isinstance(start, datetime.datetime)
    entry = {"title": str(event.get("SUMMARY", "")), "allDay": 1 if all_day else 0, "recurType": 0,
             "reminderSet": 0, "recipients": []}
    for alarm in event.walk("VALARM"):
        trigger = alarm["TRIGGER"].dt
        entry["reminderSet"] = 1
        entry["reminderPeriod"] = int(-trigger.total_seconds()) // 60
        break
    organizer = event.get("ORGANIZER")
    if organizer is not None:
        text = str(organizer)
        entry["organizerAddress"] = text[7:] if text.lower().startswith("mailto:") else text
    attendees = event.get("ATTENDEE")
    attendees = attendees if isinstance(attendees, list) else [attendees] if attendees is not None else []
    for attendee in attendees:
        status = {"ACCEPTED": 1, "DECLINED": 2}.get(str(attendee.params.get("PARTSTAT", "")).upper(), 1)
        kind = 11 if str(attendee.params.get("ROLE", "")).upper() == "OPT-PARTICIPANT" else 3
        address = str(attendee)[7:] if str(attendee).lower().startswith("mailto:") else str(attendee)
        entry["recipients"].append((kind, status, str(attendee.params.get("CN", "")), address.replace(" ", "_")))
    return entry, start, end, all_day


def instances(event):
    """(start, end) of every instance, as DTSTART has them (aware or dates)."""
    start = event["DTSTART"].dt
    end = event["DTEND"].dt
    all_day = not isinstance(start, datetime.datetime)
    if event.get("RRULE") is None:
        return [(start, end)]
    tz = None if all_day else (start.tzinfo or UTC)
    naive = datetime.datetime(start.year, start.month, start.day) if all_day else start.replace(tzinfo=None)
    text = event["RRULE"].to_ical().decode("ascii")
    out = []
    for when in rrule.rrulestr(text, dtstart=naive, forceset=False):
        when = when.date() if all_day else localize(when, tz)
        out.append((when, when + (end - start)))
        if len(out) > 1000:
            break
    return out


def pattern(event, entry, start):
    rule = event["RRULE"]
    frequency = str(rule["FREQ"][0]).upper()
    days = [str(day).upper() for day in rule.get("BYDAY", [])]
    ordinal = [int(day[:-2]) for day in days if day[:-2]]
    entry["recurType"] = {"WEEKLY": 5, "DAILY": 6, "MONTHLY": 4 if ordinal else 3,
                          "YEARLY": 2 if ordinal else 1}[frequency]
    entry["occurrences"] = int(rule["COUNT"][0])
    entry["endType"] = 0
    entry["interval"] = int(rule.get("INTERVAL", [1])[0])
    entry["daysOfWeek"] = sum(WEEKDAY_BITS[day[-2:]] for day in days)
    if ordinal:
        entry["index"] = 5 if ordinal[0] < 0 else ordinal[0]
    if rule.get("BYMONTHDAY"):
        entry["day"] = int(rule["BYMONTHDAY"][0])
    if rule.get("BYMONTH"):
        entry["month"] = int(rule["BYMONTH"][0])
    if frequency == "YEARLY" and ("month" not in entry or "day" not in entry):
        entry["month"], entry["day"] = start.month, start.day


def expected_entries(folder, series):
    entries = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".ics"):
            continue
        with open(os.path.join(folder, name), "rb") as source:
            calendar = icalendar.Calendar.from_ical(source.read())
        events = list(calendar.walk("VEVENT"))
        moved = {str(e["UID"]) for e in events if e.get("RECURRENCE-ID") is not None}
        for event in events:
            if event.get("RECURRENCE-ID") is not None:
                continue
            entry, start, end, all_day = base_entry(event)
            rule = event.get("RRULE")
            if series and rule is not None and rule.get("COUNT") and str(event["UID"]) not in moved:
                when = instances(event)[0]
                pattern(event, entry, when[0])
                spans = [when]
            else:
                spans = instances(event)
            for first, last in spans:
                one = dict(entry)
                if all_day:
                    one["startDate"], one["endDate"] = day_ticks(first), day_ticks(last)
                else:
                    one["startDate"], one["endDate"] = ticks(aware(first)), ticks(aware(last))
                entries.append(one)
    return entries


def listed_entries(listing):
    entries = []
    item = None
    for line in listing.splitlines():
        kind, _, rest = line.partition("\t")
        fields = dict(field.split("=", 1) for field in rest.split("\t") if "=" in field)
        if kind == "item":
            item = {"startDate": int(fields["startDate"]), "recipients": []}
        elif kind == "calendar" and item is not None:
            # Only calendar entries: a file may hold contacts and tasks too.
            entries.append(item)
            item.update(fields)
            item["endDate"] = int(fields["endDate"])
        elif kind == "recipient" and item is not None:
            item["recipients"].append((int(fields["type"]), int(fields["status"]), fields["name"], fields["address"]))
    return entries


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    series = "--series" in sys.argv[3:]
    written = "--written" in sys.argv[3:]
    with open(sys.argv[2], encoding="utf-8") as source:
        listed = listed_entries(source.read())
    expected = expected_entries(sys.argv[1], series)
    by_key = {}
    for entry in listed:
        by_key.setdefault((entry.get("title"), entry["startDate"]), []).append(entry)
    problems = []
    for want in expected:
        key = (want["title"], want["startDate"])
        found = by_key.get(key) or []
        if len(found) != 1:
            problems.append("%s at %d: %d entries in the file" % (key[0], key[1], len(found)))
            continue
        have = found[0]
        for name, value in want.items():
            if name in ("title", "startDate"):
                continue
            got = have.get(name)
            if written and name in ("allDay", "reminderSet", "reminderPeriod"):
                continue
            if written and name == "recipients":
                value = [(kind, status, address) for kind, status, _, address in value]
                got = [(kind, status, address) for kind, status, _, address in got]
            if name not in ("recipients", "endDate", "organizerAddress"):
                got = int(got) if got is not None else None
            if got != value:
                problems.append("%s at %d: %s is %r, not %r" % (key[0], key[1], name, got, value))
    if len(listed) != len(expected):
        problems.append("%d entries in the file, %d expected" % (len(listed), len(expected)))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("ok %d entries" % len(expected))
    return 0


if __name__ == "__main__":
    sys.exit(main())
