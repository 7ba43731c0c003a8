#!/usr/bin/env python3
"""Writes Outlook Express store files for the tests and benchmarks.

    make_oe_files.py dbx OUT < layout.json
    make_oe_files.py mbx OUT < layout.json
    make_oe_files.py nch OUT < layout.json
    make_oe_files.py dbx-bulk OUT COUNT [SEED]

dbx layout: {"gap": bytes of filler before every block (odd values put the
blocks at odd offsets), "messages": [{"text": message text, "end": "self"
(the last block points at itself), "missing" (at no block) or absent}],
"raw": [{"data": text, "length": DataLength, "next": NextOffset}]}: each
message becomes a chain of 512-byte blocks (16-byte header SelfOffset,
512, DataLength, NextOffset); "raw" blocks are written as given, after the
messages.

mbx layout: {"jmf6": true for the 100-byte "JMF6" header, "messages": [text]}:
each message after a "From - <date>" line.

nch layout: {"records": [[folder name, store file name], ...], "tail": bytes
of a cut record after them, "no_nul": true to fill the names' fields
without a NUL}.

dbx-bulk: COUNT generated messages of varied sizes (one to about ten
blocks each), for the benchmarks.
"""
import json
import random
import struct
import sys

BLOCK = 512
HEADER = 16


def block(self_offset, data, length, next_offset):
    return struct.pack('<IIII', self_offset, BLOCK, length, next_offset) + data.ljust(BLOCK, b'\0')


def dbx_bytes(layout):
    gap = layout.get('gap', 0)
    out = bytearray(b'\xcf\xad\x12\xfe\xc5\xfd\x74\x6f' + b'\0' * (0x100 - 8))
    for message in layout.get('messages', []):
        text = message['text'].encode('latin-1') if isinstance(message['text'], str) else message['text']
        pieces = [text[i:i + BLOCK] for i in range(0, len(text), BLOCK)] or [b'']
        offsets = []
        at = len(out)
        for piece in pieces:
            at += gap
            offsets.append(at)
            at += HEADER + BLOCK
        for i, piece in enumerate(pieces):
            out += b'\x01' * gap
            last = i == len(pieces) - 1
            next_offset = 0 if last else offsets[i + 1]
            length = len(piece)
            if last and message.get('end') == 'self':
                next_offset, length, piece = offsets[i], BLOCK, piece.ljust(BLOCK, b' ')
            elif last and message.get('end') == 'missing':
                next_offset, length, piece = 0x7ffffff0, BLOCK, piece.ljust(BLOCK, b' ')
            out += block(offsets[i], piece, length, next_offset)
    for raw in layout.get('raw', []):
        out += b'\x01' * gap
        data = raw['data'].encode('latin-1')
        out += block(len(out), data, raw.get('length', len(data)), raw.get('next', 0))
    out += b'\0' * 64
    return bytes(out)


def mbx_bytes(layout):
    out = bytearray()
    if layout.get('jmf6'):
        out += b'JMF6' + b'\0' * 96
    for text in layout.get('messages', []):
        out += b'From - Mon Jan 01 10:20:30 2024\r\n' + text.encode('latin-1')
    return bytes(out)


def nch_bytes(layout):
    out = bytearray(b'\x00' * 1712)
    for name, file_name in layout.get('records', []):
        name_bytes, file_bytes = name.encode('latin-1'), file_name.encode('latin-1')
        if layout.get('no_nul'):
            # Both fields filled to their last byte.
            name_bytes = (name_bytes * 259)[:259]
            file_bytes = (file_bytes * 624)[:624 - 259]
        record = bytearray(624)
        record[0:259] = name_bytes[:259].ljust(259, b'\0')
        record[259:624] = file_bytes[:624 - 259].ljust(624 - 259, b'\0')
        out += record
    out += b'x' * layout.get('tail', 0)
    return bytes(out)


def bulk_messages(count, seed):
    rng = random.Random(seed)
    words = ['alpha', 'beta', 'gamma', 'delta', 'migration', 'store', 'folder', 'block', 'chain', 'message']
    for i in range(count):
        body_lines = rng.randint(1, 120)
        body = '\r\n'.join(' '.join(rng.choice(words) for _ in range(8)) for _ in range(body_lines))
        yield {'text': 'From: Sender %d <s%d@example.org>\r\nTo: r@example.org\r\nSubject: message %d\r\n'
                       'Date: Mon, 1 Jan 2024 10:%02d:%02d +0000\r\nMessage-ID: <%d@example.org>\r\n\r\n%s\r\n'
                       % (i, i, i, (i // 60) % 60, i % 60, i, body)}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == 'dbx-bulk':
        seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        data = dbx_bytes({'gap': 3, 'messages': bulk_messages(int(sys.argv[3]), seed)})
    else:
        layout = json.load(sys.stdin)
        data = {'dbx': dbx_bytes, 'mbx': mbx_bytes, 'nch': nch_bytes}[kind](layout)
    with open(path, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
