#!/usr/bin/python3
"""Prints the folder texts the PST connector must report for a PST or OST
file, derived from what pypff (libpff's Python binding, a third-party PST
reader) reads, by the connector's listing rules:
  - only normal folders (identifier type 0x02) are walked, from the root
    (level 0);
  - a folder is not listed when it is on level 1, its name is empty or
    begins with "{", or begins with a skip-listed prefix (without regard
    to case); its subfolders are walked all the same, their paths without
    its name;
  - the text is "PATH {QP:COUNT:FCLASS:CLASS}": the names from the first
    listed level down joined by "^", PR_CONTENT_COUNT (0x3602; 0 when
    missing) and the class of PR_CONTAINER_CLASS (0x3613) compared exactly:
    2 "IPF.Appointment", 1 "IPF.Contact", 3 "IPF.Task", else 0.
pypff does not give subfolders in hierarchy-table order, so callers compare
the lines as a multiset.

Usage: pypff_folder_texts.py FILE
Output: one line per listed folder, UTF-8.
Exits 2 when pypff is missing, 1 when it cannot open the file.
"""

import sys

from pypff_walk import open_store

NORMAL_FOLDER = 0x02
SKIP_PREFIXES = ("Search Root", "Freebusy Data", "IPM_", "~MAPISP", "Delegates", "Drizzle",
                 "MSNConCategoriesStream", "MSNConStream", "NON_IPM", "OtoNStream", "Root - Public", "EFORMS",
                 "Organization Forms", "Shared Data", "Conversation Action Settings", "News Feed",
                 "Quick Step Settings", "RSS Feeds")
CLASSES = {"IPF.Appointment": 2, "IPF.Contact": 1, "IPF.Task": 3}


def entries_of(folder):
    if folder.number_of_record_sets < 1:
        return {}
    return {e.entry_type: e for e in folder.get_record_set(0).entries}


def content_count(entries):
    e = entries.get(0x3602)
    if e is None or e.data is None or len(e.data) < 4:
        return 0
    return int.from_bytes(e.data[:4], "little", signed=True)


def container_class(entries):
    e = entries.get(0x3613)
    if e is None or e.data is None:
        return ""
    return (e.get_data_as_string() or "").rstrip("\0")


def listed(level, name):
    if level == 1 or not name or name.startswith("{"):
        return False
    return not any(name.lower().startswith(p.lower()) for p in SKIP_PREFIXES)


def texts(folder, level, path):
    name = folder.name or ""
    if listed(level, name):
        path = path + "^" + name if path else name
        entries = entries_of(folder)
        yield "%s {QP:%d:FCLASS:%d}" % (path, content_count(entries), CLASSES.get(container_class(entries), 0))
    for i in range(folder.number_of_sub_folders):
        try:
            sub = folder.get_sub_folder(i)
        except (IOError, OSError):
            continue
        if sub.identifier & 0x1F == NORMAL_FOLDER:
            yield from texts(sub, level + 1, path)


def main(path):
    f = open_store(path)
    if f is None:
        return 1
    out = sys.stdout.buffer
    for text in texts(f.get_root_folder(), 0, ""):
        out.write(text.encode("utf-8") + b"\n")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
