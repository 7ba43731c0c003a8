#!/usr/bin/python3
"""Python's olefile as the compound-file layer's peer.

    olefile_oracle.py list FILE     the lines `cfbtool list` prints, in the
                                    same walk order (children in directory
                                    order, storages before their contents)
    olefile_oracle.py sector FILE   the sector size and the root's CLSID
"""
import hashlib
import sys

import olefile


def clsid_text(text):
    return "{" + (text or "00000000-0000-0000-0000-000000000000").upper() + "}"


def walk(ole, entry, prefix, out):
    for child in entry.kids:
        path = prefix + child.name
        if child.entry_type == olefile.STGTY_STORAGE:
            out.append(f"{path}\tstorage\t0\t{clsid_text(child.clsid)}")
            walk(ole, child, path + "/", out)
        elif child.entry_type == olefile.STGTY_STREAM:
            data = ole.openstream(path).read()
            out.append(f"{path}\tstream\t{len(data)}\t{hashlib.sha1(data).hexdigest()}")


def main():
    command, path = sys.argv[1], sys.argv[2]
    ole = olefile.OleFileIO(path)
    if command == "list":
        out = []
        walk(ole, ole.root, "", out)
        print("\n".join(out))
    elif command == "sector":
        print(ole.sector_size, clsid_text(ole.root.clsid))


main()
