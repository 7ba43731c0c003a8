#!/usr/bin/python3
"""Writing contacts and distribution lists to Amazon WorkMail, against
exchangelib: the generated address book of bench/ews_contact_writer.py (a
vCard file: a tenth of the items lists of 50 members, the rest contacts)
is read once from the fake EWS server into a Transport File, which a
qpcmd job from TF to EWSAMZ writes into an empty fake server in its
WorkMail mode (tests/servers/fake_ews.py --workmail, over TLS with a CA
made for the run, every request checked against Exchange's schema)
through the WorkMail contact writer (one CreateItem per item); into
another empty WorkMail fake Debian's python3-exchangelib creates the same
contacts and lists from the vCards in its CreateItem batches
(bench/python_ews_contact_create.py --basic). Both sides run in every
repetition, in alternating order, each into an empty mailbox.

    bench/amz_contact_writer.py [--items 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per size and side: the median wall seconds (qpcmd to its last log
line), items per second, milliseconds per item, the requests the server
received per item, the client's peak resident memory and its CPU seconds,
and the ratio of qpcmd's time per item to exchangelib's; figures flat
between the sizes show a writer whose cost per item does not grow. The
server's own time is in both sides' figures. It is a measurement, not a
test: it stays out of CI, and needs the shared fixtures (the server's
schema).
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from amz_mail_writer import WORKMAIL, workmail_logon  # noqa: E402
from ews_bench import (USER, USER_PASSWORD, alternate, archive, empty_server, job_file, make_ca,  # noqa: E402
                       measured_job, peer_side, prepared_folder, print_header, print_rounds, trf_logon)
from ews_contact_writer import OWN_CARD, make_address_book, stored_items  # noqa: E402
from whole_job import log_seconds  # noqa: E402


def empty_book(scratch, ca):
    return empty_server(scratch, ca, "Contacts", "own.vcf", OWN_CARD, extra=WORKMAIL)


def qpcmd_side(bin_folder, scratch, trf, ca):
    server = empty_book(scratch, ca)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        job = job_file(folder, "", trf_logon(trf), workmail_logon(server), "contacts")
        log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "amz_contact_writer")
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu, "items": stored_items(server),
                "requests": server.requests()}
    finally:
        server.stop()


def python_side(scratch, seed, ca):
    server = empty_book(scratch, ca)
    try:
        out = os.path.join(scratch, "python.out")
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_contact_create.py"), "--basic", "--url",
                "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user",
                USER, "--password", USER_PASSWORD, "--file", os.path.join(seed, "Contacts", "book.vcf"), "--out", out]
        return peer_side(server, argv, out, "amz_contact_writer")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-amz-contact-writer-bench-")
    try:
        ca = make_ca(scratch)
        print_header("items")
        for count in args.items:
            seed = os.path.join(scratch, "book-%d" % count)
            make_address_book(seed, count)
            trf = archive(bin_folder, scratch, seed, ca, "contacts", "amz_contact_writer")
            rounds = alternate([("qpcmd", lambda: qpcmd_side(bin_folder, scratch, trf, ca)),
                                ("exchangelib", lambda: python_side(scratch, seed, ca))], args.repeat)
            print_rounds(count, rounds)
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
