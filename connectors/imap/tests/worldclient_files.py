"""Writes WorldClient data files (AddrBook.mrk, Calendar.mrk, TaskList.mrk)
from tables of items, and beside them, in expected.json, the records a
reader of those files must hand on: field by field, as the element tables
of the format map them, with each series expanded by dateutil's rrule.

    worldclient_files.py <folder> [--now "YYYY-MM-DD hh:mm"] [--horizon DAYS]

Nothing here is shared with the connector. Times are taken as UTC (the
jobs that read these files run with TZ=UTC0). Layout of <folder>:

    AddrBook.mrk  (ISO-8859-1)        Calendar.mrk (UTF-8, says so)
    TaskList.mrk  (ISO-8859-1)        _attachments/   (the events' files)
    Kontakte.IMAP/AddrBook.mrk        Calendrier.IMAP/Calendar.mrk
    expected.json: {"contacts": [...], "calendar": [...], "tasks": [...]}
      each item {"fields": {...}, "recipients": [[type, name, address, status]...],
                 "notes": "...", "parts": [[name, sha1]...]}
"""
import argparse
import datetime as dt
import hashlib
import json
import os
import sys

from dateutil import rrule
from dateutil.relativedelta import relativedelta

TAB = "\t"


def stamp(when):
    return when.strftime("%Y-%m-%d %H:%M")


def field_date(when):
    return when.strftime("%Y-%m-%d %H:%M:%S")


# ---- Address book ----------------------------------------------------------

# element -> record field, as the address book's element table says
CONTACT_ELEMENTS = [
    ("firstName", "FirstName"), ("lastName", "LastName"), ("middleName", "MiddleName"),
    ("busPhone", "BusinessPhone"), ("homePhone", "HomePhone"), ("busCompany", "Company"),
    ("homeAddress", "HomeStreet"), ("homeCity", "HomeCity"), ("homeState", "HomeState"),
    ("homeZipcode", "HomePostalCode"), ("homeCountry", "HomeCountry"), ("homeFax", "HomeFax"),
    ("homeMobile", "MobilePhone"), ("homeWebAddress", "HomePage"), ("busAddress", "BusinessStreet"),
    ("busCity", "BusinessCity"), ("busState", "BusinessState"), ("busZipCode", "BusinessPostalCode"),
    ("busCountry", "BusinessCountry"), ("busTitle", "Title"), ("busDepartment", "Department"),
    ("busFax", "BusinessFax"), ("busIPPhone", "OtherPhone"), ("busWebAddress", "WebPage"),
    ("busPager", "Pager"),
]

CONTACTS = [
    dict(values={e: "%s of Jürgen" % e for e, _ in CONTACT_ELEMENTS},
         fullName="Jürgen Groß", email="juergen@example.org", email2="jg@example.net",
         birthday="1970-07-04", comment="Met at the fair.\nLikes Käse."),
    dict(values={}, fullName="Ann Lee", email="ann@example.org", birthday="July 4th", comment=""),
]
GROUP = dict(name="Team", members=[("Ann Lee", "ann@example.org"), ("Bob Roe", "bob@example.org"),
                                   ("Cleo Day", "cleo@example.org")])


def address_book(contacts, groups):
    lines = ['<?xml version="1.0" encoding="iso-8859-1"?>', "<addressBook>"]
    expected = []
    for c in contacts:
        lines.append(TAB + "<contact>")
        fields = {"ObjectType": "1"}
        for element, field in CONTACT_ELEMENTS:
            if element in c["values"]:
                lines.append(TAB * 2 + "<%s>%s</%s>" % (element, c["values"][element], element))
                fields[field] = c["values"][element]
        lines.append(TAB * 2 + "<fullName>%s</fullName>" % c["fullName"])
        fields["DisplayName"] = c["fullName"]
        if "FirstName" not in fields:
            first, last = c["fullName"].split(" ", 1)
            # The engine's name split also makes the nickname of both parts.
            fields["FirstName"], fields["LastName"], fields["NickName"] = first, last, first + last
        for element, field in (("email", "EmailAddress"), ("email2", "EmailAddress2")):
            if c.get(element):
                lines.append(TAB * 2 + "<%s>%s</%s>" % (element, c[element], element))
                fields[field] = c[element]
        if c.get("birthday"):
            lines.append(TAB * 2 + "<birthday>%s</birthday>" % c["birthday"])
            parts = c["birthday"].split("-")
            fields["Birthday"] = ("%02d/%02d/%d" % (int(parts[1]), int(parts[2]), int(parts[0]))
                                  if len(parts) == 3 else c["birthday"])
        comment = c.get("comment", "")
        if comment:
            first_line, _, rest = comment.partition("\n")
            lines.append(TAB * 2 + "<comment><![CDATA[" + first_line)
            lines.append(rest + "]]></comment>" if rest else "]]></comment>")
        lines.append(TAB + "</contact>")
        expected.append({"fields": fields, "recipients": [], "notes": comment or "\r\n", "parts": []})
    for g in groups:
        lines.append(TAB + "<group>")
        lines.append(TAB * 2 + "<fullName>%s</fullName>" % g["name"])
        for name, address in g["members"]:
            lines += [TAB * 2 + "<contact>", TAB * 3 + "<fullName>%s</fullName>" % name,
                      TAB * 3 + "<email>%s</email>" % address, TAB * 2 + "</contact>"]
        lines.append(TAB + "</group>")
        expected.append({"fields": {"ObjectType": "1", "EntryType": "1", "Title": g["name"],
                                    "DisplayName": g["name"]},
                         "recipients": [["3", n, a, "0"] for n, a in g["members"]], "notes": None, "parts": []})
    lines.append("</addressBook>")
    return "\r\n".join(lines) + "\r\n", expected


