#!/usr/bin/python3
"""A whole PST-to-message-files job against readpst: qpcmd reads a PST or OST
file ("OST") and writes each mail item as a message file ("EML"); readpst
(Debian's pst-utils) writes the same store with `readpst -e -o`. Each side
runs in every repetition, in alternating order, so a busy machine slows both
alike.

    bench/pst_job.py [--messages 400] [--store FILE...] [--repeat 3] [--bin FOLDER] [--keep FOLDER]

Stores: a generated Unicode PST (tests' pst_generator.py) of --messages
mail items, each with an attachment and an RTF-only body, beside a contacts
folder and a calendar folder (400 gives about 10 MB; the generator keeps a
table's row index in one heap page, which holds some 440 rows), plus every
--store given (for example the fixtures' SampleOstFile.ost). Reported per store and
side: the median seconds (qpcmd to its last log line, readpst to its exit),
items/s, MB/s of the store file, and the peak resident memory of the
program. It is a measurement, not a test: it stays out of CI.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_job import log_count, log_seconds, run, write_job  # noqa: E402

GENERATOR = os.path.join(HERE, "..", "connectors", "pst", "tests", "pst_generator.py")
ATTACHMENT = ("quarter,total\n" + "q,1234567890\n" * 1700).encode()  # about 23 KB
RTF = ("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 " + "Figures of the quarter, {\\b bold} and plain. " * 40 +
       "\\par}")


def store_description(messages):
    mail = []
    for i in range(messages):
        mail.append({"class": "IPM.Note", "subject": "Report %d" % i, "sender": "Ann Archer",
                     "sender_address": "ann@example.com", "delivery": 133500000000000000 + i * 600000000,
                     "flags": 1, "rtf": RTF,
                     "recipients": [{"name": "Bob Baker", "address": "bob@example.com", "type": 1}],
                     "attachments": [{"name": "figures-%d.csv" % i, "data": ATTACHMENT.hex()}]})
    address = "{00062004-0000-0000-C000-000000000046}"
    appointment = "{00062002-0000-0000-C000-000000000046}"
    contacts = [{"class": "IPM.Contact", "subject": "Contact %d" % i,
                 "props": [{"id": 0x3001, "type": 31, "text": "Contact %d" % i},
                           {"id": 0x3A06, "type": 31, "text": "Contact"}],
                 "named": [{"guid": address, "number": 0x8083, "type": 31, "text": "c%d@example.com" % i}]}
                for i in range(max(messages // 100, 1))]
    entries = [{"class": "IPM.Appointment", "subject": "Meeting %d" % i, "body": "Room 4",
                "named": [{"guid": appointment, "number": 0x820D, "type": 64,
                           "hex": (133500000000000000 + i * 36000000000).to_bytes(8, "little").hex()}]}
               for i in range(max(messages // 100, 1))]
    return {"folders": [{"name": "Top of Personal Folders", "folders": [
        {"name": "Inbox", "class": "IPF.Note", "messages": mail},
        {"name": "Contacts", "class": "IPF.Contact", "messages": contacts},
        {"name": "Calendar", "class": "IPF.Appointment", "messages": entries}]}]}


def generate(path, messages):
    # The recipe is built and piped to the generator by a child process: a
    # program started later inherits this process's peak resident set (Linux
    # keeps it across fork), which would then stand in the peak column.
    describe = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--recipe", str(messages)],
                                stdout=subprocess.PIPE)
    generator = subprocess.run([sys.executable, GENERATOR, path, path + ".manifest"], stdin=describe.stdout,
                               stdout=subprocess.DEVNULL)
    describe.stdout.close()
    if describe.wait() != 0 or generator.returncode != 0:
        sys.exit("pst_job: the store of %d messages could not be generated" % messages)


def count_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def run_qpcmd(bin_folder, folder, store):
    job = os.path.join(folder, "job1.qpd")
    out = os.path.join(folder, "eml")
    os.makedirs(out, exist_ok=True)
    write_job(job, "/LTEXT", ("OST", store), ("EML", out))
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), TZ="UTC0")
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, _, started_at, _ = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D", work],
                                       env=env)
    logs = [os.path.join(folder, "job1", name) for name in os.listdir(os.path.join(folder, "job1"))
            if name.startswith("qplog-1.")] if os.path.isdir(os.path.join(folder, "job1")) else []
    if not logs:
        sys.exit("pst_job: the qpcmd job left no log in %s" % folder)
    seconds = min(log_seconds(logs[0], started_at), wall)
    items = log_count(logs[0], "Messages:")
    return seconds, peak, int(items) if items.isdigit() else count_files(out)


def run_readpst(folder, store):
    out = os.path.join(folder, "readpst")
    os.makedirs(out, exist_ok=True)
    wall, peak, code, _, _ = run(["readpst", "-q", "-e", "-o", out, store])
    if code != 0:
        sys.exit("pst_job: readpst ended with %d on %s" % (code, store))
    return wall, peak, count_files(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=400)
    parser.add_argument("--store", nargs="*", default=[])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--keep", help="folder for the stores and runs (kept); default: a temporary one")
    parser.add_argument("--recipe", type=int, help=argparse.SUPPRESS)  # prints the generator's recipe only
    args = parser.parse_args()
    if args.recipe is not None:
        json.dump({"layout": "unicode", "store": store_description(args.recipe)}, sys.stdout)
        return
    bin_folder = os.path.abspath(args.bin)
    for name in ("qpcmd", "qpost.so", "qppop.so"):
        if not os.path.exists(os.path.join(bin_folder, name)):
            sys.exit("pst_job: %s is missing; build with -DQP_BENCH=ON (see docs/benchmarks.md)" % name)
    if shutil.which("readpst") is None:
        sys.exit("pst_job: readpst is missing (Debian's pst-utils)")
    base = args.keep or tempfile.mkdtemp(prefix="qp-pstjob-")
    os.makedirs(base, exist_ok=True)
    try:
        stores = [os.path.abspath(s) for s in args.store]
        if args.messages > 0:
            generated = os.path.join(base, "generated-%d.pst" % args.messages)
            if not os.path.exists(generated):
                generate(generated, args.messages)
            stores.insert(0, generated)
        print("%-28s %-8s %9s %9s %8s %9s %7s" % ("store", "side", "seconds", "items/s", "MB/s", "peak MiB", "items"))
        for store in stores:
            megabytes = os.path.getsize(store) / 1e6
            figures = {"qpcmd": [], "readpst": []}
            for index in range(args.repeat):
                sides = (("qpcmd", lambda f: run_qpcmd(bin_folder, f, store)), ("readpst", lambda f: run_readpst(f, store)))
                for name, side in (sides if index % 2 == 0 else sides[::-1]):
                    folder = os.path.join(base, "run")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    figures[name].append(side(folder))
            for name, runs in figures.items():
                seconds = statistics.median(r[0] for r in runs)
                items = runs[0][2]
                print("%-28s %-8s %9.3f %9.1f %8.2f %9.1f %7d" % (
                    os.path.basename(store)[:28], name, seconds, items / seconds, megabytes / seconds,
                    max(r[1] for r in runs) / 1024, items), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
