#!/usr/bin/python3
"""Writing a calendar to Amazon WorkMail, against exchangelib: the
generated calendar of bench/ews_calendar_writer.py (calendar_seed.py
"bulk": a fifth of the entries weekly series with a deleted and a changed
occurrence) is read once from the fake EWS server into a Transport File,
which a qpcmd job from TF to EWSAMZ writes into an empty fake server in its
WorkMail mode (tests/servers/fake_ews.py --workmail, over TLS with a CA
made for the run, every request checked against Exchange's schema)
through the WorkMail calendar writer (one CreateItem per entry; for a
series with changes its occurrence fetch, one DeleteItem and one
UpdateItem); into another empty WorkMail fake Debian's python3-exchangelib
creates the same entries from the .ics files in its CreateItem batches
(bench/python_ews_calendar_create.py --basic; it writes no occurrence
changes). A third side runs the same qpcmd job with /D298, which uploads
each meeting as iCalendar content (rendered by the toolkit's calendar
writer, one CreateItem holding MimeContent, its changed and deleted
occurrences inside it) beside field mode on the same entries; for that
every entry of the generated calendar gets one attendee before it is
read. The sides run in every repetition, in alternating order, each into
an empty mailbox.

    bench/amz_calendar_writer.py [--entries 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per size and side: the median wall seconds (qpcmd to its last log
line), entries per second, milliseconds per entry, the requests the server
received per entry, the client's peak resident memory and its CPU seconds,
and the ratio of qpcmd's time per entry to exchangelib's; figures flat
between the sizes show a writer whose cost per entry does not grow. The
server's own time is in both sides' figures. It is a measurement, not a
test: it stays out of CI, and needs the shared fixtures (the server's
schema).
"""
import glob
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import WORKMAIL, workmail_logon  # noqa: E402
from ews_calendar_writer import calendar_bench, make_calendar  # noqa: E402
from ews_writer_bench import run  # noqa: E402


def with_attendees(seed):
    """Gives every entry of the generated calendar one attendee, so that
    each is a meeting (python3-icalendar)."""
    from icalendar import Calendar, vCalAddress, vText
    for path in glob.glob(os.path.join(seed, "Calendar", "*.ics")):
        with open(path, "rb") as f:
            calendar = Calendar.from_ical(f.read())
        for event in calendar.walk("VEVENT"):
            if event.get("RECURRENCE-ID") is None and event.get("ATTENDEE") is None:
                person = vCalAddress("mailto:bob@example.org")
                person.params["CN"] = vText("Bob")
                event.add("ATTENDEE", person)
        with open(path, "wb") as out:
            out.write(calendar.to_ical())


def make_meetings(seed, count):
    make_calendar(seed, count)
    with_attendees(seed)


if __name__ == "__main__":
    sys.exit(run(calendar_bench("amz_calendar_writer", workmail_logon, WORKMAIL, ["--basic"]), __doc__, "entries",
                 "entry", "calendar", make_meetings, [("qpcmd", ""), ("qpcmd /D298", " /D298")]))
