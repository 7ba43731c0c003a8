#!/usr/bin/python3
"""Contact CSV files and a nickname cache read by the Outlook Express
connector (ABFrom "OE") into the recording writer ("CALDAV"), beside
Python:

- generated CSV files of N contacts (quoted fields, notes with line breaks
  and doubled quotes, every twentieth record a distribution list of three
  members), read by qpcmd, and by Python's csv module into one dict per
  record (bench/qpole_contacts_python.py);
- a nickname cache of N rows (connectors/qpole/tests/make_nk2.py --bulk),
  read by qpcmd, and by a plain Python reader of the same layout.

    bench/qpole_contacts.py [--items 1000 10000] [--nk2 1000] [--repeat 3] [--bin FOLDER] [--keep FOLDER]

The programs come from FOLDER (default: build/release/bin of this tree, a
release build with the test connectors, so that qpdav.so, the recording
writer, is there). Reported per kind and size: the contacts handed to the
writer (checked against what the file holds), the job's seconds (from the
start of qpcmd to its last log line), contacts per second, the cost per
contact in milliseconds (flat from 1,000 to 10,000 when the reader's cost
per contact does not grow), CPU seconds and peak resident memory; then
Python's contacts per second and the ratio (job / Python). Medians of the
repetitions. A measurement, not a test: it stays out of CI.
"""
import argparse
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
MAKE_NK2 = os.path.join(HERE, "..", "connectors", "qpole", "tests", "make_nk2.py")
LIST_EVERY = 20


def csv_file(count):
    lines = ['"First Name","Last Name","E-mail Address","Company","Business Phone","Notes","dlist","nickname",'
             '"Birthday"']
    for n in range(count):
        if n % LIST_EVERY == 0:
            members = '"a%d@example.org, ""Lee, Ann"" <ann%d@example.org>, Bob Roe <bob%d@example.org>"' % (n, n, n)
            lines.append(',,,,,"List %d",%s,"Team %d",' % (n, members, n))
        else:
            lines.append('"First%d","Last %d","person%d@example.org","Company, Inc. %d","+1 555 %04d",'
                         '"Met at ""the fair"" %d\r\nsecond line\r\nthird line",,,1970-03-%02d'
                         % (n, n, n, n % 97, n % 10000, n, 1 + n % 28))
    return ("\r\n".join(lines) + "\r\n").encode("latin-1"), count


def one_job(bin_folder, folder, number, source):
    out = os.path.join(folder, "out%d" % number) + "/"
    os.makedirs(out)
    job = os.path.join(folder, "job%d.qpd" % number)
    with open(job, "w") as handle:
        handle.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 1 0 0\n")
        handle.write("[ABFrom]\nOE\n%s\nbench\n\n\n0\n[ABTo]\nCALDAV\n%s\nbench\n\n\n0\n" % (source, out))
        handle.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), TZ="UTC0", HOME=os.path.join(folder, "home"))
    work = os.path.join(folder, "work%d" % number) + "/"
    os.makedirs(work)
    _, peak, _, started_at, cpu = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", str(number),
                                       "/D", work], env=env)
    logs = glob.glob(os.path.join(folder, "job%d" % number, "qplog-%d.*" % number))
    if not logs:
        sys.exit("qpole_contacts: job %d left no log in %s" % (number, folder))
    handed = 0
    recording = os.path.join(out, "recording.txt")
    if os.path.exists(recording):
        with open(recording, encoding="utf-8", errors="replace") as f:
            handed = sum(1 for line in f if line.startswith("Item: "))
    shutil.rmtree(out)
    shutil.rmtree(work)
    return log_seconds(logs[0], started_at), peak, cpu, handed


def python_side(kind, path):
    done = subprocess.run([PYTHON, os.path.join(HERE, "qpole_contacts_python.py"), kind, path],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("qpole_contacts_python.py failed: %s" % done.stderr)
    seconds, items = done.stdout.split()
    return float(seconds), int(items)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--nk2", type=int, nargs="+", default=[1000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "release", "bin"))
    parser.add_argument("--keep")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.bin, "qpdav.so")):
        sys.exit("qpole_contacts: %s has no qpdav.so (the recording writer); build the release preset "
                 "with -DQP_TESTS=ON for the targets qpcmd qp_qpole qp_test_connectors" % args.bin)
    print("%-5s %6s %7s %8s %9s %8s %7s %8s %10s %7s" % (
        "kind", "size", "items", "job s", "items/s", "ms/item", "cpu s", "peak MB", "python/s", "ratio"))
    number = 0
    for kind, sizes in (("csv", args.items), ("nk2", args.nk2)):
        for size in sizes:
            folder = args.keep or tempfile.mkdtemp(prefix="qp-contacts-bench-")
            os.makedirs(folder, exist_ok=True)
            if kind == "csv":
                source = os.path.join(folder, "contacts.csv")
                text, expected = csv_file(size)
                with open(source, "wb") as out:
                    out.write(text)
            else:
                source = os.path.join(folder, "cache.nk2")
                subprocess.run([PYTHON, MAKE_NK2, source, "--bulk", str(size)], check=True)
                expected = min(size, 1000)  # the reader keeps 1,000 rows of a cache
            runs = []
            for _ in range(args.repeat):
                number += 1
                runs.append(one_job(args.bin, folder, number, source))
            seconds = statistics.median(r[0] for r in runs)
            handed = runs[0][3]
            python = [python_side(kind, source) for _ in range(args.repeat)]
            python_seconds = statistics.median(p[0] for p in python)
            python_rate = python[0][1] / python_seconds if python_seconds > 0 else 0
            rate = handed / seconds if seconds > 0 else 0
            print("%-5s %6d %7d %8.2f %9.0f %8.3f %7.2f %8.1f %10.0f %7.2f" % (
                kind, size, handed, seconds, rate, 1000 * seconds / max(handed, 1),
                statistics.median(r[2] for r in runs), max(r[1] for r in runs) / 1024, python_rate,
                rate / python_rate if python_rate else 0))
            if handed != expected or python[0][1] != size:
                print("  (the writer got %d contacts, Python %d, the file holds %d)" % (handed, python[0][1], size))
            if not args.keep:
                shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
