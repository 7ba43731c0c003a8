#!/usr/bin/python3
"""A whole PST-to-message-files job against readpst: qpcmd reads a PST or OST
file ("OST") and writes each mail item as a message file ("EML"); readpst
(Debian's pst-utils) writes the same store with `readpst -e -o`. Each side
runs in every repetition, in alternating order, so a busy machine slows both
alike.

    bench/pst_job.py [--messages 400 20000] [--attachment-bytes N] [--fixtures 3] [--store FILE...]
                     [--repeat 3] [--bin FOLDER] [--before FOLDER] [--keep FOLDER] [--profile FOLDER]

Stores: for each --messages count a generated Unicode PST (tests'
pst_generator.py) of that many mail items, each with an attachment of
--attachment-bytes (default about 23 KB; a large count may want less) and
an RTF-only body, beside a contacts folder and a calendar folder of one item
per 100 mails; then the --fixtures largest staged stores of
../shared/fixtures/pst (when that folder is there); then every --store given.
Reported per store and side: the median seconds (qpcmd to its last log line,
readpst to its exit), the median CPU seconds (user + system, children
included), items, CPU milliseconds per item, the peak resident memory, and
for qpcmd a digest of its message files (paths and bytes), which a change
that must keep the output must leave as it was. The last column is qpcmd's
CPU per item over the side's. --before FOLDER runs the qpcmd of another
build as a third side ("before"), in the same rotation: a change and what
it changes are measured on the same machine load. --profile FOLDER runs qpcmd once more per store
under `perf record` and leaves FOLDER/<store>.perf.data and a report of its
top symbols beside it. It is a measurement, not a test: it stays out of CI.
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
from whole_job import log_count, log_seconds, run, tree_digest, write_job  # noqa: E402

GENERATOR = os.path.join(HERE, "..", "connectors", "pst", "tests", "pst_generator.py")
ATTACHMENT = ("quarter,total\n" + "q,1234567890\n" * 1700).encode()  # about 23 KB
RTF = ("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 " + "Figures of the quarter, {\\b bold} and plain. " * 40 +
       "\\par}")


def store_description(messages, attachment_bytes):
    attachment = (ATTACHMENT * (attachment_bytes // len(ATTACHMENT) + 1))[:attachment_bytes]
    mail = []
    for i in range(messages):
        mail.append({"class": "IPM.Note", "subject": "Report %d" % i, "sender": "Ann Archer",
                     "sender_address": "ann@example.com", "delivery": 133500000000000000 + i * 600000000,
                     "flags": 1, "rtf": RTF,
                     "recipients": [{"name": "Bob Baker", "address": "bob@example.com", "type": 1}],
                     "attachments": [{"name": "figures-%d.csv" % i, "data": attachment.hex()}]})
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


def generate(path, messages, attachment_bytes):
    # The recipe is built and piped to the generator by a child process: a
    # program started later inherits this process's peak resident set (Linux
    # keeps it across fork), which would then stand in the peak column.
    describe = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--recipe", str(messages),
                                 "--attachment-bytes", str(attachment_bytes)],
                                stdout=subprocess.PIPE)
    generator = subprocess.run([sys.executable, GENERATOR, path, path + ".manifest"], stdin=describe.stdout,
                               stdout=subprocess.DEVNULL)
    describe.stdout.close()
    if os.path.exists(path + ".manifest"):
        os.remove(path + ".manifest")  # the tests' expectations: some 30 KB an item, not needed here
    if describe.wait() != 0 or generator.returncode != 0:
        sys.exit("pst_job: the store of %d messages could not be generated" % messages)


def run_measured(argv, env=None):
    """run() through GNU time where it is installed: a program started from
    this script inherits the script's peak resident set (Linux keeps it
    across fork and exec), so the peak is taken as time sees it in the
    grandchild it forks from its own small image. (wall, peak KiB, exit
    code, start time, CPU seconds)."""
    if not os.path.exists("/usr/bin/time"):
        return run(argv, env=env)
    with tempfile.NamedTemporaryFile("r") as peak_file:
        wall, peak, code, started_at, cpu = run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak_file.name] + argv,
                                                env=env)
        text = peak_file.read().strip().splitlines()
        return wall, int(text[-1]) if text and text[-1].isdigit() else peak, code, started_at, cpu


def count_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def run_qpcmd(bin_folder, folder, store, wrapper=()):
    """One qpcmd job: (seconds, peak KiB, items, CPU seconds, digest of the message files)."""
    job = os.path.join(folder, "job1.qpd")
    out = os.path.join(folder, "eml")
    os.makedirs(out, exist_ok=True)
    write_job(job, "/LTEXT", ("OST", store), ("EML", out))
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), TZ="UTC0")
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, _, started_at, cpu = run_measured(list(wrapper) + [os.path.join(bin_folder, "qpcmd"), "/F", job,
                                                                   "/JOBNO", "1", "/D", work], env=env)
    logs = [os.path.join(folder, "job1", name) for name in os.listdir(os.path.join(folder, "job1"))
            if name.startswith("qplog-1.")] if os.path.isdir(os.path.join(folder, "job1")) else []
    if not logs:
        sys.exit("pst_job: the qpcmd job left no log in %s" % folder)
    seconds = min(log_seconds(logs[0], started_at), wall)
    items = log_count(logs[0], "Messages:")
    digest, files = tree_digest(out)
    return seconds, peak, int(items) if items.isdigit() else files, cpu, digest


def run_readpst(folder, store):
    out = os.path.join(folder, "readpst")
    os.makedirs(out, exist_ok=True)
    # -j 0: one process. By default readpst forks a child per item and
    # waits for it, which costs it some 40 ms of CPU per item on Linux.
    wall, peak, code, _, cpu = run_measured(["readpst", "-j", "0", "-q", "-e", "-o", out, store])
    if code != 0:
        sys.exit("pst_job: readpst ended with %d on %s" % (code, store))
    return wall, peak, count_files(out), cpu, ""


def largest_fixtures(count):
    folder = os.path.join(HERE, "..", "..", "shared", "fixtures", "pst")
    if count <= 0 or not os.path.isdir(folder):
        return []
    stores = [os.path.join(folder, name) for name in os.listdir(folder) if name.endswith((".pst", ".ost"))]
    return sorted(stores, key=lambda path: (-os.path.getsize(path), path))[:count]


def profile(bin_folder, base, store, into):
    """qpcmd once under perf record; the top of its flat report goes beside the data."""
    os.makedirs(into, exist_ok=True)
    name = os.path.basename(store)
    data = os.path.join(into, name + ".perf.data")
    folder = os.path.join(base, "run")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    run_qpcmd(bin_folder, folder, store, ("perf", "record", "-q", "-F", "2000", "-o", data, "--"))
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "dso,symbol",
                             "--percent-limit", "0.7"], capture_output=True, text=True).stdout
    with open(os.path.join(into, name + ".perf.txt"), "w") as handle:
        handle.write(report)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="*", default=[400])
    parser.add_argument("--attachment-bytes", type=int, default=len(ATTACHMENT))
    parser.add_argument("--fixtures", type=int, default=3, help="the largest staged stores to add")
    parser.add_argument("--store", nargs="*", default=[])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--keep", help="folder for the stores and runs (kept); default: a temporary one")
    parser.add_argument("--profile", help="folder for a perf profile of qpcmd per store")
    parser.add_argument("--before", help="the bin folder of another build, run as a third side (\"before\")")
    parser.add_argument("--recipe", type=int, help=argparse.SUPPRESS)  # prints the generator's recipe only
    args = parser.parse_args()
    if args.recipe is not None:
        json.dump({"layout": "unicode", "store": store_description(args.recipe, args.attachment_bytes)}, sys.stdout)
        return
    bin_folder = os.path.abspath(args.bin)
    before_folder = os.path.abspath(args.before) if args.before else None
    for folder in filter(None, (bin_folder, before_folder)):
        for name in ("qpcmd", "qpost.so", "qppop.so"):
            if not os.path.exists(os.path.join(folder, name)):
                sys.exit("pst_job: %s is missing in %s; build with -DQP_BENCH=ON (see docs/benchmarks.md)" %
                         (name, folder))
    if shutil.which("readpst") is None:
        sys.exit("pst_job: readpst is missing (Debian's pst-utils)")
    base = args.keep or tempfile.mkdtemp(prefix="qp-pstjob-")
    os.makedirs(base, exist_ok=True)
    try:
        stores = []
        for messages in args.messages:
            generated = os.path.join(base, "generated-%d-%d.pst" % (messages, args.attachment_bytes))
            if not os.path.exists(generated):
                generate(generated, messages, args.attachment_bytes)
            stores.append(generated)
        stores += largest_fixtures(args.fixtures) + [os.path.abspath(s) for s in args.store]
        print("%-28s %-8s %8s %8s %6s %8s %8s %16s %6s" % ("store", "side", "seconds", "CPU s", "items", "ms/item",
                                                         "peak MiB", "output digest", "CPU x"))
        for store in stores:
            sides = [("qpcmd", lambda f: run_qpcmd(bin_folder, f, store))]
            if before_folder:
                sides.append(("before", lambda f: run_qpcmd(before_folder, f, store)))
            sides.append(("readpst", lambda f: run_readpst(f, store)))
            figures = {name: [] for name, _ in sides}
            for index in range(args.repeat):
                # Each repetition starts one side later, so that every side
                # takes every place in the order.
                turn = index % len(sides)
                for name, side in sides[turn:] + sides[:turn]:
                    folder = os.path.join(base, "run")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    figures[name].append(side(folder))
            per_item = {}
            for name, runs in figures.items():
                seconds = statistics.median(r[0] for r in runs)
                cpu = statistics.median(r[3] for r in runs)
                items = runs[0][2]
                digests = sorted(set(r[4] for r in runs))
                per_item[name] = 1000 * cpu / items if items else float("nan")
                ratio = per_item["qpcmd"] / per_item[name] if name != "qpcmd" and items else float("nan")
                print("%-28s %-8s %8.3f %8.3f %6d %8.3f %8.1f %16s %6.2f" % (
                    os.path.basename(store)[:28], name, seconds, cpu, items, per_item[name],
                    max(r[1] for r in runs) / 1024, "/".join(digests) or "-", ratio), flush=True)
            if args.profile:
                profile(bin_folder, base, store, args.profile)
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