# ---- Calendar --------------------------------------------------------------

WEEKDAYS = [rrule.SU, rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR, rrule.SA]


def mask_days(mask):
    return [WEEKDAYS[i] for i in range(7) if mask & (1 << i)]


def expand(series, start, now, horizon):
    """The occurrence starts of a series, by rrule (relativedelta for
    monthly dates, which keep to the last day of a shorter month)."""
    last = start + dt.timedelta(days=36500)
    if series.get("end"):
        last = series["end"].replace(hour=23, minute=59, second=59)
    if now is not None:
        last = min(last, now + dt.timedelta(days=horizon))
    count = series.get("occurrences") or None
    kind, sub, interval = series["type"], series.get("subType", 0), series.get("interval") or 1
    if kind == 1 and sub == 1:
        rule = rrule.rrule(rrule.DAILY, dtstart=start, byweekday=mask_days(62), count=count,
                           until=None if count else last)
        dates = [start] + [d for d in rule if d > start]
        if count:
            dates = dates[:count]
    elif kind == 1:
        dates = list(rrule.rrule(rrule.DAILY, dtstart=start, interval=interval, count=count, until=None if count else last))
    elif kind == 2:
        dates = list(rrule.rrule(rrule.WEEKLY, dtstart=start, interval=interval, wkst=rrule.SU,
                                 byweekday=mask_days(series["mask"]), count=count, until=None if count else last))
    elif sub == 3:
        freq_months = interval * (12 if kind == 4 else 1)
        dates = [start]
        rule = rrule.rrule(rrule.MONTHLY, dtstart=start.replace(day=1), interval=freq_months,
                           byweekday=mask_days(series["mask"]),
                           bysetpos=-1 if series["instance"] >= 5 else series["instance"])
        for d in rule:
            if len(dates) >= (count or 10 ** 9) or d > last:
                break
            if d > start:
                dates.append(d)
    else:
        months = interval * (12 if kind == 4 else 1)
        dates, k = [], 0
        while True:
            d = start + relativedelta(months=k * months)
            if d > last or (count and len(dates) >= count):
                break
            dates.append(d)
            k += 1
    return [d for d in dates if d <= last]


EVENTS = [
    dict(subject="Planning", start=dt.datetime(2021, 6, 4, 9, 0), minutes=60, location="Room Ö",
         planner="Ann Lee", attendees=["bob@example.org", "cleo@example.org"], categories="Work, Blue,Green",
         comment="Agenda:\nfirst line\nsecond line", busy=0, priority=2, private=1, reminder=15,
         attachments=[("plan &amp; one.txt", "a1.att", b"the plan\n")]),
    dict(subject="Holiday", start=dt.datetime(2021, 8, 2, 0, 0), minutes=1439, allday=True, busy=2, priority=1),
    dict(subject="Stand-up", start=dt.datetime(2021, 6, 4, 9, 30), minutes=15,
         series=dict(type=1, subType=1, end=dt.datetime(2021, 6, 15))),
    dict(subject="Retro", start=dt.datetime(2021, 1, 29, 14, 0), minutes=60,
         series=dict(type=3, subType=3, instance=5, mask=1 << 5, end=dt.datetime(2021, 7, 31))),
    dict(subject="Gym", start=dt.datetime(2021, 6, 2, 18, 0), minutes=90,
         series=dict(type=2, mask=(1 << 2) | (1 << 4), interval=1, end=dt.datetime(2021, 6, 30))),
    dict(subject="Rent", start=dt.datetime(2021, 1, 31, 8, 0), minutes=30,
         series=dict(type=3, dayOfMonth=31, interval=1, occurrences=6)),
    dict(subject="Anniversary", start=dt.datetime(2020, 2, 29, 12, 0), minutes=60,
         series=dict(type=4, monthOfYear=2, dayOfMonth=29, interval=1, occurrences=3)),
    dict(subject="Every other day", start=dt.datetime(2021, 3, 1, 7, 0), minutes=30,
         series=dict(type=1, interval=2, occurrences=5)),
    dict(subject="Changed", start=dt.datetime(2021, 9, 6, 10, 0), minutes=60,
         series=dict(type=2, mask=1 << 1, interval=2, end=dt.datetime(2021, 10, 4)),
         changed=[(dt.datetime(2021, 9, 20), dt.datetime(2021, 9, 21, 11, 0), dt.datetime(2021, 9, 21, 12, 0),
                   "Moved")]),
]


