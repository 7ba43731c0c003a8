#!/usr/bin/python3
"""Reading a calendar over EWS, against exchangelib: a generated calendar
(connectors/ews/tests/calendar_seed.py "bulk": a fifth of the entries are
weekly series with a deleted and a changed occurrence) is served by the
fake EWS server (tests/servers/fake_ews.py, over TLS with a CA made for the
run, every request checked against Exchange's schema) and read whole by a
qpcmd calendar job from EWSS to a Transport File, and, against the same
server, by Debian's python3-exchangelib fetching every entry with all its
properties and each series' changed occurrences as their own items
(bench/python_ews_calendar.py). Both sides run in every repetition, in
alternating order, so a busy machine slows both alike.

    bench/ews_calendar_job.py [--entries 1000 10000] [--repeat 3] [--bin FOLDER] [--d271]

Reported per calendar size and side: the median wall seconds (qpcmd to its
last log line), entries per second, milliseconds per entry, the requests
the server received per entry, the client's peak resident memory and its
CPU seconds, and the ratio of qpcmd's time per entry to exchangelib's.
With --d271 qpcmd fetches the changed occurrences too (/D271), as the
exchangelib side always does. The server's own time is in both sides'
figures. It is a measurement, not a test: it stays out of CI, and needs
the shared fixtures (the server's schema).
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
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_mail_job import SERVERS, USER, USER_PASSWORD, FakeEws  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import PASSWORD, log_count, log_seconds  # noqa: E402

SEED_SCRIPT = os.path.join(REPO, "connectors", "ews", "tests", "calendar_seed.py")


def qpcmd_side(bin_folder, scratch, server, ca, d271):
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "data"))
    os.makedirs(os.path.join(folder, "work"))
    with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
        out.write("QP_CA_FILE = %s\n" % os.path.join(ca, "ca.pem"))
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT%s\n[Migrating]\n0 0 1 0\n" % (" /D271" if d271 else ""))
        out.write("[CalFrom]\nEWSS\n127.0.0.1:%d\n%s\n%s\n\n0\n" % (server.port, USER, USER_PASSWORD))
        out.write("[CalTo]\nTF\n%s\nbench\n%s\n\n0\n" % (os.path.join(folder, "calendar.trf"), PASSWORD))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    before = server.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("ews_calendar_job: the qpcmd job left no log in %s" % folder)
    # "Calendar Folders: 1; Entries: 20: Attachments: 0"
    items = log_count(logs[0], "Entries:").split(":")[0].strip()
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


def python_side(scratch, server, ca):
    before = server.requests()
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_calendar.py"), "--url",
            "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user", USER,
            "--password", USER_PASSWORD, "--out", out]
    seconds, peak, code, _, cpu = run_measured(argv)
    text = open(out).read()
    if code != 0 or not text.startswith("items "):
        server.output.flush()
        sys.exit("ews_calendar_job: exchangelib failed:\n%s\nthe server said:\n%s" % (
            text[-1500:], open(server.output.name, errors="replace").read()[-1500:]))
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": int(text.split()[1]),
            "requests": server.requests() - before}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--entries", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--d271", action="store_true")
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-ews-calendar-bench-")
    try:
        ca = os.path.join(scratch, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "make_test_ca.py"), ca], check=True,
                       stdout=subprocess.DEVNULL)
        print("%-8s %-12s %8s %9s %8s %10s %10s %8s %8s" % ("entries", "side", "seconds", "items/s", "ms/item",
                                                              "req/item", "peak MiB", "cpu s", "items"))
        for count in args.entries:
            seed = os.path.join(scratch, "calendar-%d" % count)
            subprocess.run(["/usr/bin/python3", SEED_SCRIPT, seed, "bulk", str(count)], check=True,
                           stdout=subprocess.DEVNULL)
            server = FakeEws(scratch, seed, ca)
            rounds = {"qpcmd": [], "exchangelib": []}
            try:
                for repetition in range(args.repeat):
                    sides = [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, ca, args.d271)),
                             ("exchangelib", lambda: python_side(scratch, server, ca))]
                    for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                        rounds[name].append(side())
            finally:
                server.stop()
            per_item = {}
            for name, figures in rounds.items():
                seconds = statistics.median(f["seconds"] for f in figures)
                items = figures[0]["items"]
                per_item[name] = seconds / max(items, 1)
                print("%-8d %-12s %8.2f %9.1f %8.2f %10.3f %10.1f %8.2f %8d" % (
                    count, name, seconds, items / seconds, 1000 * per_item[name],
                    statistics.median(f["requests"] for f in figures) / max(items, 1),
                    statistics.median(f["kib"] for f in figures) / 1024,
                    statistics.median(f["cpu"] for f in figures), items))
            print("%-8d ratio qpcmd/exchangelib time per entry: %.2f" % (
                count, per_item["qpcmd"] / per_item["exchangelib"]))
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
