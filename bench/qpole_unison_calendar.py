#!/usr/bin/python3
"""Unison files and calendar files read by the Outlook Express connector
(CalFrom "VCS") into the recording writer ("CALDAV"), beside Python:

- a Unison file of N entries (each with a title, a place, an attendee and
  two notes lines), read by qpcmd, and by a plain Python reader of the same
  lines (bench/qpole_unison_python.py) for scale;
- a calendar file of N events of which every tenth is a weekly series of
  ten instances, read by qpcmd under /D179 (each series handed on as its
  single instances), and by python3-icalendar with python3-dateutil
  expanding the same series (bench/qpole_unison_python.py).

    bench/qpole_unison_calendar.py [--items 1000 10000] [--repeat 3] [--bin FOLDER] [--keep FOLDER]

The programs come from FOLDER (default: build/release/bin of this tree, a
release build with the test connectors, so that qpdav.so, the recording
writer, is there). Reported per kind and size: the items handed to the
writer (checked against what the files hold), the job's seconds (from the
start of qpcmd to its last log line; the runner's 5-second pause after it
is not work), items per second, the cost per item in milliseconds, which
stays flat from 1,000 to 10,000 entries when the reader's cost per item
does not grow, CPU seconds and peak resident memory; then Python's items
per second and the ratio (job / Python, in items per second). Medians of
the repetitions. It is a measurement, not a test: it stays out of CI.
"""
import argparse
import datetime
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_job import log_seconds, run  # noqa: E402

PYTHON = "/usr/bin/python3"
SERIES_EVERY = 10
SERIES_INSTANCES = 10


def unison_file(count):
    """N entries, a day apart from 2024-01-01 09:00 UTC."""
    base = int((datetime.datetime(2024, 1, 1, 9) - datetime.datetime(1991, 1, 1)).total_seconds() // 60)
    lines = []
    for n in range(count):
        lines += ["S %d" % (base + 1440 * (n % 700) + n // 700), "D 45", "T Unison entry %05d" % n,
                  "G Room %d" % (n % 17), "M Ann Organizer", "C [Bob Builder <bob@example.org>]",
                  "C Agenda line one of %d" % n, "C Agenda line two", ""]
    return ("\n".join(lines) + "\n").encode("utf-8"), count


def calendar_file(count):
    """N events; every tenth a weekly series of ten. Returns the text and the
    instances the writer gets under /D179."""
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Quorvane bench//EN"]
    instances = 0
    for n in range(count):
        day = datetime.date(2024, 1, 1) + datetime.timedelta(days=n % 700)
        start = "%sT%02d%02d00Z" % (day.strftime("%Y%m%d"), 8 + n % 9, (n // 700) % 60)
        end = "%sT%02d%02d00Z" % (day.strftime("%Y%m%d"), 9 + n % 9, (n // 700) % 60)
        lines += ["BEGIN:VEVENT", "UID:bench-%05d@example.org" % n, "SUMMARY:Bench event %05d" % n,
                  "DTSTART:" + start, "DTEND:" + end, "LOCATION:Room %d" % (n % 17),
                  "DESCRIPTION:Agenda of event %d" % n]
        if n % SERIES_EVERY == 0:
            lines.append("RRULE:FREQ=WEEKLY;COUNT=%d" % SERIES_INSTANCES)
            instances += SERIES_INSTANCES
        else:
            instances += 1
        lines.append("END:VEVENT")
    lines.append("END:VCALENDAR")
    return ("\r\n".join(lines) + "\r\n").encode("utf-8"), instances


def one_job(bin_folder, folder, number, source, switches):
    out = os.path.join(folder, "out%d" % number) + "/"
    os.makedirs(out)
    job = os.path.join(folder, "job%d.qpd" % number)
    with open(job, "w") as handle:
        handle.write("[SwitchData]\n%s\n[Migrating]\n0 0 1 0\n" % switches)
        handle.write("[CalFrom]\nVCS\n%s\nbench\n\n\n0\n[CalTo]\nCALDAV\n%s\nbench\n\n\n0\n" % (source, out))
        handle.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), TZ="UTC0", HOME=os.path.join(folder, "home"))
    work = os.path.join(folder, "work%d" % number) + "/"
    os.makedirs(work)
    _, peak, _, started_at, cpu = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", str(number),
                                       "/D", work], env=env)
    logs = glob.glob(os.path.join(folder, "job%d" % number, "qplog-%d.*" % number))
    if not logs:
        sys.exit("qpole_unison_calendar: job %d left no log in %s" % (number, folder))
    handed = 0
    recording = os.path.join(out, "recording.txt")
    if os.path.exists(recording):
        with open(recording, encoding="utf-8", errors="replace") as f:
            handed = sum(1 for line in f if line.startswith("Item: "))
    shutil.rmtree(out)
    shutil.rmtree(work)
    return log_seconds(logs[0], started_at), peak, cpu, handed


def python_side(kind, path):
    """(seconds, items) of the Python reader, timed inside its own process."""
    done = subprocess.run([PYTHON, os.path.join(HERE, "qpole_unison_python.py"), kind, path],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("qpole_unison_python.py failed: %s" % done.stderr)
    seconds, items = done.stdout.split()
    return float(seconds), int(items)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "release", "bin"))
    parser.add_argument("--keep")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.bin, "qpdav.so")):
        sys.exit("qpole_unison_calendar: %s has no qpdav.so (the recording writer); build the release preset "
                 "with -DQP_TESTS=ON for the targets qpcmd qp_qpole qp_test_connectors" % args.bin)
    print("%-9s %6s %7s %8s %9s %8s %7s %8s %10s %7s" % (
        "kind", "size", "items", "job s", "items/s", "ms/item", "cpu s", "peak MB", "python/s", "ratio"))
    number = 0
    for kind, make, name, switches in (("unison", unison_file, "calendar.txt", "/LTEXT"),
                                       ("ics/D179", calendar_file, "calendar.ics", "/LTEXT /D179")):
        for size in args.items:
            folder = args.keep or tempfile.mkdtemp(prefix="qp-unison-bench-")
            os.makedirs(folder, exist_ok=True)
            text, expected = make(size)
            source = os.path.join(folder, name)
            with open(source, "wb") as out:
                out.write(text)
            runs = []
            for _ in range(args.repeat):
                number += 1
                runs.append(one_job(args.bin, folder, number, source, switches))
            seconds = statistics.median(r[0] for r in runs)
            handed = runs[0][3]
            python = [python_side("unison" if kind == "unison" else "ics", source) for _ in range(args.repeat)]
            python_seconds = statistics.median(p[0] for p in python)
            python_rate = python[0][1] / python_seconds if python_seconds > 0 else 0
            rate = handed / seconds if seconds > 0 else 0
            print("%-9s %6d %7d %8.2f %9.0f %8.3f %7.2f %8.1f %10.0f %7.2f" % (
                kind, size, handed, seconds, rate, 1000 * seconds / max(handed, 1),
                statistics.median(r[2] for r in runs), max(r[1] for r in runs) / 1024, python_rate,
                rate / python_rate if python_rate else 0))
            if handed != expected or python[0][1] != expected:
                print("  (the writer got %d items, Python %d, the file holds %d)" % (handed, python[0][1], expected))
            if not args.keep:
                shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
