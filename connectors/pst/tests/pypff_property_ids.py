#!/usr/bin/python3
"""Prints the property ids that pypff (libpff's Python binding, a
third-party PST reader) shows for every item of a PST or OST file, for the
PST/OST file library's tests to compare with its own walk.

Usage: pypff_property_ids.py FILE
Output: one line per item whose first record set pypff reads:
  IDENTIFIER PROPID PROPID ...   (decimal identifier, hexadecimal ids in
                                  the order pypff gives them)
Exits 2 when pypff is missing, 1 when it cannot open the file.
"""

import sys

from pypff_walk import open_store, walk


def main(path):
    f = open_store(path)
    if f is None:
        return 1
    seen = set()
    found = list(walk(f.get_root_folder()))
    for i in range(f.number_of_orphan_items):
        try:
            found.append(f.get_orphan_item(i))
        except (IOError, OSError):
            pass
    for item in found:
        try:
            ident = item.identifier
            if ident in seen or item.number_of_record_sets < 1:
                continue
            ids = ["%04x" % e.entry_type for e in item.get_record_set(0).entries]
        except (IOError, OSError):
            continue
        seen.add(ident)
        print(ident, *ids)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
