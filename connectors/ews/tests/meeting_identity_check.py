#!/usr/bin/python3
"""Decodes a meeting's global object id (PidLidGlobalObjectId, MS-OXOCAL)
and an organizer's one-off entry id (MS-OXCDATA) from their Base64 texts
and prints what they hold, one "name=value" line each:

    meeting_identity_check.py GLOBAL_ID_BASE64 ENTRY_ID_BASE64

Exit 1 with the reason when a layout is broken."""
import base64
import struct
import sys

CLASS_ID = bytes.fromhex("040000008200E00074C5B7101A82E008")
ONE_OFF_PROVIDER = bytes.fromhex("812B1FA4BEA310199D6E00DD010F5402")


def global_id(data):
    if data[:16] != CLASS_ID:
        raise ValueError("class id %s" % data[:16].hex())
    if data[16:20] != b"\0" * 4 or data[20:28] != b"\0" * 8 or data[28:36] != b"\0" * 8:
        raise ValueError("date, creation time or reserved bytes are not zero")
    (size,) = struct.unpack("<I", data[36:40])
    payload = data[40:]
    if size != len(payload):
        raise ValueError("data size %d, %d bytes follow" % (size, len(payload)))
    if payload[:8] != b"vCal-Uid":
        raise ValueError("no vCal-Uid mark")
    (version,) = struct.unpack("<I", payload[8:12])
    if payload[-1:] != b"\0":
        raise ValueError("the UID does not end in a NUL")
    return {"mark": "vCal-Uid", "version": version, "uid": payload[12:-1].decode("utf-8")}


def entry_id(data):
    if data[:4] != b"\0" * 4:
        raise ValueError("flags %s" % data[:4].hex())
    if data[4:20] != ONE_OFF_PROVIDER:
        raise ValueError("provider %s" % data[4:20].hex())
    version, flags = struct.unpack("<HH", data[20:24])
    fields = data[24:].split(b"\0")
    if len(fields) != 4 or fields[3] != b"":
        raise ValueError("%d NUL-ended fields" % (len(fields) - 1))
    return {"provider": "one-off", "entry_version": version, "entry_flags": flags,
            "name": fields[0].decode("utf-8"), "address_type": fields[1].decode("ascii"),
            "address": fields[2].decode("utf-8")}


def main():
    try:
        found = global_id(base64.b64decode(sys.argv[1], validate=True))
        found.update(entry_id(base64.b64decode(sys.argv[2], validate=True)))
    except (ValueError, IndexError) as problem:
        print(problem, file=sys.stderr)
        return 1
    for name, value in found.items():
        print("%s=%s" % (name, value))
    return 0


if __name__ == "__main__":
    sys.exit(main())
