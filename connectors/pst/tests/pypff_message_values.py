#!/usr/bin/python3
"""Prints the values that pypff (libpff's Python binding, a third-party PST
reader) reads for a few properties of every message of a PST or OST file,
for the PST connector's property readers to compare with.

Usage: pypff_message_values.py FILE BODY_FOLDER
Output: one line per message whose first record set pypff reads:
  IDENTIFIER SUBJECT SENDER DELIVERY FLAGS
SUBJECT and SENDER are the texts of 0x0037 and 0x0C1A as UTF-8 in hex (the
subject without its prefix marker, as pypff's subject gives it), DELIVERY
the 8 bytes of 0x0E06 as a hexadecimal number, FLAGS 0x0E07 in decimal;
"-" for a property pypff does not find. The text of 0x1000 (the body) goes
to BODY_FOLDER/IDENTIFIER.body as UTF-8 (no file when pypff gives no text).
Exits 2 when pypff is missing, 1 when it cannot open the file.
"""

import os
import sys

from pypff_walk import open_store, walk


def text_hex(entry):
    if entry is None:
        return "-"
    return (entry.get_data_as_string() or "").encode("utf-8").hex() or "''"


def main(path, bodies):
    f = open_store(path)
    if f is None:
        return 1
    seen = set()
    for m in walk(f.get_root_folder(), with_folders=False):
        try:
            ident = m.identifier
            if ident in seen or m.number_of_record_sets < 1:
                continue
            entries = {e.entry_type: e for e in m.get_record_set(0).entries}
            subject = entries.get(0x0037)
            subject = "-" if subject is None else (m.subject or "").encode("utf-8").hex() or "''"
            sender = text_hex(entries.get(0x0C1A))
            delivery = entries.get(0x0E06)
            delivery = "-" if delivery is None else "%x" % int.from_bytes(delivery.data, "little")
            flags = entries.get(0x0E07)
            flags = "-" if flags is None else "%d" % (flags.get_data_as_integer() & 0xFFFFFFFF)
            body = entries.get(0x1000)
            body = None if body is None else body.get_data_as_string()
            if body is not None:
                with open(os.path.join(bodies, "%d.body" % ident), "wb") as out:
                    out.write(body.encode("utf-8"))
        except (IOError, OSError):
            continue
        seen.add(ident)
        print(ident, subject, sender, delivery, flags)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
