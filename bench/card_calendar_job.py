#!/usr/bin/python3
"""Contacts and calendars against Python's readers: the files of
bench/make_card_calendar_corpus.py (N vCards; a calendar of N events) are
read three ways:

- by qpcmd jobs from a Kerio store ("EMLK") into a Transport File ("TF"):
  the contacts job reads one contacts message that holds the N cards, the
  calendar job one calendar message that holds the N events;
- by the toolkit's readers alone (build/bench/bench/card_calendar_reader:
  ParseVCard and the calendar reader on the same texts, no job around
  them), which also prints a digest of every record they filled;
- by python3-vobject and python3-icalendar (bench/python_card_calendar.py,
  timed inside its own process: parse plus the fields a record takes).

    bench/card_calendar_job.py [--items 1000 50000] [--repeat 3] [--bin FOLDER] [--reader PROGRAM]
                               [--python-repeat R] [--python-seconds KIND:ITEMS=SECONDS...] [--keep FOLDER]
                               [--no-file-digest]

Reported per size and kind: items per second of the job (from the start of
qpcmd to its last log line; the 5-second pause after it is not work), of
the readers alone and of Python, the ratios (job / Python and readers /
Python, in items per second), the job's CPU seconds, its cost per item in
milliseconds and its peak memory (maximum resident set), Python's peak
memory, the records digest of the readers, which stays the same from
build to build as long as the readers' output does, and the content digest
of the first round's Transport File without its key
(bench/transport_file_digest.py), which stays the same as long as the file
holds the same records (the calendars' UIDs carry the second they were
read; that second is left out).
Medians of the
repetitions; Python runs --python-repeat times (default: as --repeat) and
its best pass counts.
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "bench-transport"
PYTHON = "/usr/bin/python3"


def run(argv, env=None):
    """(wall seconds, peak KiB, exit code, start time, CPU seconds, standard output)."""
    started_at = time.time()
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    return (time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status), started_at,
            usage.ru_utime + usage.ru_stime, output.decode("utf-8", "replace"))


def write_store(store, corpus):
    """A Kerio store with one contacts and one calendar folder, one message each."""
    for name, status, message in (("Contacts", b"WIPF.Contact", "contacts.eml"),
                                  ("Calendar", b"WIPF.Appointment", "calendar.eml")):
        folder = os.path.join(store, name)
        os.makedirs(os.path.join(folder, "#msgs"), exist_ok=True)
        with open(os.path.join(folder, "status.fld"), "wb") as out:
            out.write(status + b"\0\0")
        shutil.copyfile(os.path.join(corpus, message), os.path.join(folder, "#msgs", "00000001.eml"))


def write_job(path, kind, store, trf):
    migrating, source, target = ("0 1 0 0", "ABFrom", "ABTo") if kind == "vcard" else ("0 0 1 0", "CalFrom",
                                                                                       "CalTo")

    def side(section, tag, database, password):
        return "[%s]\n%s\n%s\nbench\n%s\n\n0\n" % (section, tag, database, password)

    with open(path, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n%s\n" % migrating)
        out.write(side("EmailFrom", "EMLK", store, "") + side("EmailTo", "TF", trf, PASSWORD))
        out.write(side(source, "EMLK", store, "") + side(target, "TF", trf, PASSWORD))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")


def log_seconds(log, started_at):
    with open(log, encoding="utf-8-sig", errors="replace") as handle:
        last = [line for line in handle if line.strip()][-1]
    stamp = datetime.datetime.strptime(last[:23], "%m/%d/%Y %H:%M:%S:%f").replace(tzinfo=datetime.timezone.utc)
    return stamp.timestamp() - started_at


def file_digest(trf, kind):
    """The key-free content digest of the job's Transport File
    (bench/transport_file_digest.py): what the file holds, which stays the
    same as long as the records do (the bytes of the zlib streams, and so
    the layout, follow the compressor; a calendar's UIDs carry the second
    they were read, which the content digest leaves out)."""
    checked = subprocess.run([PYTHON, os.path.join(HERE, "transport_file_digest.py"), trf], input=PASSWORD.encode(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if checked.returncode != 0:
        sys.exit("card_calendar_job: %s" % checked.stderr.decode("utf-8", "replace").strip())
    return "content:" + checked.stdout.decode().split()[3]


def run_job(bin_folder, scratch, kind, store, number, digest=False):
    """One qpcmd job: (seconds to its last log line, peak KiB, CPU seconds, the file's digest or "-")."""
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    job = os.path.join(scratch, "job%d.qpd" % number)
    write_job(job, kind, store, os.path.join(scratch, "out.trf"))
    env = dict(os.environ, QP_DATA_DIR=os.path.join(scratch, "data"), TZ="UTC0")
    work = os.path.join(scratch, "work") + "/"
    os.makedirs(work)
    wall, peak, _, started_at, cpu, _ = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", str(number),
                                             "/D", work], env=env)
    logs = glob.glob(os.path.join(scratch, "job%d" % number, "qplog-%d.*" % number))
    if not logs:
        sys.exit("card_calendar_job: the %s job left no log in %s" % (kind, scratch))
    seconds = log_seconds(logs[0], started_at)
    if not 0 < seconds <= wall:
        sys.exit("card_calendar_job: log time %.3f s does not fit the run of %.3f s" % (seconds, wall))
    return seconds, peak, cpu, file_digest(os.path.join(scratch, "out.trf"), kind) if digest else "-"


