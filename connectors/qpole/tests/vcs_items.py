#!/usr/bin/python3
"""Item files for the test file reader (job tag ZIMBRA) and the checks of
the vCalendar files qpole writes from them, read back by python3-vobject
(every VCALENDAR frame, quoted-printable values decoded) and by
python3-icalendar (the frames of one calendar per event).

    vcs_items.py make STORE              calendar, second calendar and task folders
    vcs_items.py check CALENDAR TASKS    every item of `make` read back as expected
    vcs_items.py icalendar FILE          one-calendar-per-event frames: titles and zone times
    vcs_items.py series STORE N          N events, every tenth a weekly series with breakouts
    vcs_items.py titles FILE             each master event's title, one a line, sorted

Exit status 0 when every check holds; the failures are printed.
"""
import base64
import datetime
import os
import sys

import vobject

UTC = datetime.timezone.utc


def escape(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace(";", "\\;")


def item_text(fields, recipients=(), breakouts=(), body=None, attachments=()):
    lines = ["%s: %s" % (name, escape(str(value))) for name, value in fields]
    for r in recipients:
        lines.append("Recipient: " + "; ".join("%s=%s" % (k, escape(str(v))) for k, v in r.items()))
    for b in breakouts:
        lines.append("Breakout: " + "; ".join("%s=%s" % (k, escape(str(v))) for k, v in b.items()))
    if body is not None:
        lines.append("Part: kind=Text; name=Comments; charset=utf-8")
        for line in body.split("\n"):
            lines.append("." + line if line.startswith(".") else line)
        lines.append(".")
    for name, file_name in attachments:
        lines.append("Part: kind=Attachment; name=%s; file=%s" % (escape(name), file_name))
    return "\n".join(lines) + "\n"


ATTACHMENT = bytes(range(100))

# Each event: its item file's text and what vobject must read back.
EVENTS = {
    "e01": (item_text([("ObjectType", "calendar"), ("CodePage", 65001), ("Title", "Réunion ☕ planning"),
                       ("Location", "Salle 3"), ("StartDate", "2024-03-12 09:00:00"),
                       ("EndDate", "2024-03-12 10:30:00"), ("Private", 1), ("Importance", 2),
                       ("ResponseRequested", 1), ("OrganizerName", "Olga Berg"),
                       ("OrganizerAddress", "olga@example.org"), ("ReminderSet", 1), ("ReminderPeriod", 15)],
                      [{"type": "Organizer", "name": "Olga Berg", "address": "olga@example.org"},
                       {"type": "To", "name": "Ann Lee", "address": "ann@example.org", "status": 1},
                       {"type": "Cc", "name": "Lee, Bob", "address": "bob@example.org", "status": 2},
                       {"type": "To", "name": "Cy", "address": "cy@example.org", "status": 3}],
                      body="Agenda: budget\nsecond line"),
            {"summary": "Réunion ☕ planning", "location": "Salle 3", "start": "2024-03-12T09:00:00+00:00",
             "end": "2024-03-12T10:30:00+00:00", "class": "PRIVATE", "priority": "1",
             "organizer": "mailto:olga@example.org", "trigger": "-1 day, 23:45:00",
             "description": "Agenda: budget\nsecond line\n",
             "attendees": [("Ann Lee", "mailto:ann@example.org", "REQ-PARTICIPANT", "ACCEPTED", "TRUE"),
                           ("Lee, Bob", "mailto:bob@example.org", "OPT-PARTICIPANT", "DECLINED", "TRUE"),
                           ("Cy", "mailto:cy@example.org", "REQ-PARTICIPANT", "TENTATIVE", "TRUE")]}),
    "e02": (item_text([("ObjectType", "calendar"), ("Title", "Weekly"), ("Location", "Room 1"),
                       ("StartDate", "2024-04-02 13:00:00"), ("EndDate", "2024-04-02 14:00:00"),
                       ("RecurType", 5), ("Interval", 1), ("DaysOfWeek", 4), ("EndType", 0),
                       ("Occurrences", 6), ("Importance", 0)], [],
                      [{"original": "2024-04-09 13:00:00", "deleted": 1},
                       {"original": "2024-04-16 13:00:00", "start": "2024-04-16 15:00:00",
                        "end": "2024-04-16 16:00:00", "subject": "Weekly moved"},
                       {"original": "2024-04-23 13:00:00", "start": "2024-04-23 13:00:00",
                        "end": "2024-04-23 14:00:00", "location": "Room 2"}]),
            {"summary": "Weekly", "location": "Room 1", "start": "2024-04-02T13:00:00+00:00",
             "end": "2024-04-02T14:00:00+00:00", "priority": "9",
             "rrule": "FREQ=WEEKLY;COUNT=6;INTERVAL=1;BYDAY=TU", "exdates": ["2024-04-09T13:00:00+00:00"],
             "instances": [("2024-04-16T13:00:00+00:00", "2024-04-16T15:00:00+00:00", "Weekly moved", "Room 1", "2"),
                           ("2024-04-23T13:00:00+00:00", "2024-04-23T13:00:00+00:00", "Weekly", "Room 2", "3")]}),
    # Midnight to midnight in New York in summer: the job runs with New
    # York's rules as its zone.
    "e03": (item_text([("ObjectType", "calendar"), ("Title", "Holiday"), ("ApptType", 2),
                       ("StartDate", "2024-07-04 04:00:00"), ("EndDate", "2024-07-05 04:00:00")]),
            {"summary": "Holiday", "location": "", "start": "2024-07-04", "end": "2024-07-05"}),
    "e04": (item_text([("ObjectType", "calendar"), ("Title", "With a file"), ("StartDate", "2024-05-06 08:00:00"),
                       ("TimeZoneName", "W. Europe Standard Time"),
                       ("EndDate", "2024-05-06 09:00:00")], attachments=[("plan.bin", "plan.bin")]),
            {"summary": "With a file", "start": "2024-05-06T08:00:00+00:00", "attach": ("plan.bin", ATTACHMENT)}),
    # Texts that would end a property or add one.
    "e05": (item_text([("ObjectType", "calendar"), ("CodePage", 65001), ("Title", "a=4Fb; \"q\" é\r\nX-EVIL:1"),
                       ("Location", "Room;1\nX-EVIL:2\r\n=3D"), ("StartDate", "2024-05-07 08:00:00"),
                       ("EndDate", "2024-05-07 09:00:00"), ("OrganizerName", "Eve\nX-EVIL:3")],
                      [{"type": "To", "name": "Ann \"The\" Lee;ROLE=CHAIR\r\nX-EVIL:4",
                        "address": "ann@example.org", "status": 0}],
                      body="line=3D\r\nX-EVIL:5"),
            {"summary": "a=4Fb; \"q\" é", "location": "Room;1\nX-EVIL:2\r\n=3D", "organizer": "EveX-EVIL:3",
             "description": "line=3D\nX-EVIL:5\n",
             "attendees": [("Ann The Lee;ROLE=CHAIRX-EVIL:4", "mailto:ann@example.org", "REQ-PARTICIPANT",
                            "NEEDS-ACTION", "FALSE")]}),
    "e06": (item_text([("ObjectType", "calendar")]), {"summary": "", "location": ""}),
}

SECOND_FOLDER = {
    "f01": (item_text([("ObjectType", "calendar"), ("Title", "In the second folder"),
                       ("StartDate", "2024-06-01 12:00:00"), ("EndDate", "2024-06-01 13:00:00")]),
            {"summary": "In the second folder"}),
}

TASKS = {
    "t01": (item_text([("ObjectType", "task"), ("Title", "Report"), ("EndDate", "2024-03-15 17:00:00")],
                      body="first\r\nsecond=line"),
            {"summary": "Report", "priority": "5", "status": "IN-PROCESS", "due": "20240315T170000Z",
             "start": None, "description": "first\r\nsecond=line\r\n"}),
    "t02": (item_text([("ObjectType", "task"), ("Title", "Done"), ("Importance", 2), ("EntryType", 2),
                       ("PercentComplete", 100), ("StartDate", "2024-03-01 08:00:00"),
                       ("EndDate", "2024-03-02 08:00:00")], body="x" * 150),
            {"summary": "Done", "priority": "1", "status": "COMPLETED", "due": "20240302T080000Z",
             "start": "20240301T080000Z", "description": "x" * 150 + "\r\n", "percent": "100"}),
}


def write_folder(path, kind, items):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "folder.txt"), "w") as out:
        out.write("Class: %s\n" % kind)
    for name, (text, _) in items.items():
        with open(os.path.join(path, name + ".item"), "w", encoding="utf-8") as out:
            out.write(text)
    with open(os.path.join(path, "plan.bin"), "wb") as out:
        out.write(ATTACHMENT)


