#!/usr/bin/python3
"""Expected text conversions of the object layer, from Python's codecs, for
platform/com/tests/text_conversion_test.cpp.

Usage, one output line per argument (all texts in hex):
  text_oracle.py wide HEX...       UTF-16LE bytes -> their UTF-8 (U+FFFD for
                                   unpaired surrogates and an odd last byte)
  text_oracle.py utf8 HEX...       UTF-8 bytes -> UTF-16LE, or N/A when they
                                   are not well-formed UTF-8
  text_oracle.py cut SIZE:HEX...   UTF-16LE bytes -> UTF-8 cut to 2 x SIZE - 4
                                   bytes before the first character that
                                   does not fit whole
  text_oracle.py cp1252            256 lines "byte unit back": the code
                                   page's character for each byte and the
                                   byte it encodes back to, "--" for the
                                   bytes the code page leaves undefined
"""

import sys


def wide(hex_text):
    return bytes.fromhex(hex_text).decode("utf-16-le", "replace").encode("utf-8").hex()


def utf8(hex_text):
    try:
        return bytes.fromhex(hex_text).decode("utf-8").encode("utf-16-le").hex()
    except UnicodeDecodeError:
        return "N/A"


def cut(size, hex_text):
    room = max(2 * size - 4, 0)
    whole = bytes.fromhex(hex_text).decode("utf-16-le", "replace").encode("utf-8")
    return whole[:room].decode("utf-8", "ignore").encode("utf-8").hex()


def cp1252():
    for byte in range(256):
        try:
            unit = ord(bytes([byte]).decode("cp1252"))
            back = ord(chr(unit).encode("cp1252"))
            print("%02X %04X %02X" % (byte, unit, back))
        except UnicodeDecodeError:
            print("%02X -- --" % byte)


def main(argv):
    mode = argv[1]
    if mode == "wide":
        for arg in argv[2:]:
            print(wide(arg))
    elif mode == "utf8":
        for arg in argv[2:]:
            print(utf8(arg))
    elif mode == "cut":
        for arg in argv[2:]:
            size, hex_text = arg.split(":")
            print(cut(int(size), hex_text))
    elif mode == "cp1252":
        cp1252()
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
