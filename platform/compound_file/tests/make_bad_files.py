#!/usr/bin/python3
"""Damages a good compound file in the ways bad input comes.

    make_bad_files.py GOOD FOLDER

GOOD has 512-byte sectors, a first stream "big" of over 4,096 bytes (in
the big sectors) and a stream "small". Writes into FOLDER one file per
fault, named after it.
"""
import pathlib
import struct
import sys

import olefile

good, folder = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
data = bytearray(good.read_bytes())
ole = olefile.OleFileIO(str(good))
SECTOR = ole.sector_size
fat_sectors = [s for s in struct.unpack_from("<109I", data, 0x4C) if s < 0xFFFFFFFA]
dir_start = struct.unpack_from("<I", data, 0x30)[0]


def offset(sector):
    return (sector + 1) * SECTOR


def fat_entry_offset(index):
    per = SECTOR // 4
    return offset(fat_sectors[index // per]) + 4 * (index % per)


def entry_offset(sid):
    # The directory's first sector holds entries 0..3 (512-byte sectors);
    # the test files keep their few entries there.
    return offset(dir_start) + 128 * sid


def write(name, content):
    (folder / name).write_bytes(bytes(content))


big = ole.direntries[ole._find("big")]
small = ole.direntries[ole._find("small")]

# A chain that comes back to its own start.
looping = bytearray(data)
struct.pack_into("<I", looping, fat_entry_offset(big.isectStart + 1), big.isectStart)
write("looping-chain.cfb", looping)

# A chain that leaves the file.
leaving = bytearray(data)
struct.pack_into("<I", leaving, fat_entry_offset(big.isectStart + 1), 0x00FFFFF0)
write("chain-leaves-file.cfb", leaving)

# An entry whose child is itself (the root) and whose sibling is itself.
naming = bytearray(data)
struct.pack_into("<I", naming, entry_offset(0) + 0x4C, 0)
write("root-names-itself.cfb", naming)
sibling = bytearray(data)
struct.pack_into("<I", sibling, entry_offset(big.sid) + 0x44, big.sid)
write("entry-names-itself.cfb", sibling)

# An entry pointing past the directory.
past = bytearray(data)
struct.pack_into("<I", past, entry_offset(big.sid) + 0x48, 100000)
write("entry-past-table.cfb", past)

# A stream longer than its chain.
longer = bytearray(data)
struct.pack_into("<I", longer, entry_offset(big.sid) + 0x78, big.size * 4)
write("stream-longer-than-chain.cfb", longer)

# The last sector cut short.
write("truncated-last-sector.cfb", data[: len(data) - SECTOR // 2])
