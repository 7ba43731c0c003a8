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
  - the root and the folders on level 1 that hold items (and are not
    skip-listed) are listed as the folder of the items kept in the top of
    the store: named by the store's display name (the first; a later one
    "STORE^NAME"), their subfolders' paths without it;
  - a folder named "Common Views", "Finder", "Shortcuts", "Views" or
    "Search Root" (case ignored) that holds no items is not listed;
  - a listed folder of class 0 whose items include contacts or lists
    (message class "IPM.Contact" or "IPM.DistList", alone or followed by
    ".") is listed a second time as a contacts folder (class 1) counting
    those items;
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


SYSTEM_FOLDERS = ("common views", "finder", "shortcuts", "views", "search root")


def skip_listed(name):
    return any(name.lower().startswith(p.lower()) for p in SKIP_PREFIXES)


def listed(level, name, count):
    if level == 1 or not name or name.startswith("{"):
        return False
    if count == 0 and name.lower() in SYSTEM_FOLDERS:
        return False
    return not skip_listed(name)


def message_class(message):
    for i in range(message.number_of_record_sets):
        for e in message.get_record_set(i).entries:
            if e.entry_type == 0x001A and e.data is not None:
                return (e.get_data_as_string() or "").rstrip("\0")
    return ""


def is_contact(cls):
    for kind in ("ipm.contact", "ipm.distlist"):
        if cls.lower() == kind or cls.lower().startswith(kind + "."):
            return True
    return False


def contact_items(folder):
    count = 0
    for i in range(folder.number_of_sub_messages):
        try:
            count += 1 if is_contact(message_class(folder.get_sub_message(i))) else 0
        except (IOError, OSError):
            continue
    return count


def texts(folder, level, path, top):
    name = folder.name or ""
    entries = entries_of(folder)
    count = content_count(entries)
    kind = CLASSES.get(container_class(entries), 0)
    text = None
    if level <= 1:
        if count > 0 and (level == 0 or not skip_listed(name)):
            text = top["name"] if not top["used"] or not name else top["name"] + "^" + name
            top["used"] = True
    elif listed(level, name, count):
        path = path + "^" + name if path else name
        text = path
    if text is not None:
        yield "%s {QP:%d:FCLASS:%d}" % (text, count, kind)
        contacts = contact_items(folder) if kind == 0 and count > 0 else 0
        if contacts:
            yield "%s {QP:%d:FCLASS:1}" % (text, contacts)
    for i in range(folder.number_of_sub_folders):
        try:
            sub = folder.get_sub_folder(i)
        except (IOError, OSError):
            continue
        if sub.identifier & 0x1F == NORMAL_FOLDER:
            yield from texts(sub, level + 1, path, top)


def store_name(f):
    try:
        store = f.get_message_store()
        for e in store.get_record_set(0).entries:
            if e.entry_type == 0x3001 and e.data is not None:
                return (e.get_data_as_string() or "").rstrip("\0") or "Top of Personal Folders"
    except (IOError, OSError, AttributeError):
        pass
    return "Top of Personal Folders"


def main(path):
    f = open_store(path)
    if f is None:
        return 1
    out = sys.stdout.buffer
    for text in texts(f.get_root_folder(), 0, "", {"name": store_name(f), "used": False}):
        out.write(text.encode("utf-8") + b"\n")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