def calendar(events, now=None, horizon=1825, keep_rules=False):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<Calendar>"]
    expected, files = [], {}
    for n, e in enumerate(events):
        end = e["start"] + dt.timedelta(minutes=e["minutes"])
        attrs = 'ID="%d" AllDay="%d" BusyStatus="%d" Priority="%d" Private="%d"' % (
            n + 1, 1 if e.get("allday") else 0, e.get("busy", 2), e.get("priority", 1), e.get("private", 0))
        if e.get("reminder"):
            attrs += ' ReminderMin="%d"' % e["reminder"]
        lines.append(TAB + "<Event %s>" % attrs)
        lines.append(TAB * 2 + "<Subject>%s</Subject>" % e["subject"])
        lines.append(TAB * 2 + "<Start>%s</Start>" % stamp(e["start"]))
        lines.append(TAB * 2 + "<End>%s</End>" % stamp(end))
        fields = {"ObjectType": "2", "Title": e["subject"], "Priority": str(e.get("priority", 1)),
                  "BusyStatus": "0" if e.get("busy", 2) == 0 else "2", "Categories": "Calendar"}
        if e.get("private"):
            fields["Private"] = "1"
        if e.get("reminder"):
            fields["ReminderSet"], fields["ReminderPeriod"] = "1", str(e["reminder"])
        if e.get("allday"):
            fields["ApptType"] = "2"
        for element, key, field in (("Location", "location", "Location"), ("Planner", "planner", "OrganizerName")):
            if e.get(key):
                lines.append(TAB * 2 + "<%s>%s</%s>" % (element, e[key], element))
                fields[field] = e[key]
        recipients = []
        for address in e.get("attendees", []):
            lines.append(TAB * 2 + "<Email>%s</Email>" % address)
            recipients.append(["3", address, address, "1"])
            fields.setdefault("ApptType", "3")
        if e.get("categories"):
            lines.append(TAB * 2 + "<Categories>%s</Categories>" % e["categories"])
            fields["Categories"] = e["categories"].replace(", ", ";").replace(",", ";")
        notes = e.get("comment", "")
        if notes:
            first_line, _, rest = notes.partition("\n")
            lines.append(TAB * 2 + "<Comment><![CDATA[" + first_line)
            lines.append(rest + "]]></Comment>")
        parts = []
        for name, local, data in e.get("attachments", []):
            lines += [TAB * 2 + "<Attachment>", TAB * 3 + "<Filename>%s</Filename>" % name,
                      TAB * 3 + "<LocalFile>%s</LocalFile>" % local, TAB * 2 + "</Attachment>"]
            files[local] = data
            parts.append([name.replace("&amp;", "&"), hashlib.sha1(data).hexdigest()])
        series = e.get("series")
        if series:
            s = series
            lines.append(TAB * 2 + '<Recurrence Type="%d" SubType="%d" Instance="%d" Interval="%d" WeekMask="%d" '
                         'DayOfMonth="%d" MonthOfYear="%d" Occurrences="%d">' % (
                             s["type"], s.get("subType", 0), s.get("instance", 0), s.get("interval", 0),
                             s.get("mask", 0), s.get("dayOfMonth", 0), s.get("monthOfYear", 0),
                             s.get("occurrences", 0)))
            lines.append(TAB * 3 + "<Start>%s</Start>" % stamp(e["start"]))
            if s.get("end"):
                lines.append(TAB * 3 + "<End>%s</End>" % stamp(s["end"]))
            for day, cstart, cend, subject in e.get("changed", []):
                lines += [TAB * 3 + '<Changed Occurrence="%s">' % day.strftime("%Y-%m-%d"),
                          TAB * 4 + "<Start>%s</Start>" % stamp(cstart), TAB * 4 + "<End>%s</End>" % stamp(cend),
                          TAB * 4 + "<Subject>%s</Subject>" % subject, TAB * 3 + "</Changed>"]
            lines.append(TAB * 2 + "</Recurrence>")
        lines.append(TAB + "</Event>")
        breakouts = [["0", field_date(day.replace(hour=e["start"].hour, minute=e["start"].minute)),
                      field_date(cs), field_date(ce), subject] for day, cs, ce, subject in e.get("changed", [])]
        base = {"recipients": recipients, "notes": notes or "\r\n", "parts": parts, "breakouts": breakouts}
        if series and not keep_rules:
            for start in expand(series, e["start"], now, horizon):
                item = dict(base, fields=dict(fields, StartDate=field_date(start),
                                              EndDate=field_date(start + (end - e["start"]))))
                expected.append(item)
        else:
            f = dict(fields, StartDate=field_date(e["start"]), EndDate=field_date(
                end + dt.timedelta(minutes=1) if e.get("allday") else end))
            expected.append(dict(base, fields=f))
    lines.append("</Calendar>")
    return "\r\n".join(lines) + "\r\n", expected, files


