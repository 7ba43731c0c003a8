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
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from gmail_copy import ACCOUNT, DOCUMENTS, FakeGoogle, report  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import log_count, log_seconds  # noqa: E402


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
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("data", "work"):
        os.makedirs(os.path.join(folder, sub))
    shutil.copy(os.path.join(fake.out, "settings.conf"), os.path.join(folder, "data", "settings.conf"))
    job = os.path.join(folder, "job1.qpd")
    trf = os.path.join(folder, "bench.trf")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 0 1 0\n")
        for section in ("EmailFrom", "ABFrom", "CalFrom", "TaskFrom"):
            out.write("[%s]\nGOOGLE\n%s\n\n%s\n\n0\n" % (section, ACCOUNT, fake.refresh_key))
        for section in ("EmailTo", "ABTo", "CalTo", "TaskTo"):
            out.write("[%s]\nTF\n%s\nbench\nbench-password\n\n0\n" % (section, trf))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    before = fake.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("google_calendar_copy: the qpcmd job left no log in %s" % folder)
    after = fake.requests()
    items = log_count(logs[0], "Entries:").rstrip(":").split(":")[0]
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "files": 1,
            "requests": after[0] - before[0], "refused": after[1] - before[1]}


def python_side(scratch, fake):
    out = os.path.join(scratch, "python-events.jsonl")
    before = fake.requests()
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_calendar_fetch.py"),
            "--root", "https://%s/" % fake.settings["GoogleApisHost"], "--ca", fake.settings["QP_CA_FILE"],
            "--token-url", "https://%s/o/oauth2/token" % fake.settings["GoogleAccountsHost"],
            "--client-id", fake.settings["GoogleClientId"], "--client-secret", fake.settings["GoogleClientSecret"],
            "--refresh-key", fake.refresh_key,
            "--document", os.path.join(DOCUMENTS, "schemas", "google-discovery", "calendar.v3.json"), "--out", out]
    seconds, peak, code, _, cpu = run_measured(argv)
    if code != 0:
        sys.exit("google_calendar_copy: the python3-googleapi script failed (exit %d); run it by hand:\n%s" % (
            code, " ".join(argv)))
    after = fake.requests()
    with open(out, encoding="utf-8") as source:
        items = sum(1 for _ in source)
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": items, "files": 1,
            "requests": after[0] - before[0], "refused": after[1] - before[1]}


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
