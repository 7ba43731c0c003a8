#!/usr/bin/python3
"""Writes the calendar, contacts and tasks folders that the WorkMail
reader's tests read into a seed folder of the fake EWS server
(tests/servers/ews_calendar_items.py, ews_contact_items.py,
ews_task_items.py), built with python3-icalendar and python3-vobject.

    workmail_pim_seed.py SEED USER calendar      the series and meetings of
                                                 the calendar reader's table
    workmail_pim_seed.py SEED USER contacts      two cards and the list "Team"
    workmail_pim_seed.py SEED USER tasks         the task reader's cases
    workmail_pim_seed.py SEED USER calendar-bulk COUNT
    workmail_pim_seed.py SEED USER contacts-bulk COUNT
    workmail_pim_seed.py SEED USER tasks-bulk COUNT

USER is the mailbox's own address. Every entry lies in 2024 (or its
series' own years): nothing depends on the day the test runs."""
import datetime
import json
import os
import sys

import pytz  # python3-tz, which python3-icalendar uses
from icalendar import Alarm, Event, Todo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import ics_seed  # noqa: E402
from ics_seed import STAMP, ZONE, event, local, person  # noqa: E402


def write_ics(folder, name, components, extra=None):
    ics_seed.write_ics("workmail_pim_seed", folder, name, components, extra)


def series_with_exceptions(uid, summary, start, rule, deleted_days, moved_days):
    """A series with the occurrence `deleted_days` after its start deleted
    and the one `moved_days` after it moved two hours later."""
    master = event(uid, summary, start, rule=rule, description="Agenda")
    base = start.replace(tzinfo=None)
    master.add("EXDATE", ZONE.localize(base + datetime.timedelta(days=deleted_days)))
    changed = event(uid, summary + " (moved)", ZONE.localize(base + datetime.timedelta(days=moved_days, hours=2)))
    changed.add("RECURRENCE-ID", ZONE.localize(base + datetime.timedelta(days=moved_days)))
    return [master, changed]


