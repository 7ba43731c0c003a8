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
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import WORKMAIL, workmail_logon  # noqa: E402
from ews_contact_writer import contact_bench, make_address_book  # noqa: E402
from ews_writer_bench import run  # noqa: E402

if __name__ == "__main__":
    sys.exit(run(contact_bench("amz_contact_writer", workmail_logon, WORKMAIL, ["--basic"]), __doc__, "items", "item",
                 "book", make_address_book))
