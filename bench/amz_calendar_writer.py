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
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from amz_mail_writer import WORKMAIL, workmail_logon  # noqa: E402
from ews_bench import (USER, USER_PASSWORD, alternate, archive, empty_server, job_file, make_ca,  # noqa: E402
                       measured_job, peer_side, prepared_folder, print_header, print_rounds, stored_elements,
                       trf_logon)
from ews_calendar_writer import OWN_ENTRY, SEED_SCRIPT  # noqa: E402
from whole_job import log_seconds  # noqa: E402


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


def empty_calendar(scratch, ca):
    return empty_server(scratch, ca, "Calendar", "own.ics", OWN_ENTRY, extra=WORKMAIL)


def qpcmd_side(bin_folder, scratch, trf, ca, switches=""):
    server = empty_calendar(scratch, ca)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        job = job_file(folder, switches, trf_logon(trf), workmail_logon(server), "calendar")
        log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "amz_calendar_writer")
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu,
                "items": stored_elements(server, "<t:CalendarItem"), "requests": server.requests()}
    finally:
        server.stop()


def python_side(scratch, seed, ca):
    server = empty_calendar(scratch, ca)
    try:
        out = os.path.join(scratch, "python.out")
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_calendar_create.py"), "--basic", "--url",
                "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user",
                USER, "--password", USER_PASSWORD, "--folder", os.path.join(seed, "Calendar"), "--out", out]
        return peer_side(server, argv, out, "amz_calendar_writer")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--entries", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-amz-calendar-writer-bench-")
    try:
        ca = make_ca(scratch)
        print_header("entries")
        for count in args.entries:
            seed = os.path.join(scratch, "calendar-%d" % count)
            subprocess.run(["/usr/bin/python3", SEED_SCRIPT, seed, "bulk", str(count)], check=True)
            with_attendees(seed)
            trf = archive(bin_folder, scratch, seed, ca, "calendar", "amz_calendar_writer")
            rounds = alternate([("qpcmd", lambda: qpcmd_side(bin_folder, scratch, trf, ca)),
                                ("qpcmd /D298", lambda: qpcmd_side(bin_folder, scratch, trf, ca, " /D298")),
                                ("exchangelib", lambda: python_side(scratch, seed, ca))], args.repeat)
            print_rounds(count, rounds, "entry")
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
