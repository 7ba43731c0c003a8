#!/usr/bin/python3
"""Compares the calendar entries of a Transport File, as check_trf.py
prints them, with an iCalendar file read on its own by python3-icalendar
(the VEVENTs) and python3-dateutil (the series):

    workmail_calendar_compare.py CALENDAR.ics SUMMARY.txt

Run with TZ set to the machine zone of the job. For each entry (matched by
title): its start and end (FILETIME ticks; an all-day entry by its dates
in the machine zone), the all-day flag, the weekly pattern (days, interval,
count), the attendees (addresses), and the changed occurrences (original
start, new start and end) and deleted ones. Prints each difference and
exits 1 when there is one, else prints the number of entries compared."""
import datetime
import sys

import icalendar
from dateutil import rrule

EPOCH = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
DAY_BITS = {"SU": 1, "MO": 2, "TU": 4, "WE": 8, "TH": 16, "FR": 32, "SA": 64}


def ticks(moment):
    return int((moment - EPOCH).total_seconds()) * 10000000


def local_date(value):
    moment = EPOCH + datetime.timedelta(microseconds=int(value) // 10)
    return moment.astimezone().date()


def as_list(value):
    return value if isinstance(value, list) else [] if value is None else [value]


def summary_entries(path):
    entries, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, *fields = line.rstrip("\n").split("\t")
            values = dict(field.split("=", 1) for field in fields if "=" in field)
            if kind == "item":
                current = {"item": values, "breakouts": [], "recipients": []}
            elif kind == "calendar" and current is not None:
                current["calendar"] = values
                entries[values["title"]] = current
            elif kind == "breakout" and current is not None:
                current["breakouts"].append(values)
            elif kind == "recipient" and current is not None:
                current["recipients"].append(values)
    return entries


def main(ics, summary):
    with open(ics, "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    entries = summary_entries(summary)
    masters = [e for e in calendar.walk("VEVENT") if "RECURRENCE-ID" not in e]
    changes = [e for e in calendar.walk("VEVENT") if "RECURRENCE-ID" in e]
    faults = []

    def expect(title, what, got, wanted):
        if got != wanted:
            faults.append("%s: %s is %r, expected %r" % (title, what, got, wanted))

    for event in masters:
        title = str(event["SUMMARY"])
        entry = entries.get(title)
        if entry is None:
            faults.append("%s: not in the Transport File" % title)
            continue
        cal = entry["calendar"]
        start, end = event["DTSTART"].dt, event["DTEND"].dt
        if isinstance(start, datetime.datetime):
            expect(title, "start", int(entry["item"]["startDate"]), ticks(start))
            expect(title, "end", int(cal["endDate"]), ticks(end))
            expect(title, "allDay", cal["allDay"], "0")
        else:
            expect(title, "allDay", cal["allDay"], "1")
            expect(title, "start date", local_date(entry["item"]["startDate"]), start)
            expect(title, "end date", local_date(cal["endDate"]), end)
        attendees = sorted(str(a).split(":", 1)[1].lower() for a in as_list(event.get("ATTENDEE")))
        got = sorted(r["address"].lower() for r in entry["recipients"] if r["address"].lower() in attendees)
        expect(title, "attendees", got, attendees)
        if "RRULE" not in event:
            expect(title, "recurType", cal["recurType"], "0")
            continue
        rule = event["RRULE"]
        series = list(rrule.rrulestr(rule.to_ical().decode(), dtstart=start))
        expect(title, "recurType", cal["recurType"], "5")
        expect(title, "interval", int(cal["interval"]), int(rule.get("INTERVAL", [1])[0]))
        expect(title, "daysOfWeek", int(cal["daysOfWeek"]), sum(DAY_BITS[d] for d in rule["BYDAY"]))
        expect(title, "occurrences", int(cal["occurrences"]), len(series))
        wanted = sorted((0, ticks(c["RECURRENCE-ID"].dt), ticks(c["DTSTART"].dt), ticks(c["DTEND"].dt))
                        for c in changes if str(c["UID"]) == str(event["UID"]))
        wanted += sorted((1, ticks(d.dt)) for prop in as_list(event.get("EXDATE")) for d in prop.dts)
        got = sorted((int(b["deleted"]), int(b["original"]), int(b["start"]), int(b["end"]))
                     if b["deleted"] == "0" else (1, int(b["original"])) for b in entry["breakouts"])
        expect(title, "breakouts", got, wanted)
        for original in [w[1] for w in wanted]:
            if original not in [ticks(s) for s in series]:
                faults.append("%s: breakout %d is no occurrence of the series" % (title, original))
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("%d entries compared" % len(masters))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
