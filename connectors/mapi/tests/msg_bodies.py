"""The bodies of an Outlook message file as olefile reads them, in the form
the connector's body parts must have: every line end CR LF (carriage returns
dropped, line feeds made CR LF) and a CR LF at the end where the body does
not already end with one.

    msg_bodies.py FILE.msg OUTDIR

writes OUTDIR/html (PR_HTML or PR_BODY_HTML_A, as stored; an 8-bit body
without its zero bytes), OUTDIR/text (PR_BODY_W as UTF-8 up to its first
NUL, or PR_BODY_A up to its first NUL from code page 1252 to UTF-8, as MAPI
hands out an 8-bit body asked for as Unicode) and
OUTDIR/rtf (PR_RTF_COMPRESSED decompressed), each only when the message has
it. The decompressor follows the published compressed-RTF format (MS-OXRTFCP)
and is written here on its own, apart from the code under test.
"""
import os
import struct
import sys

import olefile

PREBUF = (b"{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss "
          b"\\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier"
          b"{\\colortbl\\red0\\green0\\blue0\n\r\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx")


def decompress_rtf(data):
    size, raw_size, magic, _crc = struct.unpack_from("<IIII", data, 0)
    body = data[16:size + 4]
    if magic == 0x414C454D:  # "MELA": stored as it is
        return body[:raw_size]
    if magic != 0x75465A4C:  # "LZFu"
        raise ValueError("not compressed RTF")
    window = bytearray(4096)
    window[:len(PREBUF)] = PREBUF
    write = len(PREBUF)
    out = bytearray()
    at = 0
    while at < len(body):
        flags = body[at]
        at += 1
        for bit in range(8):
            if at >= len(body):
                break
            if flags & (1 << bit):
                if at + 1 >= len(body):
                    return bytes(out)
                word = (body[at] << 8) | body[at + 1]
                at += 2
                offset, length = word >> 4, (word & 0xF) + 2
                if offset == write:
                    return bytes(out)
                for i in range(length):
                    c = window[(offset + i) % 4096]
                    out.append(c)
                    window[write] = c
                    write = (write + 1) % 4096
            else:
                c = body[at]
                at += 1
                out.append(c)
                window[write] = c
                write = (write + 1) % 4096
    return bytes(out)


def part_form(data):
    data = data.replace(b"\r", b"").replace(b"\n", b"\r\n")
    return data if data.endswith(b"\r\n") else data + b"\r\n"


def stream(ole, tag):
    name = "__substg1.0_" + tag
    return ole.openstream(name).read() if ole.exists(name) else None


def main():
    source, outdir = sys.argv[1], sys.argv[2]
    ole = olefile.OleFileIO(source)
    html = stream(ole, "10130102")
    if html is None:
        html = stream(ole, "1013001E")
        if html is not None:
            html = html.replace(b"\0", b"")
    if html is not None:
        with open(os.path.join(outdir, "html"), "wb") as f:
            f.write(part_form(html))
    text = stream(ole, "1000001F")
    if text is not None:
        text = text.decode("utf-16-le", "replace").split("\0")[0].encode("utf-8")
    else:
        text = stream(ole, "1000001E")
        if text is not None:
            text = text.split(b"\0")[0].decode("cp1252", "replace").encode("utf-8")
    if text is not None:
        with open(os.path.join(outdir, "text"), "wb") as f:
            f.write(part_form(text))
    rtf = stream(ole, "10090102")
    if rtf is not None:
        with open(os.path.join(outdir, "rtf"), "wb") as f:
            f.write(decompress_rtf(rtf))


if __name__ == "__main__":
    main()
