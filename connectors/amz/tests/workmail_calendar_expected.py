#!/usr/bin/python3
"""Compares the calendar entries of a Transport File, as check_trf.py
prints them (connectors/trf/tests/check_trf.py), with what a calendar
seed of the EWS fake must become, read on its own with python3-icalendar
(the VEVENTs) and python3-dateutil (the zones and the series):

    workmail_calendar_expected.py SEED_FOLDER USER SUMMARY.txt

For each entry (matched by title): start and end (FILETIME ticks, UTC; an
all-day date is 00:00 UTC of its day, as the fake serves it), the all-day
flag, the reminder, the UID (the global object id's bytes in hexadecimal
when the sidecar says "no_uid"), the pattern (RecurType, Interval,
DaysOfWeek, Index, Month, Day), the range (EndType, Occurrences, and the
UntilDate: the last occurrence that is not deleted, for a series with an
end), the attendees with their statuses (the organizer added when no
attendee names it), and the changed and deleted occurrences. Prints each
difference and exits 1 when there is one, else prints the number of
entries compared and exits 0."""
import datetime
import json
import os
import sys

import icalendar
from dateutil import rrule, tz

EPOCH = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
DAY_BITS = {"SU": 1, "MO": 2, "TU": 4, "WE": 8, "TH": 16, "FR": 32, "SA": 64}
STATUSES = {"ACCEPTED": 1, "DECLINED": 2, "TENTATIVE": 3}


def ticks(moment):
    return int((moment - EPOCH).total_seconds()) * 10000000


