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

Reported per mailbox size and side: the median wall seconds (qpcmd to its
last log line: the runner's pause after the job is not counted), items per
second, milliseconds per item, the requests the server received per item,
the client's peak resident memory (GNU time's, as bench/pst_job.py takes
it) and its CPU seconds, and the ratio of
qpcmd's time per item to exchangelib's. The server's own time is in both
sides' figures. It is a measurement, not a test: it stays out of CI, and
needs the shared fixtures (the server's schema).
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
from ews_bench import (USER, USER_PASSWORD, WORKMAIL, FakeEws, alternate, ews_logon, job_file,  # noqa: E402
                       make_ca, measured_job, peer_side, prepared_folder, print_header, print_rounds, trf_logon,
                       workmail_logon)
from whole_job import log_count, log_seconds  # noqa: E402


def qpcmd_side(bin_folder, scratch, server, batch, ca, workmail=False):
    folder = prepared_folder(scratch, "qpcmd", ca)
    source, switches = (workmail_logon(server), "") if workmail else (ews_logon(server), " /D252 %d" % batch)
    job = job_file(folder, switches, source, trf_logon(os.path.join(folder, "mailbox.trf")))
    before = server.requests()
    log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "ews_mail_job")
    items = log_count(log, "Messages:")
    return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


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
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-ews-bench-")
    try:
        ca = make_ca(scratch)
        print_header("messages")
        for count in args.messages:
            seed = os.path.join(scratch, "mailbox-%d" % count)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                            "--seed", str(args.seed), seed], check=True, stdout=subprocess.DEVNULL)
            server = FakeEws(scratch, seed, ca, WORKMAIL if args.workmail else ())
            try:
                rounds = alternate(
                    [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, args.batch, ca, args.workmail)),
                     ("exchangelib", lambda: python_side(scratch, server, ca, args.workmail))], args.repeat)
            finally:
                server.stop()
            print_rounds(count, rounds)
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
