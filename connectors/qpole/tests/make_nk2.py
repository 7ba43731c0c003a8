#!/usr/bin/python3
"""Writes Outlook nickname caches (.nk2) for the tests and the benchmark.

Layout (little-endian): a 12-byte file header, a 4-byte row count, then
each row: a 4-byte property count and the properties. A property is a
4-byte tag (type in the low 16 bits, id in the high 16 bits), 4 reserved
bytes, an 8-byte value and a tail by type: none for 2, 3, 4, 5, 10, 11, 20
and 64; a 4-byte byte length and the text for 30 (8-bit, NUL-terminated)
and 31 (UTF-16LE, NUL-terminated); 16 bytes for 72; a 4-byte length and
the bytes for 258; a 4-byte count and, per value, a 4-byte length and the
bytes for 0x101E, 0x101F and 0x1102.

  make_nk2.py OUT < layout.json     rows from a JSON layout (below)
  make_nk2.py OUT --bulk N          N rows of SMTP contacts "First N Last N"

The layout: {"rows": [[prop, ...], ...], "row_count": n (optional, the
number written in the file), "cut": n (optional, keep only the first n
bytes)}. A prop is [type, id, value]: a text for 30 and 31, a number for the
inline types, a hexadecimal text for 72 and 258, a list of hexadecimal texts
for the multi-valued types; [type, id, value, length] writes `length` in
place of the true length of a text or binary value.
"""
import json
import struct
import sys

INLINE = {2, 3, 4, 5, 10, 11, 20, 64}
MULTI = {0x101E, 0x101F, 0x1102}
HEADER = b"\x0d\xf0\xad\xba\x0a\x00\x00\x00\x01\x00\x00\x00"


def prop_bytes(prop):
    ptype, pid, value = prop[0], prop[1], prop[2]
    forced = prop[3] if len(prop) > 3 else None
    out = struct.pack("<IIQ", (pid << 16) | ptype, 0, value if ptype in INLINE else 0)
    if ptype in INLINE:
        return out
    if ptype in (30, 31):
        data = value.encode("utf-8" if ptype == 30 else "utf-16-le") + (b"\0" if ptype == 30 else b"\0\0")
        return out + struct.pack("<I", len(data) if forced is None else forced) + data
    if ptype == 72:
        return out + bytes.fromhex(value).ljust(16, b"\0")[:16]
    if ptype == 258:
        data = bytes.fromhex(value)
        return out + struct.pack("<I", len(data) if forced is None else forced) + data
    if ptype in MULTI:
        body = struct.pack("<I", len(value))
        for item in value:
            data = bytes.fromhex(item)
            body += struct.pack("<I", len(data)) + data
        return out + body
    return out  # a type outside the table: no tail is known


def cache_bytes(layout):
    rows = layout["rows"]
    out = HEADER + struct.pack("<I", layout.get("row_count", len(rows)))
    for row in rows:
        out += struct.pack("<I", len(row))
        for prop in row:
            out += prop_bytes(prop)
    if "cut" in layout:
        out = out[: layout["cut"]]
    return out


def bulk_layout(count):
    rows = []
    for n in range(count):
        rows.append([
            [31, 0x3001, "First%d Last%d" % (n, n)],
            [31, 0x3002, "SMTP"],
            [31, 0x3003, "person%d@example.org" % n],
            [3, 0x0FFE, 6],
            [258, 0x0FFF, "00" * 24],
            [64, 0x0E06, 0],
        ])
    return {"rows": rows}


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--bulk":
        layout = bulk_layout(int(sys.argv[3]))
    elif len(sys.argv) == 2:
        layout = json.load(sys.stdin)
    else:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(cache_bytes(layout))


if __name__ == "__main__":
    main()
