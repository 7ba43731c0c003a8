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

try:
    import pypff
except ImportError:
    sys.stderr.write("pypff is not installed (python3-pypff)\n")
    sys.exit(2)


def folders(folder):
    """The folder and, depth first, its sub-folders."""
    yield folder
    for i in range(folder.number_of_sub_folders):
        try:
            sub = folder.get_sub_folder(i)
        except (IOError, OSError):
            continue
        yield from folders(sub)


def main(path):
    f = pypff.file()
    try:
        f.open(path)
    except (IOError, OSError) as e:
        sys.stderr.write("%s: %s\n" % (path, e))
        return 1
    for folder in folders(f.get_root_folder()):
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