def calendar(seed, user):
    folder = os.path.join(seed, "Calendar")
    write_ics(folder, "01-weekly-exceptions", series_with_exceptions(
        "weekly-exceptions", "Weekly with exceptions", local(2024, 3, 4, 8),
        {"FREQ": "WEEKLY", "BYDAY": "MO", "COUNT": 6}, 7, 14))
    # Next to the weekly series, whose pattern and occurrences its
    # AdjacentMeetings carry.
    write_ics(folder, "02-daily-adjacent", [event("daily-adjacent", "Daily next to weekly", local(2024, 3, 4, 9),
                                                  rule={"FREQ": "DAILY", "COUNT": 5})], {"adjacent": "series"})
    write_ics(folder, "03-daily-ten", series_with_exceptions(
        "daily-ten", "Daily ten", local(2024, 4, 1, 9), {"FREQ": "DAILY", "COUNT": 10}, 2, 4))
    write_ics(folder, "04-second-tuesday", [event("second-tuesday", "Second Tuesday of March", local(2024, 3, 12, 10),
                                                  rule={"FREQ": "YEARLY", "BYMONTH": 3, "BYDAY": "2TU",
                                                        "COUNT": 3})],
              {"meeting_time_zone": True})
    write_ics(folder, "05-independence", [event("independence", "Independence Day", local(2024, 7, 4, 12),
                                                rule={"FREQ": "YEARLY", "BYMONTH": 7, "BYMONTHDAY": 4})])
    write_ics(folder, "06-mid-month", [event("mid-month", "Mid-month review", local(2024, 3, 15, 11),
                                             rule={"FREQ": "MONTHLY", "BYMONTHDAY": 15, "INTERVAL": 2,
                                                   "COUNT": 4})])
    write_ics(folder, "07-last-friday", [event("last-friday", "Last Friday", local(2024, 3, 29, 15),
                                               rule={"FREQ": "MONTHLY", "BYDAY": "-1FR"})])
    write_ics(folder, "08-weekly-until", [event("weekly-until", "Weekly until", local(2024, 3, 5, 10),
                                                rule={"FREQ": "WEEKLY", "BYDAY": ["TU", "TH"],
                                                      "UNTIL": local(2024, 3, 28, 10).astimezone(pytz.utc)})])
    # A single entry next to the weekly series above: none of the
    # neighbour's pattern, organizer or occurrences.
    write_ics(folder, "09-lone", [event("lone", "Lone entry", local(2024, 3, 28, 16))], {"adjacent": "series"})
    meeting = event("meeting-no-uid", "Budget meeting", local(2024, 3, 20, 14), description="Numbers & plans.")
    meeting.add("LOCATION", "Room 4")
    meeting.add("CLASS", "PRIVATE")
    meeting.add("X-MICROSOFT-CDO-BUSYSTATUS", "TENTATIVE")
    meeting.add("ORGANIZER", person("bob@example.org", "Bob Lee"))
    meeting.add("ATTENDEE", person("carol@example.org", "Carol", PARTSTAT="ACCEPTED"))
    meeting.add("ATTENDEE", person("dan@example.org", "Dan", PARTSTAT="NEEDS-ACTION"))
    meeting.add("ATTENDEE", person("eve@example.org", "Eve", PARTSTAT="TENTATIVE", ROLE="OPT-PARTICIPANT"))
    alarm = Alarm()
    alarm.add("ACTION", "DISPLAY")
    alarm.add("TRIGGER", datetime.timedelta(minutes=-15))
    meeting.add_component(alarm)
    write_ics(folder, "10-meeting", [meeting],
              {"no_uid": True, "attachments": [{"name": "agenda.txt", "content": "QWdlbmRhOiBpdGVtIDEuCg=="}]})
    mine = event("my-meeting", "My meeting", local(2024, 3, 21, 9))
    mine.add("ORGANIZER", person(user, "Ann"))
    mine.add("ATTENDEE", person("bob@example.org", "Bob Lee", PARTSTAT="DECLINED"))
    write_ics(folder, "11-my-meeting", [mine])
    holiday = Event()
    holiday.add("UID", "holiday")
    holiday.add("SUMMARY", "Holiday")
    holiday.add("DTSTART", datetime.date(2024, 5, 27))
    holiday.add("DTEND", datetime.date(2024, 5, 28))
    holiday.add("DTSTAMP", STAMP)
    write_ics(folder, "12-holiday", [holiday])


def calendar_bulk(seed, count):
    folder = os.path.join(seed, "Calendar")
    for number in range(count):
        start = local(2024, 1 + number % 12, 1 + number % 28, 8 + number % 9)
        if number % 5 == 0:
            components = series_with_exceptions("bulk-%06d" % number, "Series %06d" % number, start,
                                                {"FREQ": "WEEKLY", "COUNT": 6}, 7, 14)
        else:
            components = [event("bulk-%06d" % number, "Entry %06d" % number, start, description="Body %d" % number)]
        write_ics(folder, "%06d" % number, components)


