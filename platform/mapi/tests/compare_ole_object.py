#!/usr/bin/python3
"""The OLE object of a message file's first attachment, as olefile reads it,
against the same object in a second message file and in a store dump.

usage: compare_ole_object.py SOURCE.msg EXPORT.msg DUMP.json

The object is the attachment's storage "__substg1.0_3701000D": every stream
below it (by path, byte for byte) and every storage's class must be the same
in the export, whose property stream must name the object with the size
0xFFFFFFFF and which must not keep it as a binary stream as well. The
store's attachment data (the dump's "data") must be a compound file whose
root holds the same tree, with the object storage's class on its root.
Prints one line per difference and "object alike" at the end; exit 1 when
anything differs.
"""
import base64
import io
import json
import struct
import sys

import olefile

ATTACH = "__attach_version1.0_#00000000"
OBJECT = "__substg1.0_3701000D"


def tree(ole, prefix):
    """{relative path: bytes or ('storage', clsid)} of everything below prefix."""
    found = {}
    for entry in ole.listdir(streams=True, storages=True):
        if entry[: len(prefix)] != prefix or len(entry) == len(prefix):
            continue
        rest = "/".join(entry[len(prefix):])
        if ole.get_type(entry) == olefile.STGTY_STREAM:
            found[rest] = ole.openstream(entry).read()
        else:
            found[rest] = ("storage", ole.getclsid(entry))
    return found


def compare(what, expected, got, faults):
    for path in sorted(set(expected) | set(got)):
        if path not in got:
            faults.append(f"{what}: {path!r} missing")
        elif path not in expected:
            faults.append(f"{what}: {path!r} not in the source")
        elif expected[path] != got[path]:
            faults.append(f"{what}: {path!r} differs")


def attachment_data(node):
    if isinstance(node, dict):
        for attachment in node.get("attachments", []):
            if "data" in attachment:
                return attachment["data"]
        for value in node.values():
            found = attachment_data(value)
            if found is not None:
                return found
    elif isinstance(node, list):
        for value in node:
            found = attachment_data(value)
            if found is not None:
                return found
    return None


def main():
    source_path, export_path, dump_path = sys.argv[1:4]
    faults = []
    source = olefile.OleFileIO(source_path)
    exported = olefile.OleFileIO(export_path)
    expected = tree(source, [ATTACH, OBJECT])
    if not any(not isinstance(value, tuple) for value in expected.values()):
        faults.append("the source holds no object streams")
    expected_class = source.getclsid([ATTACH, OBJECT])
    compare("export", expected, tree(exported, [ATTACH, OBJECT]), faults)
    if exported.get_type([ATTACH, OBJECT]) != olefile.STGTY_STORAGE:
        faults.append("export: the object is not a storage")
    elif exported.getclsid([ATTACH, OBJECT]) != expected_class:
        faults.append("export: the object storage's class differs")
    if exported.exists(ATTACH + "/__substg1.0_37010102"):
        faults.append("export: the object is also kept as a binary stream")
    properties = exported.openstream([ATTACH, "__properties_version1.0"]).read()
    entries = {}
    for at in range(8, len(properties) - 15, 16):
        tag, _, size = struct.unpack_from("<III", properties, at)
        entries[tag] = size
    if entries.get(0x3701000D) != 0xFFFFFFFF:
        faults.append(f"export: the property entry of the object is {entries.get(0x3701000D)!r}")

    with open(dump_path, encoding="utf-8") as dump:
        data = attachment_data(json.load(dump))
    if data is None:
        faults.append("store: the attachment keeps no data")
    else:
        image = base64.b64decode(data)
        if not olefile.isOleFile(io.BytesIO(image)):
            faults.append("store: the attachment data is no compound file")
        else:
            kept = olefile.OleFileIO(io.BytesIO(image))
            compare("store", expected, tree(kept, []), faults)
            if kept.root.clsid != expected_class:
                faults.append("store: the image's root class differs from the object storage's")
    for fault in faults:
        print(fault)
    print(f"{len(expected)} elements compared, {len(faults)} differences")
    print("object alike" if not faults else "object differs")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
