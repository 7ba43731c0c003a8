#!/usr/bin/python3
"""The daemon's settings block "qpcd.cfg", written from its published table
with Python's struct, independently of the daemon's C++: 1,364 bytes,
little-endian. And the upload slots as Python's zipfile reads them.

As a program, for the daemon's tests:
  agent_config.py decode FILE    prints the block in FILE, one "Field=value" line
                                 each (texts up to their first NUL; reserved as
                                 the count of its non-zero bytes)
  agent_config.py zip FILE       checks the zip (exit 3 when it is not one or a
                                 member is damaged) and prints "member NAME SIZE
                                 SHA256" for each member in order, then the
                                 decoded block of each "qpcd.cfg" member
"""
import hashlib
import io
import struct
import sys
import zipfile

# offset: field
#    0 MaxSimultaneous  4 StalledAfter  8 DeadAfter  12 ShutdownAfter
#   16 Timeout  20 CheckConfigFrequency  24 MonitorFrequency
#   28 KeepAliveFrequency  32 UploadFrequency  36 JobsPerUpload
#   40 AgentScanJobsFrequency  44 SendLastRecordOnly  48 reserved (768)
#  816 ProxyText (char[512])  1328 uiVersion (char[32])  1360 Is64Bit
LAYOUT = struct.Struct("<12i768s512s32si")
SIZE = 1364
assert LAYOUT.size == SIZE

NUMBERS = ["MaxSimultaneous", "StalledAfter", "DeadAfter", "ShutdownAfter", "Timeout",
           "CheckConfigFrequency", "MonitorFrequency", "KeepAliveFrequency", "UploadFrequency",
           "JobsPerUpload", "AgentScanJobsFrequency", "SendLastRecordOnly"]


def decode(data):
    """The block's fields as a dict; ValueError when it is not 1,364 bytes."""
    if len(data) != SIZE:
        raise ValueError("qpcd.cfg has %d bytes, not %d" % (len(data), SIZE))
    values = LAYOUT.unpack(data)
    fields = dict(zip(NUMBERS, values[:12]))
    fields["reserved"] = sum(1 for b in values[12] if b)
    fields["ProxyText"] = values[13].split(b"\0", 1)[0].decode("latin-1")
    fields["ProxyTerminated"] = int(b"\0" in values[13])
    fields["uiVersion"] = values[14].split(b"\0", 1)[0].decode("latin-1")
    fields["uiVersionTerminated"] = int(b"\0" in values[14])
    fields["Is64Bit"] = values[15]
    return fields


def config_of(name, data):
    """The decoded settings block of a received file: the file itself when
    it is "qpcd.cfg", the "qpcd.cfg" member of a zip; None when there is
    none. A block that does not decode, or a zip with more than one, gives
    {"error": why}."""
    if name == "qpcd.cfg":
        block = data
    elif name.lower().endswith(".zip"):
        try:
            archive = zipfile.ZipFile(io.BytesIO(data))
            blocks = [archive.read(info) for info in archive.infolist() if info.filename == "qpcd.cfg"]
        except (zipfile.BadZipFile, OSError) as error:
            return {"error": "not a zip: %s" % error}
        if not blocks:
            return None
        if len(blocks) > 1:
            return {"error": "%d qpcd.cfg members" % len(blocks)}
        block = blocks[0]
    else:
        return None
    try:
        return decode(block)
    except ValueError as error:
        return {"error": str(error)}


def print_fields(fields):
    for name, value in fields.items():
        print("%s=%s" % (name, value))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("decode", "zip"):
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    if sys.argv[1] == "decode":
        print_fields(decode(data))
        return 0
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
        bad = archive.testzip()
    except zipfile.BadZipFile as error:
        print("not a zip: %s" % error)
        return 3
    if bad is not None:
        print("damaged member %s" % bad)
        return 3
    blocks = []
    for info in archive.infolist():
        member = archive.read(info)
        print("member %s %d %s" % (info.filename, len(member), hashlib.sha256(member).hexdigest()))
        if info.filename == "qpcd.cfg":
            blocks.append(member)
    for block in blocks:
        print_fields(decode(block))
    return 0


if __name__ == "__main__":
    sys.exit(main())
