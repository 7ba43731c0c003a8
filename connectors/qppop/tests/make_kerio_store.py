"""Writes a small Kerio user store for the qppop tests.

    make_kerio_store.py STORE [FIXTURES]

The store has one folder per case: mail with its index flags, contacts,
calendar and task folders (classes from status.fld and from the message
files), an empty calendar, a folder name in modified UTF-7, a contacts
status over mail messages, and folders the walk must leave out.

With FIXTURES (the shared fixtures folder), when it exists, the store also
gets the contacts folder "Fixture Contacts": one text/x-vcard message per
card file of FIXTURES/vcard/ and of FIXTURES/contacts-csv-ldif/ and for
the project's toolkit/tests/data/group.vcf (whose cards follow a UTF-8
byte-order mark), in the order of their paths. It prints one line per
message, "<message file> <card file>".

    make_kerio_store.py STORE [FIXTURES] --calendars

makes the same store with two more calendar folders and prints their
lines instead: "Series Calendar", one weekly America/New_York event made
with python3-icalendar, with changed instances before and after it, a
cancelled one and EXDATEs in summer and winter (one equal to a changed
instance); and, with FIXTURES, "Fixture Calendar": every .ics and .vcs
file of FIXTURES/ical/ as a Kerio calendar message, in turn as a
text/calendar body, a Base64 ".ics" attachment and a quoted-printable
".vcs" attachment.

    make_kerio_store.py STORE [FIXTURES] [--calendars] --tasks

adds two task folders and prints their lines too: "Mixed Tasks", one file
that holds events and tasks (a cancelled event and a cancelled task among
them), and, with FIXTURES, "Fixture Tasks": the calendar files of
FIXTURES/ical/ that hold tasks (TASK_FILES), each as a Kerio task message
wrapped as the calendar messages are (the body form names the component
"vtodo", which gives the folder its class).
"""
import base64
import datetime
import quopri
import glob
import os
import sys

MAIL = ("From: Ann Lee <ann@example.org>\r\nTo: bob@example.org\r\nSubject: {subject}\r\n"
        "Date: Tue, 12 Mar 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n\r\nBody of {subject}\r\n")
VCARD_HEAD = "Subject: Card\r\nContent-Type: text/x-vcard; charset=utf-8\r\n\r\n"
# Three cards in one file, in the order they must arrive; the second with a
# note.
THREE_CARDS = (VCARD_HEAD +
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\n"
               "ORG:Example Ltd\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Bob;;;\r\nFN:Bob Roe\r\nTEL;TYPE=WORK:+1 555 0100\r\n"
               "NOTE:Met at the fair.\\nCall in May.\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Cy\r\nEMAIL;INTERNET:cy@example.org\r\nEND:VCARD\r\n")
GROUP = (VCARD_HEAD +
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
         "MEMBER;CN=\"Ann Lee\":mailto:ann@example.org\r\nMEMBER:mailto:bob@example.org\r\nEND:VCARD\r\n")
