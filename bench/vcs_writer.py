#!/usr/bin/python3
"""The vCalendar writer (job tag VCS) at two sizes beside python3-icalendar:
N generated calendar entries (every tenth a weekly series with a deleted
and a changed instance, each with an attendee and a two-line body) are
item files of the test file reader (job tag ZIMBRA, so the programs must
come from a build with the test connectors, -DQP_TESTS=ON). A qpcmd job
writes them into a vCalendar file (CalFrom ZIMBRA, CalTo VCS); the peer,
bench/python_vcs_writer.py, reads the same item files and writes one
iCalendar file with python3-icalendar. Both sides run in each repetition,
in alternating order.

    bench/vcs_writer.py [--events 1000 10000] [--repeat 3] [--bin FOLDER] [--keep FOLDER]

Reported per size: the median seconds of each side (qpcmd to its last log
line), events per second of each and their ratio, the cost per event in
milliseconds, and the peak resident memory. The per-event cost of the two
sizes shows whether it stays flat. It is a measurement, not a test: it
stays out of CI.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "connectors", "qpole", "tests"))
from whole_job import log_seconds, run  # noqa: E402
import vcs_items  # noqa: E402


def side(section, tag, database):
    return "[%s]\n%s\n%s\nann\npw\n\n0\n" % (section, tag, database)


def qpcmd_round(bin_folder, scratch, store, number):
    out = os.path.join(scratch, "out%d" % number)
    os.makedirs(out, exist_ok=True)
    job = os.path.join(scratch, "job%d.qpd" % number)
    with open(job, "w") as handle:
        handle.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 0 1 0\n" + side("CalFrom", "ZIMBRA", store) +
                     side("CalTo", "VCS", os.path.join(out, "calendar.vcs")) +
                     "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    env = dict(os.environ, TZ="UTC0", QP_DATA_DIR=os.path.join(scratch, "data"), HOME=os.path.join(scratch, "home"))
    work = os.path.join(scratch, "work") + "/"
    os.makedirs(work, exist_ok=True)
    _, peak, code, started_at, cpu = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", str(number),
                                          "/D", work], env=env, cwd=scratch)
    if code != 2:
        sys.exit("qpcmd job %d ended with %d" % (number, code))
    log = os.path.join(scratch, "job%d" % number, "qplog-%d.txt" % number)
    seconds = log_seconds(log, started_at)
    with open(os.path.join(out, "calendar.vcs"), "rb") as handle:
        written = handle.read().count(b"\nSEQUENCE:0\n")
    shutil.rmtree(out)
    return seconds, peak, written


def python_round(scratch, store):
    output = os.path.join(scratch, "python.ics")
    seconds, peak, code, _, _ = run(["/usr/bin/python3", os.path.join(HERE, "python_vcs_writer.py"),
                                     os.path.join(store, "Calendar"), output])
    if code != 0:
        sys.exit("python_vcs_writer.py ended with %d" % code)
    os.remove(output)
    return seconds, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--events", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--keep")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    print("%8s %9s %9s %9s %9s %7s %9s %9s %9s %9s" % ("events", "qpcmd s", "python s", "qp ev/s", "py ev/s",
                                                         "ratio", "qp ms/ev", "py ms/ev", "qp MB", "py MB"))
    number = 0
    for count in args.events:
        scratch = args.keep or tempfile.mkdtemp(prefix="qp-vcs-")
        store = os.path.join(scratch, "store%d" % count)
        vcs_items.series(store, count)
        ours, theirs = [], []
        for repetition in range(args.repeat):
            sides = [lambda: ours.append(qpcmd_round(args.bin, scratch, store, number + 1)),
                     lambda: theirs.append(python_round(scratch, store))]
            for step in (sides if repetition % 2 == 0 else reversed(sides)):
                step()
            number += 1
        for seconds, peak, written in ours:
            if written != count:
                sys.exit("the job wrote %d of %d events" % (written, count))
        qp_s = statistics.median(s for s, _, _ in ours)
        py_s = statistics.median(s for s, _ in theirs)
        print("%8d %9.2f %9.2f %9.0f %9.0f %7.2f %9.3f %9.3f %9.1f %9.1f" % (
            count, qp_s, py_s, count / qp_s, count / py_s, (count / qp_s) / (count / py_s), 1000 * qp_s / count,
            1000 * py_s / count, max(p for _, p, _ in ours) / 1024, max(p for _, p in theirs) / 1024))
        if not args.keep:
            shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
