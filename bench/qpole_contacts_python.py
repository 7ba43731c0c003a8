#!/usr/bin/python3
"""The Python side of bench/qpole_contacts.py, timed inside its own
process, printing "<seconds> <contacts>":

    qpole_contacts_python.py csv FILE   Python's csv module: one dict per
                                        record (header titles as keys), the
                                        dlist column split into members
    qpole_contacts_python.py nk2 FILE   a plain reader of the nickname-cache
                                        layout: one dict per SMTP or EX row
"""
import csv
import struct
import sys
import time

INLINE = {2, 3, 4, 5, 10, 11, 20, 64}


def read_csv(path):
    contacts = []
    with open(path, newline="", encoding="latin-1") as source:
        for row in csv.DictReader(source):
            members = next(csv.reader([row.get("dlist") or ""], skipinitialspace=True), [])
            contacts.append(dict(row, members=[m for m in members if m]))
    return contacts


def read_nk2(path):
    data = open(path, "rb").read()
    at = 12
    (rows,) = struct.unpack_from("<I", data, at)
    at += 4
    contacts = []
    for _ in range(rows):
        (count,) = struct.unpack_from("<I", data, at)
        at += 4
        texts = {}
        for _ in range(count):
            tag, _reserved, _value = struct.unpack_from("<IIQ", data, at)
            at += 16
            kind, pid = tag & 0xFFFF, tag >> 16
            if kind in INLINE:
                continue
            if kind in (30, 31, 258):
                (length,) = struct.unpack_from("<I", data, at)
                body = data[at + 4:at + 4 + length]
                at += 4 + length
                if kind != 258:
                    texts[pid] = body.decode("utf-16-le" if kind == 31 else "latin-1").rstrip("\0")
            elif kind == 72:
                at += 16
            else:
                (values,) = struct.unpack_from("<I", data, at)
                at += 4
                for _ in range(values):
                    (length,) = struct.unpack_from("<I", data, at)
                    at += 4 + length
        if texts.get(0x3002) in ("SMTP", "EX"):
            contacts.append({"name": texts.get(0x3001, ""), "address": texts.get(0x3003, "")})
    return contacts


def main():
    started = time.perf_counter()
    contacts = read_csv(sys.argv[2]) if sys.argv[1] == "csv" else read_nk2(sys.argv[2])
    print("%.6f %d" % (time.perf_counter() - started, len(contacts)))


if __name__ == "__main__":
    main()