# ---- Tasks -----------------------------------------------------------------

TASKS = [
    dict(subject="Write the report", status=2, priority=2, complete=100, creator="Ann Lee",
         start=dt.datetime(2021, 5, 3, 9, 0), due=dt.datetime(2021, 5, 7, 17, 0),
         completed=dt.datetime(2021, 5, 6, 12, 0), comment="Chapter 1\nChapter 2 — Größe"),
    dict(subject="Call Bob", status=1, priority=1, complete=20, start=dt.datetime(2021, 5, 4, 9, 0),
         due=dt.datetime(2021, 5, 5, 9, 0)),
]


def task_list(tasks):
    lines = ['<?xml version="1.0" encoding="iso-8859-1"?>', "<TaskList>"]
    expected = []
    for n, t in enumerate(tasks):
        lines.append(TAB + '<Task ID="%d" Status="%d" Priority="%d" Complete="%d">' % (
            n + 1, t["status"], t["priority"], t["complete"]))
        lines.append(TAB * 2 + "<Subject>%s</Subject>" % t["subject"])
        fields = {"ObjectType": "3", "ApptType": "5", "Title": t["subject"], "Priority": str(t["priority"]),
                  "EntryType": "2" if t["status"] == 2 else "1"}
        if t["complete"]:
            fields["PercentComplete"] = str(t["complete"])
        for element, key, field in (("StartDate", "start", "StartDate"), ("DueDate", "due", "EndDate"),
                                    ("CompletedDate", "completed", "CompletedDate")):
            if t.get(key):
                lines.append(TAB * 2 + "<%s>%s</%s>" % (element, stamp(t[key]), element))
                fields[field] = field_date(t[key])
        if t.get("creator"):
            lines.append(TAB * 2 + "<Creator>%s</Creator>" % t["creator"])
            fields["OrganizerName"] = t["creator"]
        notes = t.get("comment", "")
        if notes:
            lines.append(TAB * 2 + "<Comment><![CDATA[%s]]></Comment>" % notes.replace("\n", "\r\n"))
        lines.append(TAB + "</Task>")
        expected.append({"fields": fields, "recipients": [], "notes": notes or "\r\n", "parts": []})
    lines.append("</TaskList>")
    return "\r\n".join(lines) + "\r\n", expected


def latin1(text):
    return text.encode("iso-8859-1", errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--now")
    parser.add_argument("--horizon", type=int, default=1825)
    args = parser.parse_args()
    now = dt.datetime.strptime(args.now, "%Y-%m-%d %H:%M") if args.now else None
    os.makedirs(os.path.join(args.folder, "_attachments"), exist_ok=True)
    book, contacts = address_book(CONTACTS, [GROUP])
    cal, events, files = calendar(EVENTS, now, args.horizon)
    tasks_text, tasks = task_list([dict(t, comment=t.get("comment", "").replace("—", "-")) for t in TASKS])
    with open(os.path.join(args.folder, "AddrBook.mrk"), "wb") as out:
        out.write(latin1(book))
    with open(os.path.join(args.folder, "Calendar.mrk"), "wb") as out:
        out.write(cal.encode("utf-8"))
    with open(os.path.join(args.folder, "TaskList.mrk"), "wb") as out:
        out.write(latin1(tasks_text))
    for local, data in files.items():
        with open(os.path.join(args.folder, "_attachments", local), "wb") as out:
            out.write(data)
    # The language folders hold files of their own.
    for folder, name, text in (("Kontakte.IMAP", "AddrBook.mrk", latin1(address_book(CONTACTS[1:], [])[0])),
                               ("Calendrier.IMAP", "Calendar.mrk", calendar(EVENTS[1:2])[0].encode("utf-8")),
                               ("Aufgaben.IMAP", "TaskList.mrk", latin1(task_list(TASKS[1:])[0]))):
        os.makedirs(os.path.join(args.folder, folder), exist_ok=True)
        with open(os.path.join(args.folder, folder, name), "wb") as out:
            out.write(text)
    with open(os.path.join(args.folder, "expected.json"), "w", encoding="utf-8") as out:
        json.dump({"contacts": contacts, "calendar": events, "tasks": tasks}, out, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
