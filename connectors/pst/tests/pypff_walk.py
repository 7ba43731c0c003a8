"""What the pypff scripts of these tests share: loading pypff (libpff's
Python binding, a third-party PST reader), opening a PST or OST file, and
walking its folders depth first. An item pypff cannot read is passed over.
Exits 2 when pypff is missing.
"""

import sys

try:
    import pypff
except ImportError:
    sys.stderr.write("pypff is not installed (python3-pypff)\n")
    sys.exit(2)


def open_store(path):
    """The opened file, or None after a line on standard error."""
    f = pypff.file()
    try:
        f.open(path)
    except (IOError, OSError) as e:
        sys.stderr.write("%s: %s\n" % (path, e))
        return None
    return f


def walk(folder, with_folders=True, with_messages=True):
    """The folder (with_folders), its messages (with_messages) and, depth
    first, the same of its sub-folders."""
    if with_folders:
        yield folder
    if with_messages:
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
        yield from walk(sub, with_folders, with_messages)
