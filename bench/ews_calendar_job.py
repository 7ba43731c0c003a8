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
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import (USER, USER_PASSWORD, FakeEws, alternate, ews_logon, job_file, make_ca,  # noqa: E402
                       measured_job, peer_side, prepared_folder, print_header, print_rounds, trf_logon)
from whole_job import log_count, log_seconds  # noqa: E402

SEED_SCRIPT = os.path.join(REPO, "connectors", "ews", "tests", "calendar_seed.py")


def qpcmd_side(bin_folder, scratch, server, ca, d271):
    folder = prepared_folder(scratch, "qpcmd", ca)
    job = job_file(folder, " /D271" if d271 else "", ews_logon(server),
                   trf_logon(os.path.join(folder, "calendar.trf")), "calendar")
    before = server.requests()
    log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "ews_calendar_job")
    # "Calendar Folders: 1; Entries: 20: Attachments: 0"
    items = log_count(log, "Entries:").split(":")[0].strip()
    return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


def python_side(scratch, server, ca):
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_calendar.py"), "--url",
            "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user", USER,
            "--password", USER_PASSWORD, "--out", out]
    return peer_side(server, argv, out, "ews_calendar_job")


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
        ca = make_ca(scratch)
        print_header("entries")
        for count in args.entries:
            seed = os.path.join(scratch, "calendar-%d" % count)
            subprocess.run(["/usr/bin/python3", SEED_SCRIPT, seed, "bulk", str(count)], check=True,
                           stdout=subprocess.DEVNULL)
            server = FakeEws(scratch, seed, ca)
            try:
                rounds = alternate([("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, ca, args.d271)),
                                    ("exchangelib", lambda: python_side(scratch, server, ca))], args.repeat)
            finally:
                server.stop()
            print_rounds(count, rounds, "entry")
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