def moment(prop):
    """A DTSTART-like property as an aware UTC datetime."""
    raw = prop.to_ical().decode("ascii")
    if len(raw) == 8:
        return datetime.datetime.strptime(raw, "%Y%m%d").replace(tzinfo=datetime.timezone.utc)
    if raw.endswith("Z"):
        return datetime.datetime.strptime(raw, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    zone = tz.gettz(str(prop.params.get("TZID", "UTC")))
    return datetime.datetime.strptime(raw, "%Y%m%dT%H%M%S").replace(tzinfo=zone).astimezone(datetime.timezone.utc)


def wall(prop):
    """A DTSTART-like property as a wall-clock datetime of its own zone."""
    raw = prop.to_ical().decode("ascii")
    if len(raw) == 8:
        return datetime.datetime.strptime(raw, "%Y%m%d").replace(tzinfo=datetime.timezone.utc)
    if raw.endswith("Z"):
        return datetime.datetime.strptime(raw, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    zone = tz.gettz(str(prop.params.get("TZID", "UTC")))
    return datetime.datetime.strptime(raw, "%Y%m%dT%H%M%S").replace(tzinfo=zone)


def values(prop):
    return prop if isinstance(prop, list) else [prop] if prop is not None else []


def pattern(rule, start):
    freq = rule["FREQ"][0]
    byday = [str(day) for day in rule.get("BYDAY", [])]
    interval = int(rule.get("INTERVAL", [1])[0])
    days = sum(DAY_BITS[day[-2:]] for day in byday)
    index = 0
    for day in byday:
        if len(day) > 2:
            index = 5 if int(day[:-2]) < 0 else int(day[:-2])
    month = int(rule.get("BYMONTH", [start.month])[0])
    monthday = int(rule.get("BYMONTHDAY", [start.day])[0])
    if freq == "DAILY":
        return {"recurType": 6, "interval": interval}
    if freq == "WEEKLY":
        return {"recurType": 5, "interval": interval, "daysOfWeek": days or DAY_BITS[start.strftime("%a")[:2].upper()]}
    if freq == "MONTHLY" and byday:
        return {"recurType": 4, "interval": interval, "daysOfWeek": days, "index": index}
    if freq == "MONTHLY":
        return {"recurType": 3, "interval": interval, "day": monthday}
    if byday:
        return {"recurType": 2, "daysOfWeek": days, "index": index, "month": month}
    return {"recurType": 1, "day": monthday, "month": month}


def expected_entries(folder, user):
    entries = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".ics"):
            continue
        path = os.path.join(folder, name)
        extra = {}
        if os.path.exists(path + ".json"):
            with open(path + ".json", encoding="utf-8") as source:
                extra = json.load(source)
        with open(path, "rb") as source:
            events = list(icalendar.Calendar.from_ical(source.read()).walk("VEVENT"))
        for event in events:
            if event.get("RECURRENCE-ID") is not None:
                continue
            uid = str(event.get("UID"))
            start, end = moment(event.get("DTSTART")), moment(event.get("DTEND") or event.get("DTSTART"))
            entry = {"start": ticks(start), "endDate": ticks(end),
                     "allDay": int(len(event.get("DTSTART").to_ical()) == 8),
                     "uid": (b"\x04\x00\x00\x00" + uid.encode()).hex() if extra.get("no_uid") else uid,
                     "reminderSet": 0, "reminderPeriod": 0, "recurType": 0, "interval": 0, "daysOfWeek": 0,
                     "index": 0, "month": 0, "day": 0, "recipients": [], "breakouts": []}
            for alarm in event.walk("VALARM"):
                entry["reminderSet"] = 1
                entry["reminderPeriod"] = int(-alarm.get("TRIGGER").dt.total_seconds() // 60)
            organizer = event.get("ORGANIZER")
            people = []
            for attendee in values(event.get("ATTENDEE")):
                optional = str(attendee.params.get("ROLE", "")).upper() == "OPT-PARTICIPANT"
                people.append("%d %d %s %s" % (11 if optional else 3,
                                               STATUSES.get(str(attendee.params.get("PARTSTAT", "")).upper(), 0),
                                               attendee.params.get("CN", ""), str(attendee)[7:]))
            if people and organizer is not None and not any(str(organizer)[7:] in person for person in people):
                people.append("31 1 %s %s" % (organizer.params.get("CN", ""), str(organizer)[7:]))
            entry["recipients"] = sorted(people)
            rule = event.get("RRULE")
            deleted = [moment_value for prop in values(event.get("EXDATE")) for moment_value in
                       (value.dt for value in prop.dts)]
            deleted = [(value if value.tzinfo else value.replace(tzinfo=datetime.timezone.utc))
                       .astimezone(datetime.timezone.utc) for value in deleted]
            if rule:
                entry.update(pattern(rule, wall(event.get("DTSTART"))))
                entry["endType"] = 0 if rule.get("COUNT") else 1 if rule.get("UNTIL") else 2
                entry["occurrences"] = int(rule["COUNT"][0]) if rule.get("COUNT") else 0
                entry["untilDate"] = 0
                if rule.get("COUNT") or rule.get("UNTIL"):
                    series = rrule.rrulestr(rule.to_ical().decode("ascii"),
                                            dtstart=wall(event.get("DTSTART")))
                    kept = [value.astimezone(datetime.timezone.utc) for value in series
                            if value.astimezone(datetime.timezone.utc) not in deleted]
                    entry["untilDate"] = ticks(kept[-1])
                for value in deleted:
                    entry["breakouts"].append("1 %d 0 0" % ticks(value))
                for changed in events:
                    if changed.get("RECURRENCE-ID") is not None and str(changed.get("UID")) == uid:
                        entry["breakouts"].append("0 %d %d %d" % (
                            ticks(moment(changed.get("RECURRENCE-ID"))), ticks(moment(changed.get("DTSTART"))),
                            ticks(moment(changed.get("DTEND")))))
                entry["breakouts"].sort()
            entries[str(event.get("SUMMARY"))] = entry
    return entries


def archived_entries(summary):
    entries, current = {}, None
    with open(summary, encoding="utf-8") as source:
        for line in source:
            kind, *fields = line.rstrip("\n").split("\t")
            found = dict(field.split("=", 1) for field in fields if "=" in field)
            if kind == "item":
                current = {"start": int(found["startDate"]), "recipients": [], "breakouts": []}
            elif kind == "calendar" and current is not None:
                current.update(found)
                entries[found["title"]] = current
            elif kind == "recipient" and current is not None:
                current["recipients"].append("%s %s %s %s" % (found["type"], found["status"], found["name"],
                                                              found["address"]))
            elif kind == "breakout" and current is not None:
                current["breakouts"].append("%s %s %s %s" % (found["deleted"], found["original"], found["start"],
                                                             found["end"]))
    for entry in entries.values():
        entry["recipients"].sort()
        entry["breakouts"].sort()
    return entries


def main(folder, user, summary):
    expected, archived = expected_entries(folder, user), archived_entries(summary)
    problems = []
    if sorted(expected) != sorted(archived):
        problems.append("titles: %s != %s" % (sorted(expected), sorted(archived)))
    for title in sorted(set(expected) & set(archived)):
        want, got = expected[title], archived[title]
        for key, value in sorted(want.items()):
            have = got.get(key)
            if isinstance(value, int):
                have = int(have) if have is not None else None
            if have != value:
                problems.append("%s: %s is %r, expected %r" % (title, key, have, value))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("%d entries compared" % len(expected))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
