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
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import ews_logon, stored_elements  # noqa: E402
from ews_writer_bench import WriterBench, run  # noqa: E402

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


def contact_bench(name, target_logon, server_extra=(), peer_flags=()):
    """The contact writer benchmark against the target `target_logon`."""
    return WriterBench(name, "contacts", target_logon, "Contacts", "own.vcf", OWN_CARD, server_extra, stored_items,
                       "python_ews_contact_create.py", peer_flags,
                       lambda seed: ["--file", os.path.join(seed, "Contacts", "book.vcf")])


if __name__ == "__main__":
    sys.exit(run(contact_bench("ews_contact_writer", ews_logon), __doc__, "items", "item", "book", make_address_book))