def make(store):
    write_folder(os.path.join(store, "Calendar"), "calendar", EVENTS)
    write_folder(os.path.join(store, "Calendar2"), "calendar", SECOND_FOLDER)
    write_folder(os.path.join(store, "Tasks"), "tasks", TASKS)


def components(path):
    """The frames of a written file as vobject reads them."""
    with open(path, "rb") as data:
        text = data.read().decode("utf-8", errors="replace")
    return list(vobject.readComponents(text, allowQP=True))


def when(value):
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    return value.isoformat() if isinstance(value, datetime.date) else str(value)


def value_of(component, name, default=""):
    return getattr(component, name).value if hasattr(component, name) else default


def check_events(frames, failures):
    events = [e for frame in frames for e in frame.contents.get("vevent", [])]
    masters = [e for e in events if not hasattr(e, "recurrence_id")]
    by_summary = {}
    for event in masters:
        by_summary.setdefault(value_of(event, "summary"), []).append(event)
    expected = dict(EVENTS)
    expected.update(SECOND_FOLDER)
    for name, (_, want) in expected.items():
        found = by_summary.get(want["summary"], [])
        if len(found) != 1:
            failures.append("%s: %d events titled %r" % (name, len(found), want["summary"]))
            continue
        event = found[0]
        got = {"summary": value_of(event, "summary"), "location": value_of(event, "location"),
               "class": value_of(event, "class"), "priority": value_of(event, "priority"),
               "organizer": value_of(event, "organizer"), "description": value_of(event, "description"),
               "rrule": value_of(event, "rrule")}
        if hasattr(event, "dtstart"):
            got["start"] = when(event.dtstart.value)
        if hasattr(event, "dtend"):
            got["end"] = when(event.dtend.value)
        if hasattr(event, "valarm"):
            got["trigger"] = str(event.valarm.trigger.value)
        got["attendees"] = [(a.params.get("CN", [""])[0], a.value, a.params.get("ROLE", [""])[0],
                             a.params.get("PARTSTAT", [""])[0], a.params.get("RSVP", [""])[0])
                            for a in event.contents.get("attendee", [])]
        got["exdates"] = [when(d) for ex in event.contents.get("exdate", []) for d in ex.value]
        if hasattr(event, "attach"):
            got["attach"] = (event.attach.params.get("X-Z1UZ-FILENAME", [""])[0],
                             base64.b64decode(event.attach.value))
        uid = value_of(event, "uid")
        instances = sorted((e for e in events if hasattr(e, "recurrence_id") and value_of(e, "uid") == uid),
                           key=lambda e: when(e.recurrence_id.value))
        got["instances"] = [(when(e.recurrence_id.value), when(e.dtstart.value), value_of(e, "summary"),
                             value_of(e, "location"), value_of(e, "sequence")) for e in instances]
        for key, value in want.items():
            if got.get(key, [] if key in ("attendees", "exdates", "instances") else "") != value:
                failures.append("%s: %s is %r, not %r" % (name, key, got.get(key), value))
        for extra in ("attendees", "exdates", "instances"):
            if extra not in want and got[extra]:
                failures.append("%s: unexpected %s %r" % (name, extra, got[extra]))
    for event in events:
        for line in event.lines():
            if line.name.startswith("X-EVIL"):
                failures.append("injected property %s" % line.name)
    if len(masters) != len(expected):
        failures.append("%d master events, %d items" % (len(masters), len(expected)))


