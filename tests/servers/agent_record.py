#!/usr/bin/python3
"""The agent protocol's command record, written from its published table
with Python's struct, independently of the daemon's C++: 1,088 bytes,
little-endian, the same layout both ways. The 26-byte scrambling table is
read from daemon/agent_wire.h, the one place it is written down.

As a program, for the daemon's tests:
  agent_record.py decode FILE          prints the record in FILE, one "Field=value"
                                       line each (Text as hexadecimal bytes)
  agent_record.py encode JSON OUTFILE  writes the record JSON describes
  agent_record.py table                prints the table's 26 values
"""
import json
import os
import re
import struct
import sys

# offset: field (width)
#    0 Command (int32)        4 ProcessOrJob (int32)     8 FileLength (uint32)
#   12 reserved (16)         28 Status (int32)          32 reserved (400)
#  432 MaxSimultaneous      436 Timeout                440 reserved (8)
#  448 reserved (int32)     452 CommandSerial          456 reserved (int32)
#  460 Text (char[616])    1076 RunningJobs           1080 AgentProcess
# 1084 Is64Bit
LAYOUT = struct.Struct("<iiI16si400sii8siii616siii")
SIZE = 1088
BLOCK = 16384
assert LAYOUT.size == SIZE

FIELDS = ["Command", "ProcessOrJob", "FileLength", "Status", "MaxSimultaneous", "Timeout",
          "CommandSerial", "Text", "RunningJobs", "AgentProcess", "Is64Bit"]
RESERVED = ["reserved12", "reserved32", "reserved440", "reserved448", "reserved456"]


def _header_path():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "daemon", "agent_wire.h")


def read_table(path=None):
    """The 26 values of kAgentScrambleTable in daemon/agent_wire.h."""
    with open(path or _header_path(), encoding="utf-8") as header:
        text = header.read()
    match = re.search(r"kAgentScrambleTable\s*=\s*\{([^}]*)\}", text)
    if not match:
        raise ValueError("kAgentScrambleTable not found in %s" % (path or _header_path()))
    values = [int(v, 16) for v in re.findall(r"0x([0-9a-fA-F]{2})", match.group(1))]
    if len(values) != 26:
        raise ValueError("the scrambling table has %d values, not 26" % len(values))
    return bytes(values)


TABLE = read_table()


def scramble(data):
    """Each byte combined with the table entry of its position, k from 0."""
    return bytes(b ^ TABLE[i % 26] for i, b in enumerate(data))


def scramble_blocks(data):
    """A file's bytes as they go on the wire: each 16,384-byte block from k = 0."""
    return b"".join(scramble(data[i:i + BLOCK]) for i in range(0, len(data), BLOCK))


def encode(fields):
    """The 1,088 bytes of a record from a dict of fields (missing ones 0)."""
    text = fields.get("Text", "")
    raw = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    if len(raw) > 615:
        raise ValueError("Text longer than 615 bytes")
    return LAYOUT.pack(fields.get("Command", 0), fields.get("ProcessOrJob", 0), fields.get("FileLength", 0),
                       b"\0" * 16, fields.get("Status", 0), b"\0" * 400, fields.get("MaxSimultaneous", 0),
                       fields.get("Timeout", 0), b"\0" * 8, 0, fields.get("CommandSerial", 0), 0, raw,
                       fields.get("RunningJobs", 0), fields.get("AgentProcess", 0), fields.get("Is64Bit", 0))


def decode(data):
    """A dict of the record's fields; reserved areas reported as their non-zero byte counts."""
    if len(data) != SIZE:
        raise ValueError("a record has 1088 bytes, not %d" % len(data))
    (command, process, length, r12, status, r32, maxsim, timeout, r440, r448, serial, r456, text, running,
     agent_process, is64) = LAYOUT.unpack(data)
    raw_text = text.split(b"\0", 1)[0]
    fields = {"Command": command, "ProcessOrJob": process, "FileLength": length, "Status": status,
              "MaxSimultaneous": maxsim, "Timeout": timeout, "CommandSerial": serial,
              "Text": raw_text.decode("utf-8", "surrogateescape"), "RunningJobs": running, "AgentProcess": agent_process,
              "Is64Bit": is64}
    fields["reserved_nonzero"] = (sum(1 for b in r12 + r32 + r440 if b) + (r448 != 0) + (r456 != 0))
    return fields


def main(argv):
    if len(argv) == 3 and argv[1] == "decode":
        with open(argv[2], "rb") as f:
            fields = decode(f.read())
        fields["Text"] = fields["Text"].encode("utf-8", "surrogateescape").hex()
        for name in FIELDS + ["reserved_nonzero"]:
            print("%s=%s" % (name, fields[name]))
        return 0
    if len(argv) == 4 and argv[1] == "encode":
        with open(argv[3], "wb") as f:
            f.write(encode(json.loads(argv[2])))
        return 0
    if len(argv) == 2 and argv[1] == "table":
        print(" ".join("%d" % b for b in TABLE))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
