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

try:
    import pypff
except ImportError:
    sys.stderr.write("pypff is not installed (python3-pypff)\n")
    sys.exit(2)


def items(folder):
    """The folder, its messages and, depth first, its sub-folders."""
    yield folder
    for i in range(folder.number_of_sub_messages):
        try:
            yield folder.get_sub_message(i)
        except (IOError, OSError):
            continue
    for i in range(folder.number_of_sub_folders):
        try:
            sub = folder.get_sub_folder(i)
        except (IOError, OSError):
            continue
        yield from items(sub)


def main(path):
    f = pypff.file()
    try:
        f.open(path)
    except (IOError, OSError) as e:
        sys.stderr.write("%s: %s\n" % (path, e))
        return 1
    seen = set()
    found = list(items(f.get_root_folder()))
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
