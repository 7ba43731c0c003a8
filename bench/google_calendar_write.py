#!/usr/bin/python3
"""Writing Google calendars, against python3-googleapi.

The generated calendar of bench/google_calendar_copy.py (N events, a tenth
of them weekly series with two changed instances and a cancelled one) is
seeded as ann's primary calendar in the fake Google service
(tests/servers/fake_google.py: TLS with its own CA, every request checked
against Google's discovery documents) and copied into bob's fresh, empty
primary calendar by a qpcmd calendar job from GOOGLE to GOOGLE (the reader
as in google_calendar_copy.py; the writer one events.import per event, and
for each series with breakouts its instances listed and each changed or
cancelled one updated), and by a python3-googleapi script doing the same
requests (bench/python_calendar_write.py). Each side of each repetition
gets a fake of its own; the stored count is bob's events in the fake's
--dump.

    bench/google_calendar_write.py [--events 1000 10000] [--repeat 3] [--bin FOLDER]
                                   [--compare-bin FOLDER]

Reported per calendar size and side as bench/gmail_copy.py reports: median
wall seconds, events per second, milliseconds per event, HTTP requests per
event (both sides' reading included), peak resident memory, CPU seconds;
then the ratio of qpcmd's time per event to the script's. It is a
measurement, not a test: it needs the shared fixtures (the discovery
documents).
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from gmail_copy import DOCUMENTS, FakeGoogle, report  # noqa: E402
from google_calendar_copy import write_calendar  # noqa: E402
from google_jobs import (client_argv, fresh, google_section, job_file, qpcmd_run, script_run,  # noqa: E402
                         stored_account)

WHO = "google_calendar_write"

TARGET = "bob@example.org"


def write_seed(seed, count):
    write_calendar(seed, count)
    folder = os.path.join(seed, TARGET, "calendars")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(seed, TARGET, "calendars.json"), "w") as out:
        out.write('{"primary": "Bob"}\n')
    with open(os.path.join(folder, "Bob.ics"), "w", newline="") as out:
        out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//calendar//EN\r\nEND:VCALENDAR\r\n")


def target_key(fake):
    with open(os.path.join(fake.out, "accounts.json")) as source:
        return json.load(source)[TARGET]


def stored(fake):
    calendars = stored_account(fake, TARGET)["calendars"]
    return sum(1 for calendar in calendars if calendar["primary"] for event in calendar["events"]
               if "recurringEventId" not in event)


def qpcmd_side(bin_folder, scratch, fake):
    folder = fresh(os.path.join(scratch, "qpcmd"))
    job = job_file(folder, "0 0 1 0", google_section(fake), google_section(fake, TARGET, target_key(fake)))
    figures = qpcmd_run(bin_folder, folder, fake, job, WHO)
    del figures["log"]
    figures["items"] = stored(fake)
    figures["files"] = 1
    return figures


def python_side(fake):
    figures = script_run(fake, client_argv(fake, "python_calendar_write.py", "GoogleApisHost", "calendar.v3.json",
                                           ["--source-key", fake.refresh_key, "--target-key", target_key(fake)]),
                         WHO)
    figures["items"] = stored(fake)
    figures["files"] = 1
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--compare-bin", help="a second build's bin folder, run in turn with the others as "
                                              "qpcmd-other (before and after a change)")
    args = parser.parse_args()
    if args.compare_bin:
        args.compare_bin = os.path.abspath(args.compare_bin)
    if not os.path.isdir(os.path.join(DOCUMENTS, "schemas", "google-discovery")):
        sys.exit("google_calendar_write: the Google discovery documents are not in %s" % DOCUMENTS)
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-gcal-write-bench-")
    try:
        print("%-8s %-14s %8s %9s %8s %9s %9s %8s %7s %7s %7s" % (
            "events", "side", "seconds", "events/s", "ms/event", "req/event", "peak MiB", "cpu s", "items", "files",
            "refused"))
        for count in args.events:
            seed = os.path.join(scratch, "seed-%d" % count)
            write_seed(seed, count)
            rounds = {"qpcmd": [], "googleapi": []}
            if args.compare_bin:
                rounds["qpcmd-other"] = []
            for repetition in range(args.repeat):
                sides = [("qpcmd", lambda fake: qpcmd_side(bin_folder, scratch, fake)),
                         ("googleapi", python_side)]
                if args.compare_bin:
                    sides.insert(1, ("qpcmd-other", lambda fake: qpcmd_side(args.compare_bin, scratch, fake)))
                for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                    fake = FakeGoogle(scratch, seed)
                    try:
                        rounds[name].append(side(fake))
                    finally:
                        fake.stop()
            per_item = report(count, rounds, "googleapi")
            print("%-8d ratio qpcmd/googleapi time per event: %.2f" % (
                count, per_item["qpcmd"] / per_item["googleapi"]))
            if args.compare_bin:
                print("%-8d ratio qpcmd-other/googleapi time per event: %.2f" % (
                    count, per_item["qpcmd-other"] / per_item["googleapi"]))
            sys.stdout.flush()
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
