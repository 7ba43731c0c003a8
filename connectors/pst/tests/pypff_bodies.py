#!/usr/bin/python3
"""Writes the body properties of every message of a PST or OST file as
pypff (libpff's Python binding, a third-party PST reader) reads them, for
the tests of the compressed RTF decoder and of the RTF conversion.

Usage: pypff_bodies.py FILE OUT_FOLDER
For each message with a compressed RTF body (property 0x1009) it writes
  OUT_FOLDER/<identifier>.lzfu   the property's bytes as stored
  OUT_FOLDER/<identifier>.rtf    the RTF that libpff decompresses from them,
                                 without the NUL it appends
  OUT_FOLDER/<identifier>.txt    the plain-text body (0x1000), when there is
                                 one, as pypff gives it (UTF-8)
and prints one line per message written: its identifier.
Exits 2 when pypff is missing, 1 when it cannot open the file.
"""

import os
import sys

from pypff_walk import open_store, walk

COMPRESSED_RTF = 0x1009


def main(path, out):
    f = open_store(path)
    if f is None:
        return 1
    os.makedirs(out, exist_ok=True)
    for message in walk(f.get_root_folder(), with_folders=False):
        try:
            ident = message.identifier
            if message.number_of_record_sets < 1:
                continue
            entries = list(message.get_record_set(0).entries)
        except (IOError, OSError):
            continue
        rtf = [e for e in entries if e.entry_type == COMPRESSED_RTF]
        if not rtf or rtf[0].data is None:
            continue
        with open(os.path.join(out, "%d.lzfu" % ident), "wb") as w:
            w.write(rtf[0].data)
        try:
            rtf_text = message.rtf_body
            plain = message.plain_text_body
        except (IOError, OSError):
            continue
        if rtf_text:
            with open(os.path.join(out, "%d.rtf" % ident), "wb") as w:
                w.write(rtf_text[:-1] if rtf_text.endswith(b"\0") else rtf_text)
        if plain:
            with open(os.path.join(out, "%d.txt" % ident), "wb") as w:
                w.write(plain.rstrip(b"\0"))
        print(ident)
    f.close()
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
