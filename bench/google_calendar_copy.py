#!/usr/bin/python3
"""Reading a Google calendar, against python3-googleapi.

A generated calendar of N events (a tenth of them weekly series of ten
instances, each with two changed instances and a cancelled one) is seeded
into the fake Google service (tests/servers/fake_google.py: TLS with its
own CA, every request checked against Google's discovery documents) and
read whole by a qpcmd calendar job from GOOGLE to a Transport File (the
calendar listed and counted, its events read in pages of 200 into the
work file, each event handed to the writer), and, against the same fake,
by a python3-googleapi script that lists every event and the instances of
each series (bench/python_calendar_fetch.py). Both sides run in every
repetition, in alternating order; the harness is bench/gmail_copy.py's.

    bench/google_calendar_copy.py [--events 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per calendar size and side as bench/gmail_copy.py reports: median
wall seconds, events per second, milliseconds per event, HTTP requests per
event, peak resident memory, CPU seconds; then the ratio of qpcmd's time
per event to the script's. It is a measurement, not a test: it needs the
shared fixtures (the discovery documents).
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from gmail_copy import ACCOUNT, DOCUMENTS, FakeGoogle, report  # noqa: E402
from google_jobs import (client_argv, fresh, google_section, job_file, json_lines, qpcmd_run,  # noqa: E402
                         script_run, trf_section)
from whole_job import log_count  # noqa: E402

WHO = "google_calendar_copy"


def write_calendar(seed, count):
    """`count` events in the primary calendar of ACCOUNT: every tenth a
    weekly series with two changed instances and a cancelled one."""
    folder = os.path.join(seed, ACCOUNT, "calendars")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(seed, ACCOUNT, "calendars.json"), "w") as out:
        out.write('{"primary": "Bench"}\n')
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//bench//calendar//EN", "X-WR-TIMEZONE:Europe/Berlin"]
    for number in range(count):
        day = number % 365
        start = "2024%02d%02dT%02d0000Z" % (1 + day // 31 % 12, 1 + day % 28, 8 + number % 9)
        end = start[:9] + "%02d3000Z" % (8 + number % 9)
        uid = "bench-%d@example.org" % number
        lines += ["BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20240101T000000Z", "SUMMARY:Event %d" % number,
                  "DTSTART:" + start, "DTEND:" + end, "DESCRIPTION:Agenda of event %d" % number,
                  "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:bob@example.org"]
        series = number % 10 == 0
        if series:
            lines.append("RRULE:FREQ=WEEKLY;COUNT=10")
        lines.append("END:VEVENT")
        if series:
            for week, status in ((1, ""), (2, ""), (3, "CANCELLED")):
                original = "%s" % start
                lines += ["BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20240101T000000Z",
                          "SUMMARY:Event %d moved" % number, "RECURRENCE-ID:" + shifted(original, 7 * week),
                          "DTSTART:" + shifted(original, 7 * week, 2), "DTEND:" + shifted(original, 7 * week, 3)]
                if status:
                    lines.append("STATUS:" + status)
                lines.append("END:VEVENT")
    lines.append("END:VCALENDAR")
    with open(os.path.join(folder, "Bench.ics"), "w", newline="") as out:
        out.write("\r\n".join(lines) + "\r\n")


def shifted(stamp, days, hours=0):
    import datetime
    value = datetime.datetime.strptime(stamp, "%Y%m%dT%H%M%SZ") + datetime.timedelta(days=days, hours=hours)
    return value.strftime("%Y%m%dT%H%M%SZ")


def qpcmd_side(bin_folder, scratch, fake):
    folder = fresh(os.path.join(scratch, "qpcmd"))
    trf = os.path.join(folder, "bench.trf")
    job = job_file(folder, "0 0 1 0", google_section(fake), trf_section(trf))
    figures = qpcmd_run(bin_folder, folder, fake, job, WHO)
    items = log_count(figures.pop("log"), "Entries:").rstrip(":").split(":")[0]
    figures["items"] = int(items) if items.isdigit() else 0
    figures["files"] = 1
    return figures


def python_side(scratch, fake):
    out = os.path.join(scratch, "python-events.jsonl")
    figures = script_run(fake, client_argv(fake, "python_calendar_fetch.py", "GoogleApisHost", "calendar.v3.json")
                         + ["--out", out], WHO)
    figures["items"] = json_lines(out)
    figures["files"] = 1
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(DOCUMENTS, "schemas", "google-discovery")):
        sys.exit("google_calendar_copy: the Google discovery documents are not in %s" % DOCUMENTS)
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-gcal-bench-")
    try:
        print("%-8s %-14s %8s %9s %8s %9s %9s %8s %7s %7s %7s" % (
            "events", "side", "seconds", "events/s", "ms/event", "req/event", "peak MiB", "cpu s", "items", "files",
            "refused"))
        for count in args.events:
            seed = os.path.join(scratch, "seed-%d" % count)
            write_calendar(seed, count)
            fake = FakeGoogle(scratch, seed)
            rounds = {"qpcmd": [], "googleapi": []}
            try:
                for repetition in range(args.repeat):
                    sides = [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, fake)),
                             ("googleapi", lambda: python_side(scratch, fake))]
                    for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                        rounds[name].append(side())
            finally:
                fake.stop()
            per_item = report(count, rounds, "googleapi")
            print("%-8d ratio qpcmd/googleapi time per event: %.2f" % (
                count, per_item["qpcmd"] / per_item["googleapi"]))
            sys.stdout.flush()
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
