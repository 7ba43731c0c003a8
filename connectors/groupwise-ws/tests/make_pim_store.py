#!/usr/bin/python3
"""Writes a Kerio user store (read by qppop under the tag EMLK) from a
folder of card and calendar files, for the jobs that write contacts,
calendar entries and tasks into the fake GroupWise server.

    make_pim_store.py STORE SOURCES

SOURCES holds contacts/<book>/*.vcf, calendar/<name>/*.ics and
tasks/<name>/*.ics; each file becomes one message of the store's folder
<book> (a contacts folder), <name> (a calendar folder) or <name> (a task
folder), in the order of the file names. The messages are made as
connectors/qppop/tests/make_kerio_store.py makes its own.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "qppop", "tests"))

import make_kerio_store  # noqa: E402

KINDS = (("contacts", "WIPF.Contact", None), ("calendar", "WIPF.Appointment", b"vevent"),
         ("tasks", "WIPF.Task", b"vtodo"))


def main(store, sources):
    number = 0x100
    for kind, status, component in KINDS:
        top = os.path.join(sources, kind)
        if not os.path.isdir(top):
            continue
        for name in sorted(os.listdir(top)):
            messages = []
            for file_name in sorted(os.listdir(os.path.join(top, name))):
                with open(os.path.join(top, name, file_name), "rb") as source:
                    data = source.read()
                if component is None:
                    text = make_kerio_store.VCARD_HEAD.encode() + data
                else:
                    text = make_kerio_store.calendar_message(data, 0, b"", component)
                messages.append(("%08x.eml" % number, text))
                number += 1
            make_kerio_store.folder(store, name, status, messages)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