def check_tasks(frames, failures):
    todos = [t for frame in frames for t in frame.contents.get("vtodo", [])]
    by_summary = {value_of(t, "summary"): t for t in todos}
    for name, (_, want) in TASKS.items():
        todo = by_summary.get(want["summary"])
        if todo is None:
            failures.append("%s: no task %r" % (name, want["summary"]))
            continue
        # vobject keeps the blank that begins each quoted-printable line.
        description = value_of(todo, "description").replace(" ", "")
        got = {"summary": value_of(todo, "summary"), "priority": value_of(todo, "priority"),
               "status": value_of(todo, "status"), "percent": value_of(todo, "percent_complete"),
               "description": description,
               "due": todo.due.value.strftime("%Y%m%dT%H%M%SZ") if hasattr(todo, "due") else None,
               "start": todo.dtstart.value.strftime("%Y%m%dT%H%M%SZ") if hasattr(todo, "dtstart") else None}
        for key, value in want.items():
            if got.get(key) != value:
                failures.append("%s: %s is %r, not %r" % (name, key, got.get(key), value))
    if len(todos) != len(TASKS):
        failures.append("%d tasks, %d items" % (len(todos), len(TASKS)))


def check(calendar, tasks):
    failures = []
    frames = components(calendar)
    if len(frames) != 2:
        failures.append("%s holds %d frames, not one per folder" % (calendar, len(frames)))
    check_events(frames, failures)
    task_frames = components(tasks)
    check_tasks(task_frames, failures)
    return failures


