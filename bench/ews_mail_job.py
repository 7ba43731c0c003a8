#!/usr/bin/python3
"""Reading a mailbox over EWS, against exchangelib: a generated mailbox
(bench/make_mail_corpus.py) is served by the fake EWS server
(tests/servers/fake_ews.py, over TLS with a CA made for the run, every
request checked against Exchange's schema) and read whole by a qpcmd job
from EWSS to a Transport File with GetItem batches of /D252, and, against
the same server, by Debian's python3-exchangelib fetching every item's MIME
content (bench/python_ews_fetch.py). Both sides run in every repetition, in
alternating order, so a busy machine slows both alike. With --workmail the
server runs in its Amazon WorkMail mode and the job reads from EWSAMZ (the
WorkMail mail reader: one GetItem per item, /D252 does not apply), and
exchangelib logs on with Basic authentication.

    bench/ews_mail_job.py [--messages 1000 10000] [--batch 50] [--repeat 3] [--bin FOLDER] [--workmail]
                          [--job-roots DIR...]

Reported per mailbox size and side: the median wall seconds (qpcmd to its
last log line: the runner's pause after the job is not counted), items per
second, milliseconds per item, the requests the server received per item,
the client's peak resident memory (GNU time's, as bench/pst_job.py takes
it) and its CPU seconds, and the ratio of
qpcmd's time per item to exchangelib's. The server's own time is in both
sides' figures. It is a measurement, not a test: it stays out of CI, and
needs the shared fixtures (the server's schema).

With --job-roots (e.g. /tmp /dev/shm: ext4 and tmpfs here) the qpcmd side
runs once per folder named, its job folder (work files, log, Transport
File) made there, each run a side of its own ("qpcmd@/dev/shm"), and a
last table gives each side's CPU per item split into user and system
time: the work files the reader makes and removes for every item cost
system time that depends on the file system.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import (USER, USER_PASSWORD, WORKMAIL, FakeEws, alternate, ews_logon, job_file,  # noqa: E402
                       make_ca, measured_job, peer_side, prepared_folder, print_header, print_rounds, trf_logon,
                       workmail_logon)
from whole_job import log_count, log_seconds  # noqa: E402


def user_and_system(job):
    """The user and system CPU seconds of the job's last run, as GNU time
    (which measured_job runs it under) printed them to the job's
    "cpu.txt"."""
    words = open(os.path.join(os.path.dirname(job), "cpu.txt")).read().split()
    return float(words[-2]), float(words[-1])


def qpcmd_side(bin_folder, scratch, server, batch, ca, workmail=False):
    folder = prepared_folder(scratch, "qpcmd", ca)
    source, switches = (workmail_logon(server), "") if workmail else (ews_logon(server), " /D252 %d" % batch)
    job = job_file(folder, switches, source, trf_logon(os.path.join(folder, "mailbox.trf")))
    before = server.requests()
    # The CPU split comes from a second GNU time around qpcmd alone; its
    # own cost is a fork and a wait.
    timed = os.path.join(folder, "qpcmd-timed")
    with open(timed, "w") as out:
        out.write('#!/bin/sh\nexec /usr/bin/time -q -f "%%U %%S" -o %s %s "$@"\n'
                  % (os.path.join(folder, "cpu.txt"), os.path.join(bin_folder, "qpcmd")))
    os.chmod(timed, 0o755)
    os.symlink(timed, os.path.join(folder, "qpcmd"))
    log, peak, started_at, cpu = measured_job(folder, folder, job, "ews_mail_job")
    user, system = user_and_system(job)
    items = log_count(log, "Messages:")
    return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu, "user": user, "system": system,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


def print_cpu_split(count, rounds):
    """Each qpcmd side's median CPU per item, user and system, and with
    several qpcmd sides the ratio of each one's time per item to
    exchangelib's."""
    peer = rounds["exchangelib"]
    peer_per_item = statistics.median(f["seconds"] for f in peer) / max(peer[0]["items"], 1)
    for name, figures in rounds.items():
        if "user" not in figures[0]:
            continue
        items = max(figures[0]["items"], 1)
        user = statistics.median(f["user"] for f in figures) * 1000 / items
        system = statistics.median(f["system"] for f in figures) * 1000 / items
        ratio = statistics.median(f["seconds"] for f in figures) / items / peer_per_item
        print("%-8d %-24s cpu ms/item %6.3f = user %6.3f + system %6.3f; time per item / exchangelib's %.2f" % (
            count, name, user + system, user, system, ratio))


def python_side(scratch, server, ca, workmail=False):
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_fetch.py"), "--url",
            "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user", USER,
            "--password", USER_PASSWORD, "--out", out] + (["--basic"] if workmail else [])
    return peer_side(server, argv, out, "ews_mail_job")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--batch", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--seed", type=int, default=2102)
    parser.add_argument("--workmail", action="store_true")
    parser.add_argument("--job-roots", nargs="+", default=[])
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-ews-bench-")
    roots = [(root, tempfile.mkdtemp(prefix="qp-ews-bench-job-", dir=root)) for root in args.job_roots]
    try:
        ca = make_ca(scratch)
        print_header("messages")
        for count in args.messages:
            seed = os.path.join(scratch, "mailbox-%d" % count)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                            "--seed", str(args.seed), seed], check=True, stdout=subprocess.DEVNULL)
            server = FakeEws(scratch, seed, ca, WORKMAIL if args.workmail else ())
            try:
                qpcmd_sides = [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, args.batch, ca,
                                                              args.workmail))] if not roots else [
                    ("qpcmd@" + root, lambda where=where: qpcmd_side(bin_folder, where, server, args.batch, ca,
                                                                     args.workmail)) for root, where in roots]
                rounds = alternate(qpcmd_sides + [("exchangelib", lambda: python_side(scratch, server, ca,
                                                                                    args.workmail))], args.repeat)
            finally:
                server.stop()
            print_rounds(count, rounds)
            print_cpu_split(count, rounds)
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        for _, where in roots:
            shutil.rmtree(where, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
