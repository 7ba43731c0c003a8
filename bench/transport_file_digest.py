#!/usr/bin/python3
"""A digest of a Transport File that does not depend on its key:

    transport_file_digest.py FILE < password

Two runs that store the same items the same way give Transport Files that
differ only in what the key makes: the salt, the key check, the times in
the header and every enciphered byte. This digest is SHA-256 over the file
as connectors/trf/tests/check_trf.py walks it (every byte of the file
belongs to one structure, or the file is refused), with the enciphered
structures deciphered (sealed blocks as their zlib streams and padding,
folder names, part names) and the header's key check, times and salt
zeroed. Equal digests mean equal files in everything else: the same
structures at the same offsets, the same zlib streams byte for byte, so
also the same fields, recipients, exceptions and parts.

A calendar item's UID carries the second it was read ("-timestamp-" and
the seconds), so two runs of the same calendar differ there, and so in
the zlib streams and every offset after them. For those the second digest
is the one to compare: SHA-256 over what the file holds rather than how,
every plain block (the item's fields, its recipients and exceptions, the
part data) in file order with the seconds after "-timestamp-" left out,
and the folders, items, recipients, exceptions and parts as the checker
lists them, without their offsets.
Prints "layout <digest> content <digest>" (16 hex digits each); exits 1
when the file is not sound.

    transport_file_digest.py FILE --blocks OUT < password

also writes every sealed block's plain bytes to OUT, in file order, each
as its kind ("block A", "block B", "chunk"), a NUL, a 4-byte little-endian
length and the bytes: the inputs bench/sealing_bench.cpp compresses.
"""
import hashlib
import importlib.util
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "connectors", "trf", "tests", "check_trf.py")

# Header bytes that the key and the clock make: key check, last opened,
# created (0x100..0x120), salt (0x124..0x134).
KEYED_HEADER_RANGES = ((0x100, 0x120), (0x124, 0x134))
ENCIPHERED = ("block A", "block B", "chunk", "part name")


def load_checker():
    found = importlib.util.spec_from_file_location("check_trf", CHECKER)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def digests(data, password, blocks=None):
    checker_module = load_checker()

    class Recording(checker_module.Checker):
        """The checker, keeping every plain block it opens."""

        def __init__(self, *args):
            super().__init__(*args)
            self.plains = []

        def open_stream(self, stream, what, at, limit):
            plain = checker_module.Checker.open_stream(stream, what, at, limit)
            if blocks is not None:
                blocks.write(what.encode() + b"\0" + struct.pack("<I", len(plain)) + plain)
            self.plains.append(what.encode() + b"\0" + re.sub(rb"-timestamp-[0-9]+", b"-timestamp-", plain))
            return plain

    checker = Recording(data, password)
    summary = checker.check()
    return layout_digest(data, checker), content_digest(summary, checker.plains)


def content_digest(summary, plains):
    hasher = hashlib.sha256()
    for plain in plains:
        hasher.update(plain)
    for folder in summary["folders"]:
        hasher.update(repr([folder[key] for key in ("name", "class", "count")]).encode())
        for item in folder["items"]:
            kept = {key: value for key, value in item.items() if key not in ("offset", "end")}
            # The listed fields carry the UID too (a calendar item's).
            hasher.update(re.sub(rb"-timestamp-[0-9]+", b"-timestamp-", repr(sorted(kept.items())).encode()))
    return hasher.hexdigest()[:16]


def layout_digest(data, checker):
    hasher = hashlib.sha256()
    for start in sorted(checker.owner):
        end, what = checker.owner[start]
        raw = data[start:end]
        if what == "header":
            raw = bytearray(raw)
            for low, high in KEYED_HEADER_RANGES:
                raw[low:high] = bytes(high - low)
        elif what == "folder record":
            raw = raw[:2] + checker.cipher.decrypt(raw[2:258]) + raw[258:]
        elif what in ENCIPHERED:
            raw = checker.cipher.decrypt(raw)
        hasher.update(what.encode() + b"\0" + bytes(raw))
    return hasher.hexdigest()[:16]


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and args[1] != "--blocks"):
        print(__doc__, file=sys.stderr)
        return 2
    with open(args[0], "rb") as handle:
        data = handle.read()
    blocks = open(args[2], "wb") if len(args) == 3 else None
    try:
        print("layout %s content %s" % digests(data, sys.stdin.buffer.read(), blocks))
    except Exception as fault:  # the checker's Fault and anything a damaged file raises
        print("transport_file_digest: %s: %s" % (args[0], fault), file=sys.stderr)
        return 1
    finally:
        if blocks:
            blocks.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
