#!/usr/bin/python3
"""Writes calendar folders of .ics files (and their "<name>.ics.json"
sidecars, tests/servers/ews_calendar_items.py) into a seed folder of the
fake EWS server, built with python3-icalendar.

    calendar_seed.py SEED patterns       the series and meetings the
                                         calendar reader's tests compare
    calendar_seed.py SEED bad            answers the reader must refuse
    calendar_seed.py SEED bulk COUNT     COUNT entries, a fifth of them
                                         weekly series with a deleted and a
                                         changed occurrence

Every entry lies in 2024 (or the series' own years): nothing depends on the
day the test runs. "--folder NAME" writes into another folder than
"Calendar"."""
import datetime
import os
import sys

import pytz  # python3-tz, which python3-icalendar uses

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from ics_seed import ZONE, event, local, person, write_ics  # noqa: E402

USER = "ann@contoso.example"


def write(folder, name, events, extra=None):
    write_ics("calendar_seed", folder, name, events, extra)


def exceptions_series(uid, summary, start, count=6):
    """A weekly series with its second occurrence deleted and its third
    moved two hours later with its own subject, body and attendees."""
    master = event(uid, summary, start, rule={"FREQ": "WEEKLY", "COUNT": count}, description="Weekly agenda")
    master.add("ORGANIZER", person(USER, "Ann"))
    master.add("ATTENDEE", person("bob@contoso.example", "Bob", PARTSTAT="ACCEPTED"))
    base = start.replace(tzinfo=None)
    master.add("EXDATE", ZONE.localize(base + datetime.timedelta(days=7)))
    moved_from = ZONE.localize(base + datetime.timedelta(days=14))
    changed = event(uid, summary + " (moved)", ZONE.localize(base + datetime.timedelta(days=14, hours=2)),
                    description="Agenda of the moved meeting")
    changed.add("RECURRENCE-ID", moved_from)
    changed.add("ORGANIZER", person(USER, "Ann"))
    changed.add("ATTENDEE", person("bob@contoso.example", "Bob", PARTSTAT="ACCEPTED"))
    changed.add("ATTENDEE", person("carol@contoso.example", "Carol", ROLE="OPT-PARTICIPANT"))
    return [master, changed]


def patterns(folder):
    write(folder, "01-daily", [event("daily-10", "Daily stand-up", local(2024, 3, 4),
                                     rule={"FREQ": "DAILY", "COUNT": 10})])
    write(folder, "02-weekly-until", [event("weekly-until", "Weekly until", local(2024, 3, 5, 10),
                                            rule={"FREQ": "WEEKLY", "BYDAY": "TU",
                                                  "UNTIL": local(2024, 3, 26, 10).astimezone(pytz.utc)})],
          {"meeting_time_zone": True, "time_zone": "(UTC-05:00) Eastern Time (US & Canada)"})
    write(folder, "03-monthly-last", [event("monthly-last", "Last Friday", local(2024, 3, 29, 15),
                                            rule={"FREQ": "MONTHLY", "BYDAY": "-1FR", "COUNT": 6})])
    write(folder, "04-yearly", [event("yearly-day", "Independence Day", local(2024, 7, 4, 12),
                                      rule={"FREQ": "YEARLY", "BYMONTH": 7, "BYMONTHDAY": 4})])
    write(folder, "05-yearly-relative", [event("yearly-relative", "Thanksgiving", local(2024, 11, 28, 12),
                                               rule={"FREQ": "YEARLY", "BYMONTH": 11, "BYDAY": "4TH",
                                                     "COUNT": 3})])
    write(folder, "06-monthly-day", [event("monthly-day", "Mid-month review", local(2024, 3, 15, 11),
                                           rule={"FREQ": "MONTHLY", "BYMONTHDAY": 15, "INTERVAL": 2,
                                                 "COUNT": 4})])
    write(folder, "07-exceptions", exceptions_series("weekly-exceptions", "Team sync", local(2024, 4, 1, 9)),
          {"attachments": [{"name": "agenda.txt", "content": "QWdlbmRhOiBpdGVtIDEsIGl0ZW0gMi4K"}]})
    meeting = event("meeting-no-uid", "Budget meeting", local(2024, 3, 20, 14), description="Numbers.")
    meeting.add("ORGANIZER", person("bob@contoso.example", "Bob Lee"))
    meeting.add("ATTENDEE", person("carol@contoso.example", "Carol", PARTSTAT="ACCEPTED"))
    meeting.add("ATTENDEE", person("dan@contoso.example", "Dan", PARTSTAT="NEEDS-ACTION"))
    meeting.add("ATTENDEE", person(USER, "Ann", PARTSTAT="TENTATIVE"))
    meeting.add("ATTENDEE", person("room1@contoso.example", "Room 1", CUTYPE="ROOM", PARTSTAT="ACCEPTED"))
    write(folder, "08-meeting", [meeting],
          {"no_uid": True, "adjacent": True, "my_response": "Tentative",
           "principal": "/o=Contoso/ou=Exchange Administrative Group/cn=Recipients/cn=bob",
           "principal_address": "bob.lee@contoso.example"})


