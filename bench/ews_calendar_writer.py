#!/usr/bin/python3
"""Writing a calendar over EWS, against exchangelib: a generated calendar
(connectors/ews/tests/calendar_seed.py "bulk": a fifth of the entries are
weekly series with a deleted and a changed occurrence) is read once from
the fake EWS server (tests/servers/fake_ews.py, over TLS with a CA made for
the run, every request checked against Exchange's schema) into a Transport
File, which a qpcmd job from TF to EWSS then writes into an empty fake
server through the calendar writer (one CreateItem per entry); into another
empty fake server Debian's python3-exchangelib creates the same entries
from the .ics files in its CreateItem batches
(bench/python_ews_calendar_create.py). Both sides run in every repetition,
in alternating order, each into an empty mailbox.

    bench/ews_calendar_writer.py [--entries 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per calendar size and side: the median wall seconds (qpcmd to its
last log line), entries per second, milliseconds per entry, the requests
the server received per entry, the client's peak resident memory and its
CPU seconds, and the ratio of qpcmd's time per entry to exchangelib's. The
server's own time is in both sides' figures. It is a measurement, not a
test: it stays out of CI, and needs the shared fixtures (the server's
schema).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import ews_logon, stored_elements  # noqa: E402
from ews_writer_bench import WriterBench, empty_target, run  # noqa: E402

SEED_SCRIPT = os.path.join(REPO, "connectors", "ews", "tests", "calendar_seed.py")
OWN_ENTRY = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:own-1\r\nSUMMARY:Own\r\n"
             "DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


def calendar_bench(name, target_logon, server_extra=(), peer_flags=()):
    """The calendar writer benchmark against the target `target_logon`."""
    return WriterBench(name, "calendar", target_logon, "Calendar", "own.ics", OWN_ENTRY, server_extra,
                       lambda server: stored_elements(server, "<t:CalendarItem"), "python_ews_calendar_create.py",
                       peer_flags, lambda seed: ["--folder", os.path.join(seed, "Calendar")])


EWS_CALENDAR = calendar_bench("ews_calendar_writer", ews_logon)


def empty_calendar(scratch, ca):
    """A fake EWS server whose calendar holds one entry of its own."""
    return empty_target(EWS_CALENDAR, scratch, ca)


def make_calendar(seed, count):
    subprocess.run(["/usr/bin/python3", SEED_SCRIPT, seed, "bulk", str(count)], check=True)


if __name__ == "__main__":
    sys.exit(run(EWS_CALENDAR, __doc__, "entries", "entry", "calendar", make_calendar))
