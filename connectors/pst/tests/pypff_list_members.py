#!/usr/bin/python3
"""Prints the members of every distribution list (class "IPM.DistList") of
a PST or OST file as pypff (libpff's Python binding, a third-party PST
reader) reads the raw value: the multi-valued binary whose items are
one-off entry identifiers ([MS-OXCDATA] 2.2.5.1), decoded here.

Usage: pypff_list_members.py FILE
Output: per list the line "list SUBJECT", then "member NAME <ADDRESS>" per
entry, texts as UTF-8.
Exits 2 when pypff is missing, 1 when it cannot open the file.
"""

import struct
import sys

from pypff_walk import open_store, walk

ONE_OFF_UID = bytes.fromhex("812b1fa4bea310199d6e00dd010f5402")
MULTI_BINARY = 0x1102


def items_of(data):
    count = struct.unpack_from("<I", data, 0)[0]
    offsets = list(struct.unpack_from("<%dI" % count, data, 4)) + [len(data)]
    return [data[offsets[i]:offsets[i + 1]] for i in range(count)]


def texts(entry):
    unicode = struct.unpack_from("<H", entry, 22)[0] & 0x8000
    rest = entry[24:]
    if unicode:
        parts, at = [], 0
        while len(parts) < 3:
            end = at
            while rest[end:end + 2] != b"\0\0":
                end += 2
            parts.append(rest[at:end].decode("utf-16-le"))
            at = end + 2
        return parts
    return [p.decode("cp1252") for p in rest.split(b"\0")[:3]]


def main(argv):
    store = open_store(argv[1])
    if store is None:
        return 1
    for message in walk(store.get_root_folder(), with_folders=False):
        entries = list(message.record_sets[0].entries) if message.number_of_record_sets else []
        values = {e.entry_type: e for e in entries}
        klass = values.get(0x001A)
        if klass is None or klass.data.decode("utf-16-le").rstrip("\0") != "IPM.DistList":
            continue
        subject = values[0x0037].data.decode("utf-16-le").rstrip("\0")
        if subject.startswith("\x01"):
            subject = subject[2:]  # the subject-prefix marker and its length
        print("list " + subject)
        for e in entries:
            if e.value_type != MULTI_BINARY or not e.data:
                continue
            members = items_of(e.data)
            if not all(m[4:20] == ONE_OFF_UID for m in members):
                continue
            for m in members:
                name, _type, address = texts(m)
                print("member %s <%s>" % (name, address))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
