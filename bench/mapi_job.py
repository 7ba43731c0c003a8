#!/usr/bin/python3
"""A whole MAPI-to-message-files job beside QPOST and readpst on the same
PST: the PST is imported once into a store of the MAPI stand-in (`mapisim
import-pst`); qpcmd then reads that store ("OUTLOOK" on a mapisim profile)
and writes each mail item as a message file ("EML"), qpcmd reads the PST
itself ("OST") into message files, and readpst (Debian's pst-utils) writes
the PST with `readpst -e`. The three sides run in every repetition, in a
rotating order, so a busy machine slows them alike.

    bench/mapi_job.py [--messages 1000 10000] [--attachment-bytes N] [--repeat 3] [--bin FOLDER]
                      [--keep FOLDER]

Stores: for each --messages count a generated Unicode PST (the store of
bench/pst_job.py: mail with an attachment and an RTF body, beside a contacts
and a calendar folder), its mail split into folders of at most 400 items,
the generator's limit. Reported per store and side: the median seconds,
the median CPU seconds, items, CPU milliseconds per item, the peak resident
memory, for OUTLOOK the stand-in's MAPI calls per item (its call counts),
and the ratios of OUTLOOK's CPU per item to QPOST's and readpst's. Per-item
time and calls should stay flat between the sizes. It is a measurement,
not a test: it stays out of CI.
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
import pst_job  # noqa: E402
from whole_job import log_count, log_seconds  # noqa: E402

FOLDER_LIMIT = 400


def store_description(messages, attachment_bytes):
    """pst_job's store, its mail in folders of at most 400 items."""
    store = pst_job.store_description(messages, attachment_bytes)
    top = store["folders"][0]
    inbox = top["folders"][0]
    mail = inbox["messages"]
    inbox["messages"] = mail[:FOLDER_LIMIT]
    inbox["folders"] = [{"name": "Part %d" % (i // FOLDER_LIMIT), "class": "IPF.Note",
                         "messages": mail[i:i + FOLDER_LIMIT]} for i in range(FOLDER_LIMIT, len(mail), FOLDER_LIMIT)]
    return store


def generate(path, messages, attachment_bytes):
    describe = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--recipe", str(messages),
                                 "--attachment-bytes", str(attachment_bytes)], stdout=subprocess.PIPE)
    generator = subprocess.run([sys.executable, pst_job.GENERATOR, path, path + ".manifest"], stdin=describe.stdout,
                               stdout=subprocess.DEVNULL)
    describe.stdout.close()
    if os.path.exists(path + ".manifest"):
        os.remove(path + ".manifest")
    if describe.wait() != 0 or generator.returncode != 0:
        sys.exit("mapi_job: the store of %d messages could not be generated" % messages)


def import_store(bin_folder, data, pst):
    """The stand-in's store of `pst` under the profile "Bench" in `data`."""
    os.makedirs(data, exist_ok=True)
    store = os.path.join(data, "bench.mst")
    env = dict(os.environ, QP_DATA_DIR=data)
    if not os.path.exists(store):
        subprocess.run([os.path.join(bin_folder, "mapisim"), "import-pst", store, pst], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(bin_folder, "mapisim"), "profile", "add", "Bench", "--store", store],
                       check=True, env=env)
    return store