def contacts(seed):
    folder = os.path.join(seed, "Contacts")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "people.vcf"), "w", encoding="utf-8") as out:
        out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carol Diaz\r\nN:Diaz;Carol;Ann;;\r\n"
                  "EMAIL:carol@example.org\r\nEMAIL:carol.diaz@example.net\r\nORG:Contoso;Research\r\n"
                  "TITLE:Chemist\r\nADR;TYPE=WORK:;;1 Main Street;Springfield;IL;62701;USA\r\n"
                  "ADR;TYPE=HOME:;;;Shelbyville;IL;62565;USA\r\nTEL;TYPE=WORK:+1 217 555 0100\r\n"
                  "TEL;TYPE=CELL:+1 217 555 0101\r\nTEL;X-KEY=OtherTelephone:+1 217 555 0199\r\n"
                  "URL:https://contoso.example/carol\r\nX-ASSISTANT:Dave\r\nX-MANAGER:Erin\r\n"
                  "NOTE:Met at the fair.\r\nEND:VCARD\r\n"
                  "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Frank Ng\r\nN:Ng;Frank;;;\r\nEMAIL:frank@example.org\r\n"
                  "END:VCARD\r\n")
    with open(os.path.join(folder, "team.vcf"), "w", encoding="utf-8") as out:
        out.write("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
                  "MEMBER;CN=Carol Diaz:mailto:carol@example.org\r\n"
                  "MEMBER;CN=Frank Ng:mailto:frank@example.org\r\n"
                  "MEMBER;CN=Zo\u00eb Lin:mailto:zoe@example.org\r\nEND:VCARD\r\n")
    with open(os.path.join(folder, "unnamed.vcf"), "w", encoding="utf-8") as out:
        out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nameless\r\nN:Less;Name;;;\r\nEND:VCARD\r\n")
    with open(os.path.join(folder, "unnamed.vcf.json"), "w", encoding="utf-8") as out:
        json.dump({"replace": [["<t:DisplayName>Nameless</t:DisplayName>", "<t:DisplayName></t:DisplayName>"]]}, out)


def contacts_bulk(seed, count):
    folder = os.path.join(seed, "Contacts")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "bulk.vcf"), "w", encoding="utf-8") as out:
        for number in range(count):
            out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %06d\r\nN:%06d;Person;;;\r\n"
                      "EMAIL:person%06d@example.org\r\nTEL;TYPE=WORK:+1 555 %06d\r\nEND:VCARD\r\n"
                      % (number, number, number, number))


def todo(uid, summary, start, due, **more):
    task = Todo()
    task.add("UID", uid)
    task.add("SUMMARY", summary)
    task.add("DTSTART", start)
    task.add("DUE", due)
    task.add("DTSTAMP", STAMP)
    for key, value in more.items():
        task.add(key.replace("_", "-"), value)
    return task


def tasks(seed):
    folder = os.path.join(seed, "Tasks")
    write_ics(folder, "01-weekly", [todo("weekly", "Weekly report", local(2024, 3, 4), local(2024, 3, 8),
                                         description="Send the report.", rrule={"FREQ": "WEEKLY", "COUNT": 4})])
    write_ics(folder, "02-no-pattern", [todo("no-pattern", "Recurring without pattern", local(2024, 3, 5),
                                             local(2024, 3, 9), description="Plain.",
                                             rrule={"FREQ": "DAILY", "COUNT": 2})],
              {"replace": [["DailyRecurrence", "Unknown"]]})
    write_ics(folder, "03-high", [todo("high", "Urgent", local(2024, 3, 6), local(2024, 3, 7), priority=1,
                                       percent_complete=50, **{"class": "PRIVATE"})])
    write_ics(folder, "04-low", [todo("low", "Someday", local(2024, 3, 7), local(2024, 4, 7), priority=9)],
              {"attachments": [{"name": "notes.txt", "content": "Tm90ZXMuCg=="}]})


def tasks_bulk(seed, count):
    folder = os.path.join(seed, "Tasks")
    for number in range(count):
        write_ics(folder, "%06d" % number, [todo("task-%06d" % number, "Task %06d" % number,
                                                 local(2024, 1 + number % 12, 1 + number % 28),
                                                 local(2024, 1 + number % 12, 1 + number % 28, 17))])


def main(arguments):
    seed, user, kind = arguments[0], arguments[1], arguments[2]
    count = int(arguments[3]) if len(arguments) > 3 else 0
    if kind == "calendar":
        calendar(seed, user)
    elif kind == "contacts":
        contacts(seed)
    elif kind == "tasks":
        tasks(seed)
    elif kind == "calendar-bulk":
        calendar_bulk(seed, count)
    elif kind == "contacts-bulk":
        contacts_bulk(seed, count)
    elif kind == "tasks-bulk":
        tasks_bulk(seed, count)
    else:
        print("unknown kind %s" % kind, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
