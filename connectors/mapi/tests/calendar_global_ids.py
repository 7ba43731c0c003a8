#!/usr/bin/python3
"""Prints the identities of the calendar entries of a PST or OST file as a
third-party reader (libpff's Python binding) sees them: for each message of
every folder named FOLDER, its whole PidLidGlobalObjectId (PSETID_Meeting,
id 3) as lower-case hexadecimal, one per line, sorted.
The property's id in the file comes from the file's own name-to-id map
([MS-PST] 2.4.7), which this script reads itself.

    calendar_global_ids.py FILE [FOLDER]    (FOLDER defaults to Calendar)
"""
import struct
import sys
import uuid

import pypff

PSETID_MEETING = uuid.UUID("6ED8DA90-450B-101B-98DA-00AA003F1305").bytes_le
GLOBAL_OBJECT_ID = 0x0003
GUID_STREAM, ENTRY_STREAM = 0x0002, 0x0003


def entries(item):
    for rs in range(item.number_of_record_sets):
        record_set = item.get_record_set(rs)
        for e in range(record_set.number_of_entries):
            yield record_set.get_entry(e)


def global_object_id_tag(pff):
    streams = {}
    for entry in entries(pff.name_to_id_map):
        if entry.entry_type in (GUID_STREAM, ENTRY_STREAM):
            streams[entry.entry_type] = entry.data or b""
    guids = streams.get(GUID_STREAM, b"")
    table = streams.get(ENTRY_STREAM, b"")
    for at in range(0, len(table) - 7, 8):
        prop_id, guid_and_kind, index = struct.unpack_from("<IHH", table, at)
        if guid_and_kind & 1:  # a string name
            continue
        guid_index = guid_and_kind >> 1
        if guid_index < 3:
            continue
        start = (guid_index - 3) * 16
        if guids[start:start + 16] == PSETID_MEETING and prop_id == GLOBAL_OBJECT_ID:
            return 0x8000 + index
    return None


def walk(folder, name, found):
    if (folder.name or "") == name:
        found.append(folder)
    for i in range(folder.number_of_sub_folders):
        walk(folder.get_sub_folder(i), name, found)


def main():
    pff = pypff.file()
    pff.open(sys.argv[1])
    name = sys.argv[2] if len(sys.argv) > 2 else "Calendar"
    tag = global_object_id_tag(pff)
    folders = []
    walk(pff.get_root_folder(), name, folders)
    ids = []
    for folder in folders:
        for m in range(folder.number_of_sub_messages):
            for entry in entries(folder.get_sub_message(m)):
                if tag is not None and entry.entry_type == tag and entry.data:
                    ids.append(entry.data.hex())
                    break
    for identity in sorted(ids):
        print(identity)


if __name__ == "__main__":
    main()
