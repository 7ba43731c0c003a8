#!/usr/bin/python3
"""Checks the id-to-name streams of .msg files.

usage: check_name_streams.py FILE...

Every entry of a file's named-property map must be in the id-to-name stream
__substg1.0_<0x1000 + (key XOR (GUID index << 1 | kind)) MOD 0x1F>0102 of
its map, keyed by its numeric id or by the CRC-32 (started at 0, not
inverted) of its UTF-16LE name, as Outlook's own files have them. Prints
each fault and the count of entries checked; exit 1 on a fault.
"""
import struct
import sys

import olefile

ROOT = "__nameid_version1.0/"


def name_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 & -(crc & 1))
    return crc & 0xFFFFFFFF


def read(ole, name):
    return ole.openstream(ROOT + name).read() if ole.exists(ROOT + name) else b""


def main():
    checked = faults = 0
    for path in sys.argv[1:]:
        ole = olefile.OleFileIO(path)
        entries = read(ole, "__substg1.0_00030102")
        strings = read(ole, "__substg1.0_00040102")
        for at in range(0, len(entries) - 7, 8):
            value, index_kind = struct.unpack_from("<II", entries, at)
            kind = index_kind & 1
            key = value
            if kind:
                (length,) = struct.unpack_from("<I", strings, value)
                key = name_crc(strings[value + 4:value + 4 + length])
            guid_index = (index_kind >> 1) & 0x7FFF
            bucket = read(ole, "__substg1.0_%04X0102" % (0x1000 + ((key ^ (guid_index << 1 | kind)) % 0x1F)))
            pairs = {struct.unpack_from("<II", bucket, i) for i in range(0, len(bucket) - 7, 8)}
            checked += 1
            if (key, index_kind) not in pairs:
                faults += 1
                print("%s: entry %d (key 0x%08X) is not in its id-to-name stream" % (path, at // 8, key))
    print("%d entries checked, %d faults" % (checked, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