EVENT = ("Subject: Meeting\r\nContent-Type: text/calendar;\r\n method=PUBLISH;\r\n component=\"VEVENT\"\r\n\r\n"
         "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Meeting\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
TODO = ("Subject: Task\r\nContent-Type: text/calendar; component=vtodo\r\n\r\n"
        "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:Task\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")


def folder(store, path, status=None, messages=(), index=None):
    directory = os.path.join(store, *path.split("/"))
    os.makedirs(os.path.join(directory, "#msgs"), exist_ok=True)
    if status is not None:
        with open(os.path.join(directory, "status.fld"), "wb") as f:
            f.write(b"\x01\x00\x00\x00" if status == "" else status.encode() + b"\x00\x00binary tail")
    for name, text in messages:
        with open(os.path.join(directory, "#msgs", name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
    if index is not None:
        with open(os.path.join(directory, "index.fld"), "w", newline="") as f:
            f.write("".join(line + "\n" for line in index))


def card_files(fixtures):
    files = sorted(glob.glob(os.path.join(fixtures, "vcard", "**", "*.vcf"), recursive=True))
    files += sorted(glob.glob(os.path.join(fixtures, "contacts-csv-ldif", "**", "*.vcf"), recursive=True))
    files.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "toolkit", "tests",
                              "data", "group.vcf"))
    return [os.path.normpath(f) for f in files]


def fixture_contacts(store, fixtures):
    messages = []
    for number, path in enumerate(card_files(fixtures)):
        with open(path, "rb") as f:
            cards = f.read()
        mark = b"\xef\xbb\xbf" if path.endswith("group.vcf") else b""
        name = "%08x.eml" % (0x100 + number)
        messages.append((name, VCARD_HEAD.encode() + mark + cards))
        print(name, path)
    folder(store, "Fixture Contacts", "WIPF.Contact", messages)


def calendar_message(calendar, form, name, component=b"vevent"):
    # As Kerio keeps an entry (no MIME-Version line; the folder's class is
    # read from the first message's Content-Type).
    if form == 0:
        return (b"Subject: Entry\r\nContent-Type: text/calendar; method=PUBLISH; component=" + component +
                b"\r\n\r\n" + calendar)
    head = b"From: ann@example.org\r\nSubject: Entry\r\nMIME-Version: 1.0\r\n"
    if form == 1:
        part = (b"Content-Type: application/octet-stream; name=\"" + name + b".ics\"\r\n"
                b"Content-Transfer-Encoding: base64\r\n\r\n" + base64.encodebytes(calendar))
    else:
        part = (b"Content-Type: text/x-vcalendar; name=\"" + name + b".vcs\"\r\n"
                b"Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quopri.encodestring(calendar))
    return (head + b"Content-Type: multipart/mixed; boundary=\"cal\"\r\n\r\n--cal\r\n"
            b"Content-Type: text/plain\r\n\r\nThe entry is attached.\r\n--cal\r\n" + part + b"\r\n--cal--\r\n")


def series_calendar():
    import icalendar
    zone = {"TZID": "America/New_York"}

    # New York wall-clock times, named by their zone.
    def at(month, day, hour=9):
        return datetime.datetime(2024, month, day, hour, 0)

    def event(summary, start, end, recurrence_id=None, cancelled=False):
        entry = icalendar.Event()
        entry.add("uid", "series-1@example.org")
        entry.add("summary", summary)
        entry.add("dtstart", start, parameters=zone)
        entry.add("dtend", end, parameters=zone)
        if recurrence_id is not None:
            entry.add("recurrence-id", recurrence_id, parameters=zone)
        if cancelled:
            entry.add("status", "CANCELLED")
        return entry

    calendar = icalendar.Calendar()
    calendar.add("prodid", "-//qppop tests//EN")
    calendar.add("version", "2.0")
    calendar.add_component(event("Moved before", at(1, 11, 11), at(1, 11, 12), at(1, 11)))
    series = event("Weekly", at(1, 4), at(1, 4, 10))
    series.add("rrule", {"freq": "weekly", "count": 30})
    series.add("exdate", [at(1, 25), at(7, 4), at(1, 11)], parameters=zone)
    calendar.add_component(series)
    calendar.add_component(event("Moved after", at(2, 8, 14), at(2, 8, 15), at(2, 8)))
    calendar.add_component(event("Weekly", at(2, 15), at(2, 15, 10), at(2, 15), cancelled=True))
    return calendar.to_ical()


# The fixtures' files with VTODO entries; vcal-example3.vcs and the libical
# files hold events too.
TASK_FILES = ("biweekly/rfc5545-example4.ics", "biweekly/vcal-example2.vcs", "biweekly/vcal-example3.vcs",
              "libical/2445.ics", "libical/2446.ics", "libical/issue252.ics", "libical/issue253.ics")

MIXED_TASKS = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qppop tests//EN\r\n"
               b"BEGIN:VEVENT\r\nUID:mixed-e1\r\nSUMMARY:Standup\r\nDTSTART:20240115T140000Z\r\n"
               b"DTEND:20240115T141500Z\r\nEND:VEVENT\r\n"
               b"BEGIN:VTODO\r\nUID:mixed-t1\r\nSUMMARY:Pay invoices\r\nDTSTART:20240110T090000Z\r\n"
               b"DUE:20240115T170000Z\r\nSTATUS:IN-PROCESS\r\nPRIORITY:1\r\nPERCENT-COMPLETE:40\r\n"
               b"DESCRIPTION:Both suppliers.\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M\r\n"
               b"END:VALARM\r\nEND:VTODO\r\n"
               b"BEGIN:VEVENT\r\nUID:mixed-e2\r\nSUMMARY:Called off\r\nDTSTART:20240116T140000Z\r\n"
               b"STATUS:CANCELLED\r\nEND:VEVENT\r\n"
               b"BEGIN:VTODO\r\nUID:mixed-t2\r\nSUMMARY:Dropped\r\nCREATED:20240105T080000Z\r\n"
               b"STATUS:CANCELLED\r\nEND:VTODO\r\n"
               b"END:VCALENDAR\r\n")


def task_folders(store, fixtures):
    folder(store, "Mixed Tasks", "WIPF.Task", [("00000400.eml", calendar_message(MIXED_TASKS, 0, b"tasks", b"vtodo"))])
    print("00000400.eml", "mixed")
    if not fixtures or not os.path.isdir(os.path.join(fixtures, "ical")):
        return
    messages = []
    for number, relative in enumerate(TASK_FILES):
        path = os.path.join(fixtures, "ical", *relative.split("/"))
        with open(path, "rb") as f:
            calendar = f.read()
        name = "%08x.eml" % (0x500 + number)
        stem = os.path.splitext(os.path.basename(path))[0].encode()
        messages.append((name, calendar_message(calendar, number % 3, stem, b"vtodo")))
        print(name, path)
    folder(store, "Fixture Tasks", "WIPF.Task", messages)


def calendar_folders(store, fixtures):
    folder(store, "Series Calendar", "WIPF.Appointment", [("00000200.eml", calendar_message(series_calendar(), 0, b""))])
    print("00000200.eml", "series")
    if not fixtures or not os.path.isdir(os.path.join(fixtures, "ical")):
        return
    files = sorted(glob.glob(os.path.join(fixtures, "ical", "**", "*.ics"), recursive=True) +
                   glob.glob(os.path.join(fixtures, "ical", "**", "*.vcs"), recursive=True))
    messages = []
    for number, path in enumerate(files):
        with open(path, "rb") as f:
            calendar = f.read()
        name = "%08x.eml" % (0x300 + number)
        stem = os.path.splitext(os.path.basename(path))[0].encode()
        messages.append((name, calendar_message(calendar, number % 3, stem)))
        print(name, path)
    folder(store, "Fixture Calendar", "WIPF.Appointment", messages)


def main(store, fixtures=None, calendars=False, tasks=False):
    folder(store, "Inbox", "WIPF.Note",
           [("0000000%d.eml" % i, MAIL.format(subject="Mail %d" % i)) for i in (1, 2, 3)],
           ["H header line", "U00000001     001", "U00000002     004", "U00000001     004"])
    folder(store, "Inbox/Projects", "WIPF.Note", [("00000010.eml", MAIL.format(subject="Project"))])
    folder(store, "Contacts", "WIPF.Contact", [("00000020.eml", THREE_CARDS), ("00000021.eml", GROUP)])
    folder(store, "Calendar", "WIPF.Appointment", [("00000030.eml", EVENT)])
    folder(store, "Tasks", "WIPF.Task", [("00000040.eml", TODO)])
    folder(store, "Empty Calendar", "WIPF.Appointment")
    folder(store, "Entw&APw-rfe", "WIPF.Note", [("00000050.eml", MAIL.format(subject="Draft"))])
    # The class sniffed from the messages wins over status.fld.
    folder(store, "Misfiled", "WIPF.Contact", [("00000060.eml", MAIL.format(subject="Misfiled"))])
    # A folder without status.fld but with messages is listed, one with
    # neither is not.
    folder(store, "Loose", None, [("00000070.eml", MAIL.format(subject="Loose"))])
    folder(store, "Nothing", "")
    # Left out with their subfolders.
    folder(store, "Deleted mailbox - 2023", "WIPF.Note", [("00000080.eml", MAIL.format(subject="Gone"))])
    folder(store, "Deleted mailbox - 2023/Inner", "WIPF.Note", [("00000081.eml", MAIL.format(subject="Gone"))])
    folder(store, "#deleted", "WIPF.Note", [("00000082.eml", MAIL.format(subject="Gone"))])
    folder(store, "Inbox/_hidden_x", "WIPF.Note", [("00000083.eml", MAIL.format(subject="Gone"))])
    # Not listed itself, but its subfolder is.
    folder(store, "__Internal", "WIPF.Note", [("00000084.eml", MAIL.format(subject="Gone"))])
    folder(store, "__Internal/Inbox", "WIPF.Note", [("00000085.eml", MAIL.format(subject="Kept"))])
    if calendars:
        calendar_folders(store, fixtures)
    if tasks:
        task_folders(store, fixtures)
    if not calendars and not tasks and fixtures and os.path.isdir(fixtures):
        fixture_contacts(store, fixtures)


if __name__ == "__main__":
    arguments = [a for a in sys.argv[1:] if a not in ("--calendars", "--tasks")]
    main(arguments[0], arguments[1] if len(arguments) > 1 else None, "--calendars" in sys.argv, "--tasks" in sys.argv)
