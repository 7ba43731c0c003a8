#!/usr/bin/python3
"""Random streams cut into random pieces, with the answer of Python's `in`.

Each line: "p" and the pieces in hex (comma-separated), the text in hex, the case
flag (1 case-sensitive) and 1 when the text occurs. The stream is read the
way a viewer shows text before the test: CR dropped, an LF one blank unless
the byte before it was a blank; without the case flag both sides are
compared in upper case (ASCII letters).
"""
import random
import sys


def shown(stream: bytes) -> bytes:
    out = bytearray()
    last_blank = False
    for byte in stream:
        if byte == 0x0D:
            continue
        if byte == 0x0A:
            if last_blank:
                continue
            byte = 0x20
        last_blank = byte == 0x20
        out.append(byte)
    return bytes(out)


def main() -> None:
    generator = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 40)
    alphabets = [b"ab", b"aAbB", b"ab \r\n", b"abc", bytes(range(256))]
    for _ in range(3000):
        alphabet = alphabets[generator.randrange(len(alphabets))]
        stream = bytes(generator.choice(alphabet) for _ in range(generator.randrange(0, 60)))
        if stream and generator.random() < 0.5:
            start = generator.randrange(len(stream))
            text = stream[start:start + generator.randrange(1, 8)]
        else:
            text = bytes(generator.choice(alphabet) for _ in range(generator.randrange(1, 6)))
        text = text.replace(b"\r", b"").replace(b"\n", b" ") or b"a"
        case_sensitive = generator.random() < 0.5
        cuts = sorted(generator.sample(range(len(stream) + 1), min(len(stream) + 1, generator.randrange(0, 6))))
        pieces, at = [], 0
        for cut in cuts + [len(stream)]:
            pieces.append(stream[at:cut])
            at = cut
        haystack, needle = shown(stream), text
        if not case_sensitive:
            haystack, needle = haystack.upper(), needle.upper()
        found = needle in haystack
        print("p" + ",".join(piece.hex() for piece in pieces), text.hex(), int(case_sensitive), int(found))


if __name__ == "__main__":
    main()
