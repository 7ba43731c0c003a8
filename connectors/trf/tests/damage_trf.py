#!/usr/bin/python3
"""Makes damaged copies of a Transport File, for the reader's tests.

    damage_trf.py FILE OUTDIR

writes into OUTDIR, from FILE: copies cut short at many points, copies with
single bits flipped at seeded random places (past the header, so the
file's key still opens), copies with ranges overwritten by zeros, and a
copy whose first item signature is broken. Prints the name of each copy,
one a line.
"""
import os
import random
import sys

HEADER_SIZE = 308
MESSAGE_SIGNATURE = b"^*2M|$(;"


def main():
    source, out_dir = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        data = f.read()
    size = len(data)
    copies = {}
    for i in range(1, 24):
        cut = HEADER_SIZE + (size - HEADER_SIZE) * i // 24
        copies["truncated-%d" % cut] = data[:cut]
    copies["truncated-header"] = data[:HEADER_SIZE + 100]
    generator = random.Random(20)
    for i in range(40):
        at = generator.randrange(HEADER_SIZE, size)
        flipped = bytearray(data)
        flipped[at] ^= 1 << generator.randrange(8)
        copies["flipped-%d" % at] = bytes(flipped)
    for i in range(12):
        start = generator.randrange(HEADER_SIZE, size)
        length = generator.choice([4, 16, 274, 1000, size])
        zeroed = bytearray(data)
        end = min(size, start + length)
        zeroed[start:end] = bytes(end - start)
        copies["zeroed-%d-%d" % (start, end)] = bytes(zeroed)
    # One copy always breaks an item's signature, whatever the seeded places
    # above hit in this run's file (its sealed bytes differ from run to run).
    at = data.find(MESSAGE_SIGNATURE, HEADER_SIZE)
    if at >= 0:
        broken = bytearray(data)
        broken[at] ^= 0x01
        copies["signature-%d" % at] = bytes(broken)
    for name, content in sorted(copies.items()):
        with open(os.path.join(out_dir, name + ".trf"), "wb") as f:
            f.write(content)
        print(name + ".trf")


if __name__ == "__main__":
    main()
