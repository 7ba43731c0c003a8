#!/usr/bin/python3
"""The named properties of Outlook message files (.msg), read with olefile
from the named-property map and the property stream of the top message.

  task_named_types.py list FILE.msg
      one line a named property: "<set> <id> <type>" (the set's GUID in
      lower case, a numeric id as 0x8101 or a string name as "s:Keywords",
      the property type as 0x0003), sorted
  task_named_types.py compare WRITTEN.msg REFERENCE.msg
      "type <set> <id> written <t> reference <t>" for each property both
      files hold with another type, then "shared N"; exit 0
"""
import struct
import sys
import uuid

import olefile

NAMEID = "__nameid_version1.0"
FIXED_SETS = {1: "00020328-0000-0000-c000-000000000046", 2: "00020329-0000-0000-c000-000000000046"}


def named_properties(path):
    ole = olefile.OleFileIO(path)
    guids = ole.openstream(NAMEID + "/__substg1.0_00020102").read()
    entries = ole.openstream(NAMEID + "/__substg1.0_00030102").read()
    strings = ole.openstream(NAMEID + "/__substg1.0_00040102").read() if ole.exists(
        NAMEID + "/__substg1.0_00040102") else b""
    by_id = {}
    for at in range(0, len(entries) - 7, 8):
        number, index_and_kind, prop_index = struct.unpack_from("<IHH", entries, at)
        set_index = index_and_kind >> 1
        if set_index in FIXED_SETS:
            guid = FIXED_SETS[set_index]
        else:
            start = (set_index - 3) * 16
            if start < 0 or start + 16 > len(guids):
                raise ValueError("%s: set index %d outside the GUID stream" % (path, set_index))
            guid = str(uuid.UUID(bytes_le=guids[start:start + 16]))
        if index_and_kind & 1:
            if number + 4 > len(strings):
                raise ValueError("%s: name offset %d outside the string stream" % (path, number))
            length = struct.unpack_from("<I", strings, number)[0]
            name = "s:" + strings[number + 4:number + 4 + length].decode("utf-16-le")
        else:
            name = "0x%04x" % number
        by_id[0x8000 + prop_index] = (guid, name)
    found = set()
    stream = ole.openstream("__properties_version1.0").read()
    for at in range(32, len(stream) - 15, 16):
        tag = struct.unpack_from("<I", stream, at)[0]
        prop_id, prop_type = tag >> 16, tag & 0xFFFF
        if prop_id >= 0x8000 and prop_id in by_id:
            found.add(by_id[prop_id] + ("0x%04x" % prop_type,))
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "list":
        for guid, name, prop_type in sorted(named_properties(argv[2])):
            print(guid, name, prop_type)
        return 0
    if len(argv) == 4 and argv[1] == "compare":
        written = {(g, n): t for g, n, t in named_properties(argv[2])}
        reference = {(g, n): t for g, n, t in named_properties(argv[3])}
        shared = sorted(set(written) & set(reference))
        for key in shared:
            if written[key] != reference[key]:
                print("type %s %s written %s reference %s" % (key[0], key[1], written[key], reference[key]))
        print("shared %d" % len(shared))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