def icalendar_check(path):
    """One calendar per event: each frame through python3-icalendar, each
    master event's start (in UTC, or its date) as the item has it."""
    import icalendar
    import quopri
    with open(path, "rb") as data:
        text = data.read()
    failures = []
    expected = {want["summary"]: want for _, want in list(EVENTS.values()) + list(SECOND_FOLDER.values())}
    seen = []
    frames = [f for f in text.split(b"END:VCALENDAR\n") if f.strip()]
    for frame in frames:
        cal = icalendar.Calendar.from_ical(frame + b"END:VCALENDAR\n")
        for event in cal.walk("VEVENT"):
            if "RECURRENCE-ID" in event:
                continue
            raw = event.get("SUMMARY", "")
            summary = quopri.decodestring(str(raw).encode("utf-8")).decode("utf-8", "replace")
            seen.append(summary)
            start = event.decoded("DTSTART")
            if isinstance(start, datetime.datetime):
                if start.tzinfo is None:
                    failures.append("%r: start %s without a zone" % (summary, start))
                    continue
                start = start.astimezone(UTC)
            want = expected.get(summary, {}).get("start")
            if want is not None and when(start) != want:
                failures.append("%r: start %s, not %s" % (summary, when(start), want))
    if sorted(seen) != sorted(expected):
        failures.append("events %r, not %r" % (sorted(seen), sorted(expected)))
    if len(frames) != len(expected):
        failures.append("%d frames for %d events" % (len(frames), len(expected)))
    return failures


def series(store, count):
    folder = os.path.join(store, "Calendar")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "folder.txt"), "w") as out:
        out.write("Class: calendar\n")
    for n in range(count):
        day = datetime.datetime(2024, 1, 1, 9, tzinfo=UTC) + datetime.timedelta(days=n % 365)
        fields = [("ObjectType", "calendar"), ("CodePage", 65001), ("Title", "Event %05d" % n),
                  ("Location", "Room %d" % (n % 10)), ("StartDate", day.strftime("%Y-%m-%d %H:%M:%S")),
                  ("EndDate", (day + datetime.timedelta(hours=1)).strftime("%Y-%m-%d %H:%M:%S"))]
        recipients = [{"type": "To", "name": "Ann Lee", "address": "ann@example.org", "status": 1}]
        breakouts = []
        if n % 10 == 0:
            fields += [("RecurType", 5), ("Interval", 1), ("DaysOfWeek", 1 << ((day.weekday() + 1) % 7)),
                       ("EndType", 0), ("Occurrences", 8)]
            week = datetime.timedelta(days=7)
            breakouts = [{"original": (day + week).strftime("%Y-%m-%d %H:%M:%S"), "deleted": 1},
                         {"original": (day + 2 * week).strftime("%Y-%m-%d %H:%M:%S"),
                          "start": (day + 2 * week + datetime.timedelta(hours=2)).strftime("%Y-%m-%d %H:%M:%S"),
                          "end": (day + 2 * week + datetime.timedelta(hours=3)).strftime("%Y-%m-%d %H:%M:%S"),
                          "subject": "Event %05d moved" % n}]
        with open(os.path.join(folder, "e%06d.item" % n), "w", encoding="utf-8") as out:
            out.write(item_text(fields, recipients, breakouts, body="Agenda of event %d\nsecond line" % n))


def titles(path):
    for title in sorted(value_of(e, "summary") for frame in components(path)
                        for e in frame.contents.get("vevent", []) if not hasattr(e, "recurrence_id")):
        print(title)


def main():
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "series":
        series(sys.argv[2], int(sys.argv[3]))
    elif command == "titles":
        titles(sys.argv[2])
    elif command == "icalendar":
        failures = icalendar_check(sys.argv[2])
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    elif command == "check":
        failures = check(sys.argv[2], sys.argv[3])
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