def reader_pass(program, kind, path, passes):
    """The readers alone: (best seconds, items, digest)."""
    _, _, code, _, _, output = run([program, kind, path, str(passes)])
    lines = output.split()
    if code != 0 or len(lines) < 3:
        sys.exit("card_calendar_job: %s failed on %s" % (program, path))
    return float(lines[0]), int(lines[1]), lines[2]


def python_pass(kind, path, passes):
    """Python's reader: (best seconds, items, peak KiB)."""
    _, _, code, _, _, output = run([PYTHON, os.path.join(HERE, "python_card_calendar.py"), kind, str(passes), path])
    lines = output.split()
    if code != 0 or len(lines) < 3:
        sys.exit("card_calendar_job: Python's %s reader failed on %s" % (kind, path))
    return float(lines[0]), int(lines[1]), int(lines[2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 50000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--python-repeat", type=int)
    parser.add_argument("--seed", type=int, default=177)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--reader", help="the card_calendar_reader program (default: beside --bin)")
    parser.add_argument("--kinds", nargs="+", default=["vcard", "ical"])
    parser.add_argument("--python-seconds", nargs="+", default=[], metavar="KIND:ITEMS=SECONDS",
                        help="Python's seconds of an earlier run (the same corpus) instead of running it again")
    parser.add_argument("--no-file-digest", action="store_true",
                        help="leave out the Transport File's digest (it takes a minute or two at 50,000 items)")
    parser.add_argument("--keep", help="folder for the corpora and runs (kept); default: a temporary one")
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    reader = args.reader or os.path.join(bin_folder, "..", "bench", "card_calendar_reader")
    for path in (os.path.join(bin_folder, "qpcmd"), os.path.join(bin_folder, "qppop.so"),
                 os.path.join(bin_folder, "qptrf.so"), reader):
        if not os.path.exists(path):
            sys.exit("card_calendar_job: %s is missing; build with -DQP_BENCH=ON (see docs/benchmarks.md)" % path)
    python_repeat = args.python_repeat or args.repeat
    base = args.keep or tempfile.mkdtemp(prefix="qp-cardcal-")
    os.makedirs(base, exist_ok=True)
    print("programs: %s, %s" % (bin_folder, os.path.abspath(reader)))
    print("%-7s %-5s %-6s %9s %9s %8s %9s %9s %9s %7s %7s %9s %9s %8s %s" % (
        "items", "kind", "round", "job s", "job CPU", "ms/item", "job/s", "reader/s", "python/s", "job/py",
        "rdr/py", "job MiB", "py MiB", "load", "records digest, file digest"))
    try:
        for count in args.items:
            corpus = os.path.join(base, "corpus-%d" % count)
            if not os.path.isdir(corpus):
                subprocess.run([PYTHON, os.path.join(HERE, "make_card_calendar_corpus.py"), "--items", str(count),
                                "--seed", str(args.seed), corpus], check=True)
            store = os.path.join(base, "store-%d" % count) + "/"
            if not os.path.isdir(store):
                write_store(store, corpus)
            for kind in args.kinds:
                text = os.path.join(corpus, "contacts.vcf" if kind == "vcard" else "calendar.ics")
                given = [entry.split("=", 1)[1] for entry in args.python_seconds
                         if entry.split("=", 1)[0] == "%s:%d" % (kind, count)]
                if given:
                    py_seconds, py_items, py_kib = float(given[0]), count, 0
                else:
                    py_seconds, py_items, py_kib = python_pass(kind, text, python_repeat)
                rounds = []
                for index in range(args.repeat):
                    load = os.getloadavg()[0]
                    job_seconds, job_kib, job_cpu, trf_digest = run_job(bin_folder, os.path.join(base, "run"), kind,
                                                                        store, index + 1,
                                                                        digest=index == 0 and not args.no_file_digest)
                    reader_seconds, items, digest = reader_pass(reader, kind, text, 1)
                    if items != count or py_items != count:
                        print("  warning: the readers read %d items, Python %d, of %d" % (items, py_items, count))
                    r = {"job": job_seconds, "cpu": job_cpu, "kib": job_kib, "reader": reader_seconds,
                         "load": load, "digest": digest, "file": trf_digest}
                    rounds.append(r)
                    print("%-7d %-5s %-6d %9.3f %9.3f %8.3f %9.0f %9.0f %9.0f %7.1f %7.1f %9.1f %9.1f %8.1f %s" % (
                        count, kind, index + 1, job_seconds, job_cpu, job_seconds / count * 1000, count / job_seconds,
                        count / reader_seconds, count / py_seconds, py_seconds / job_seconds,
                        py_seconds / reader_seconds, job_kib / 1024, py_kib / 1024, load, digest + " " + trf_digest),
                        flush=True)
                med = lambda key: statistics.median(r[key] for r in rounds)
                digests = ",".join(sorted(set(r["digest"] for r in rounds))) + " " + rounds[0]["file"]
                print("%-7d %-5s median %9.3f %9.3f %8.3f %9.0f %9.0f %9.0f %7.1f %7.1f %9.1f %9.1f %8.1f %s" % (
                    count, kind, med("job"), med("cpu"), med("job") / count * 1000, count / med("job"),
                    count / med("reader"), count / py_seconds, py_seconds / med("job"), py_seconds / med("reader"),
                    med("kib") / 1024, py_kib / 1024, med("load"), digests), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
