#!/usr/bin/python3
"""Writing contacts and distribution lists over EWS, against exchangelib:
a generated address book (a vCard file: a tenth of the items are lists of
50 members, the rest contacts with names, two addresses, a postal address,
three phones, a birthday and a company) is read once from the fake EWS
server (tests/servers/fake_ews.py, over TLS with a CA made for the run,
every request checked against Exchange's schema) into a Transport File,
which a qpcmd job from TF to EWSS then writes into an empty fake server
through the contact writer (one CreateItem per item); into another empty
fake server Debian's python3-exchangelib creates the same contacts and
lists from the vCards in its CreateItem batches
(bench/python_ews_contact_create.py). Both sides run in every repetition,
in alternating order, each into an empty mailbox.

    bench/ews_contact_writer.py [--items 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per size and side: the median wall seconds (qpcmd to its last log
line), items per second, milliseconds per item, the requests the server
received per item, the client's peak resident memory and its CPU seconds,
and the ratio of qpcmd's time per item to exchangelib's. The server's own
time is in both sides' figures. It is a measurement, not a test: it stays
out of CI, and needs the shared fixtures (the server's schema).
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import (USER, USER_PASSWORD, alternate, archive, empty_server, ews_logon, job_file,  # noqa: E402
                       make_ca, measured_job, peer_side, prepared_folder, print_header, print_rounds, stored_elements,
                       trf_logon)
from whole_job import log_seconds  # noqa: E402

OWN_CARD = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Own\r\nN:Own;;;;\r\nEND:VCARD\r\n"


def make_address_book(folder, count):
    """`count` items into folder/Contacts/book.vcf: every tenth a list of 50
    members, the rest contacts."""
    os.makedirs(os.path.join(folder, "Contacts"))
    with open(os.path.join(folder, "Contacts", "book.vcf"), "w", encoding="utf-8") as out:
        for n in range(count):
            if n % 10 == 9:
                out.write("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:List %d\r\n" % n)
                for m in range(50):
                    out.write("MEMBER;CN=Member %d-%d:mailto:m%d.%d@example.org\r\n" % (n, m, n, m))
                out.write("END:VCARD\r\n")
                continue
            out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %d\r\nN:Last%d;First%d;M;;\r\n"
                      "EMAIL:p%d@example.org\r\nEMAIL;X-SLOT=2:p%d@example.net\r\n"
                      "ADR;TYPE=WORK:;;%d Main St;Springfield;IL;62701;USA\r\nTEL;TYPE=CELL:+1 555 %04d\r\n"
                      "TEL;TYPE=WORK:+1 556 %04d\r\nTEL;TYPE=FAX;TYPE=HOME:+1 557 %04d\r\nORG:Company %d\r\n"
                      "TITLE:Engineer\r\nBDAY:1980-04-07\r\nEND:VCARD\r\n"
                      % (n, n, n, n, n, n, n % 10000, n % 10000, n % 10000, n % 97))


def stored_items(server):
    """The Contact and DistributionList elements of the CreateItem requests
    that passed the schema, from the server's log."""
    return stored_elements(server, "<t:Contact>") + stored_elements(server, "<t:DistributionList>")


def empty_book(scratch, ca):
    return empty_server(scratch, ca, "Contacts", "own.vcf", OWN_CARD)


def qpcmd_side(bin_folder, scratch, trf, ca):
    server = empty_book(scratch, ca)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        job = job_file(folder, "", trf_logon(trf), ews_logon(server), "contacts")
        log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "ews_contact_writer")
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu, "items": stored_items(server),
                "requests": server.requests()}
    finally:
        server.stop()


def python_side(scratch, seed, ca):
    server = empty_book(scratch, ca)
    try:
        out = os.path.join(scratch, "python.out")
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_contact_create.py"), "--url",
                "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user",
                USER, "--password", USER_PASSWORD, "--file", os.path.join(seed, "Contacts", "book.vcf"), "--out", out]
        return peer_side(server, argv, out, "ews_contact_writer")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-ews-contact-writer-bench-")
    try:
        ca = make_ca(scratch)
        print_header("items")
        for count in args.items:
            seed = os.path.join(scratch, "book-%d" % count)
            make_address_book(seed, count)
            trf = archive(bin_folder, scratch, seed, ca, "contacts", "ews_contact_writer")
            rounds = alternate([("qpcmd", lambda: qpcmd_side(bin_folder, scratch, trf, ca)),
                                ("exchangelib", lambda: python_side(scratch, seed, ca))], args.repeat)
            print_rounds(count, rounds)
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
