#!/usr/bin/python3
"""Prints how many sub-folders and messages pypff (libpff's Python binding, a
third-party PST reader) counts in every folder of a PST or OST file, for the
PST/OST file library's table tests to compare with its own tables.

Usage: pypff_folder_counts.py FILE
Output: one line per folder pypff reaches from the root:
  IDENTIFIER SUB-FOLDERS MESSAGES   (decimal)
Exits 2 when pypff is missing, 1 when it cannot open the file.
"""

import sys

from pypff_walk import open_store, walk


def main(path):
    f = open_store(path)
    if f is None:
        return 1
    for folder in walk(f.get_root_folder(), with_messages=False):
        try:
            print(folder.identifier, folder.number_of_sub_folders, folder.number_of_sub_messages)
        except (IOError, OSError):
            continue
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