def bad(folder):
    write(folder, "01-no-start", [event("no-start", "No start", local(2024, 3, 4))], {"omit": ["Start"]})
    write(folder, "02-slashed-date", [event("slashed", "Slashed date", local(2024, 3, 10))],
          {"replace": [["<t:Start>2024-03-10T13:00:00Z</t:Start>", "<t:Start>2024/03/10</t:Start>"]]})
    many = event("many-deleted", "Many deleted", local(2024, 3, 4), rule={"FREQ": "DAILY"})
    write(folder, "03-many-deleted", [many], {"extra_deleted": 600})
    write(folder, "04-fifth-week", [event("fifth-week", "Fifth week", local(2024, 3, 29, 15),
                                          rule={"FREQ": "MONTHLY", "BYDAY": "-1FR", "COUNT": 6})],
          {"replace": [["<t:DayOfWeekIndex>Last</t:DayOfWeekIndex>", "<t:DayOfWeekIndex>Fifth</t:DayOfWeekIndex>"]]})
    write(folder, "05-missing-occurrence", exceptions_series("missing-occurrence", "Missing occurrence",
                                                             local(2024, 4, 2, 9)), {"missing_modified": True})
    write(folder, "06-get-fails", [event("get-fails", "Unfetchable", local(2024, 3, 6))],
          {"get_error": "ErrorInternalServerError"})
    write(folder, "07-fine", [event("fine", "Fine entry", local(2024, 3, 7))])
    write(folder, "08-lost-attachment", [event("lost-attachment", "Lost attachment", local(2024, 3, 8))],
          {"attachments": [{"name": "gone.txt", "content": "R29uZQo="}],
           "replace": [['<t:AttachmentId Id="', '<t:AttachmentId Id="gone']]})


def bulk(folder, count):
    for number in range(count):
        start = local(2024, 1 + number % 12, 1 + number % 28, 8 + number % 9)
        if number % 5 == 0:
            write(folder, "%06d" % number, exceptions_series("bulk-%06d" % number, "Series %06d" % number, start))
        else:
            entry = event("bulk-%06d" % number, "Entry %06d" % number, start, description="Body %d" % number)
            entry.add("ORGANIZER", person(USER, "Ann"))
            write(folder, "%06d" % number, [entry])


def main(arguments):
    name = "Calendar"
    if "--folder" in arguments:
        at = arguments.index("--folder")
        name = arguments[at + 1]
        del arguments[at:at + 2]
    folder = os.path.join(arguments[0], name)
    kind = arguments[1]
    if kind == "patterns":
        patterns(folder)
    elif kind == "bad":
        bad(folder)
    elif kind == "bulk":
        bulk(folder, int(arguments[2]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