def run_outlook(bin_folder, folder, data):
    """One OUTLOOK job: (seconds, peak KiB, items, CPU seconds, MAPI calls)."""
    job = os.path.join(folder, "job1.qpd")
    out = os.path.join(folder, "eml")
    os.makedirs(out, exist_ok=True)
    # The profile alone, with no user: a user would name a server mailbox.
    with open(job, "w") as handle:
        handle.write("[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nOUTLOOK\nBench\n\n\n\n0\n"
                     "[EmailTo]\nEML\n%s/\nbench\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                     "[TranslationTable]\n" % out)
    trace = os.path.join(folder, "mapisim.trace")
    rules = os.path.join(folder, "mapisim.rules")
    with open(rules, "w") as handle:
        handle.write("trace %s\n" % trace)
    env = dict(os.environ, QP_DATA_DIR=data, TZ="UTC0", QP_MAPISIM_CONTROL=rules, HOME=os.path.join(folder, "home"))
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, _, started_at, cpu = pst_job.run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1",
                                                           "/D", work], env=env)
    logs = [os.path.join(folder, "job1", name) for name in os.listdir(os.path.join(folder, "job1"))
            if name.startswith("qplog-1.")] if os.path.isdir(os.path.join(folder, "job1")) else []
    if not logs:
        sys.exit("mapi_job: the qpcmd job left no log in %s" % folder)
    seconds = min(log_seconds(logs[0], started_at), wall)
    items = log_count(logs[0], "Messages:")
    calls = 0
    if os.path.exists(trace):
        with open(trace, encoding="utf-8", errors="replace") as handle:
            for line in handle:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "calls" and parts[2].isdigit():
                    calls += int(parts[2])
    return seconds, peak, int(items) if items.isdigit() else pst_job.count_files(out), cpu, calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="*", default=[1000, 10000])
    parser.add_argument("--attachment-bytes", type=int, default=len(pst_job.ATTACHMENT))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--keep", help="folder for the stores and runs (kept); default: a temporary one")
    parser.add_argument("--recipe", type=int, help=argparse.SUPPRESS)  # prints the generator's recipe only
    args = parser.parse_args()
    if args.recipe is not None:
        json.dump({"layout": "unicode", "store": store_description(args.recipe, args.attachment_bytes)}, sys.stdout)
        return
    bin_folder = os.path.abspath(args.bin)
    for name in ("qpcmd", "qpost.so", "qppop.so", "qpexh.so", "mapisim", "libmapisim.so"):
        if not os.path.exists(os.path.join(bin_folder, name)):
            sys.exit("mapi_job: %s is missing; build with -DQP_BENCH=ON (see docs/benchmarks.md)" % name)
    if shutil.which("readpst") is None:
        sys.exit("mapi_job: readpst is missing (Debian's pst-utils)")
    base = args.keep or tempfile.mkdtemp(prefix="qp-mapijob-")
    os.makedirs(base, exist_ok=True)
    try:
        print("%-24s %-8s %8s %8s %6s %8s %8s %10s %7s %7s" % ("store", "side", "seconds", "CPU s", "items", "ms/item",
                                                             "peak MiB", "calls/item", "x QPOST", "x rdpst"))
        for messages in args.messages:
            pst = os.path.join(base, "generated-%d-%d.pst" % (messages, args.attachment_bytes))
            if not os.path.exists(pst):
                generate(pst, messages, args.attachment_bytes)
            data = os.path.join(base, "data-%d" % messages)
            import_store(bin_folder, data, pst)
            sides = [("OUTLOOK", lambda f: run_outlook(bin_folder, f, data)),
                     ("QPOST", lambda f: pst_job.run_qpcmd(bin_folder, f, pst)[:4] + (0,)),
                     ("readpst", lambda f: pst_job.run_readpst(f, pst)[:4] + (0,))]
            figures = {name: [] for name, _ in sides}
            for index in range(args.repeat):
                for name, side in sides[index % 3:] + sides[:index % 3]:
                    folder = os.path.join(base, "run")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    figures[name].append(side(folder))
            per_item = {}
            for name, runs in figures.items():
                items = runs[0][2]
                cpu = statistics.median(r[3] for r in runs)
                per_item[name] = 1000 * cpu / items if items else float("nan")
            for name, runs in figures.items():
                items = runs[0][2]
                calls = statistics.median(r[4] for r in runs) / items if items and name == "OUTLOOK" else float("nan")
                ratios = (per_item["OUTLOOK"] / per_item["QPOST"], per_item["OUTLOOK"] / per_item["readpst"]) \
                    if name == "OUTLOOK" else (float("nan"), float("nan"))
                print("%-24s %-8s %8.3f %8.3f %6d %8.3f %8.1f %10.1f %7.2f %7.2f" % (
                    os.path.basename(pst)[:24], name, statistics.median(r[0] for r in runs),
                    statistics.median(r[3] for r in runs), items, per_item[name], max(r[1] for r in runs) / 1024,
                    calls, ratios[0], ratios[1]), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
