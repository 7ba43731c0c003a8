#!/usr/bin/python3
"""Writing a mailbox to Amazon WorkMail, against exchangelib: a generated
mailbox (bench/make_mail_corpus.py, a tree of .eml files) is written into
the fake EWS server in its WorkMail mode (tests/servers/fake_ews.py
--workmail, over TLS with a CA made for the run, every request checked
against Exchange's schema) by a qpcmd job from EML to EWSAMZ, once with
one message per CreateItem (/D251 1, the writer's default) and once with
bundles (/D251 25), and, into a fresh fake server, by Debian's
python3-exchangelib creating every message from its MIME content in its
CreateItem batches (bench/python_ews_create.py --basic). The sides run in
every repetition, in alternating order, each into an empty mailbox.

    bench/amz_mail_writer.py [--messages 1000 10000] [--bundles 1 25] [--repeat 3] [--bin FOLDER]

Reported per mailbox size and side: the median wall seconds (qpcmd to its
last log line), items per second, milliseconds per item, the requests the
server received per item, the client's peak resident memory (GNU time's)
and its CPU seconds, and the ratio of each qpcmd side's time per item to
exchangelib's. The server's own time is in every side's figures. It is a
measurement, not a test: it stays out of CI, and needs the shared fixtures
(the server's schema).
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
from ews_bench import (USER, USER_PASSWORD, WORKMAIL, alternate, empty_server, job_file, make_ca,  # noqa: E402
                       measured_job, peer_side, prepared_folder, print_header, print_rounds, stored_elements,
                       workmail_logon)
from whole_job import log_seconds  # noqa: E402



def qpcmd_side(bin_folder, scratch, corpus, bundle, ca):
    server = empty_server(scratch, ca, extra=WORKMAIL)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        job = job_file(folder, " /D251 %d" % bundle, "EML\n%s/\nbench\n\n\n0\n" % corpus, workmail_logon(server))
        log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "amz_mail_writer")
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu,
                "items": stored_elements(server, "<t:Message>"), "requests": server.requests()}
    finally:
        server.stop()


def python_side(scratch, corpus, ca):
    server = empty_server(scratch, ca, extra=WORKMAIL)
    try:
        out = os.path.join(scratch, "python.out")
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_create.py"), "--basic", "--url",
                "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user",
                USER, "--password", USER_PASSWORD, "--tree", corpus, "--out", out]
        return peer_side(server, argv, out, "amz_mail_writer")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--bundles", type=int, nargs="+", default=[1, 25])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--seed", type=int, default=2102)
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-amz-writer-bench-")
    try:
        ca = make_ca(scratch)
        print_header("messages")
        for count in args.messages:
            corpus = os.path.join(scratch, "mailbox-%d" % count)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                            "--seed", str(args.seed), corpus], check=True, stdout=subprocess.DEVNULL)
            for bundle in args.bundles:
                rounds = alternate([("qpcmd/D251 %d" % bundle,
                                     lambda bundle=bundle: qpcmd_side(bin_folder, scratch, corpus, bundle, ca)),
                                    ("exchangelib", lambda: python_side(scratch, corpus, ca))], args.repeat)
                print_rounds(count, rounds)
            shutil.rmtree(corpus, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
