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

Reported per calendar size and side as bench/gmail_copy.py reports: median
wall seconds, events per second, milliseconds per event, HTTP requests per
event (both sides' reading included), peak resident memory, CPU seconds;
then the ratio of qpcmd's time per event to the script's. It is a
measurement, not a test: it needs the shared fixtures (the discovery
documents).
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from gmail_copy import ACCOUNT, DOCUMENTS, SERVERS, FakeGoogle, report  # noqa: E402
from google_calendar_copy import write_calendar  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import log_seconds  # noqa: E402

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
    dump = subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "fake_google.py"), "--dump", fake.out],
                          check=True, capture_output=True).stdout
    calendars = json.loads(dump)[TARGET]["calendars"]
    return sum(1 for calendar in calendars if calendar["primary"] for event in calendar["events"]
               if "recurringEventId" not in event)


def qpcmd_side(bin_folder, scratch, fake):
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("data", "work"):
        os.makedirs(os.path.join(folder, sub))
    shutil.copy(os.path.join(fake.out, "settings.conf"), os.path.join(folder, "data", "settings.conf"))
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 0 1 0\n")
        for section in ("EmailFrom", "ABFrom", "CalFrom", "TaskFrom"):
            out.write("[%s]\nGOOGLE\n%s\n\n%s\n\n0\n" % (section, ACCOUNT, fake.refresh_key))
        for section in ("EmailTo", "ABTo", "CalTo", "TaskTo"):
            out.write("[%s]\nGOOGLE\n%s\n\n%s\n\n0\n" % (section, TARGET, target_key(fake)))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    before = fake.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("google_calendar_write: the qpcmd job left no log in %s" % folder)
    after = fake.requests()
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu, "items": stored(fake),
            "files": 1, "requests": after[0] - before[0], "refused": after[1] - before[1]}


def python_side(fake):
    before = fake.requests()
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_calendar_write.py"),
            "--root", "https://%s/" % fake.settings["GoogleApisHost"], "--ca", fake.settings["QP_CA_FILE"],
            "--token-url", "https://%s/o/oauth2/token" % fake.settings["GoogleAccountsHost"],
            "--client-id", fake.settings["GoogleClientId"], "--client-secret", fake.settings["GoogleClientSecret"],
            "--source-key", fake.refresh_key, "--target-key", target_key(fake),
            "--document", os.path.join(DOCUMENTS, "schemas", "google-discovery", "calendar.v3.json")]
    seconds, peak, code, _, cpu = run_measured(argv)
    if code != 0:
        sys.exit("google_calendar_write: the python3-googleapi script failed (exit %d); run it by hand:\n%s" % (
            code, " ".join(argv)))
    after = fake.requests()
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": stored(fake), "files": 1,
            "requests": after[0] - before[0], "refused": after[1] - before[1]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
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
            for repetition in range(args.repeat):
                sides = [("qpcmd", lambda fake: qpcmd_side(bin_folder, scratch, fake)),
                         ("googleapi", python_side)]
                for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                    fake = FakeGoogle(scratch, seed)
                    try:
                        rounds[name].append(side(fake))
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
