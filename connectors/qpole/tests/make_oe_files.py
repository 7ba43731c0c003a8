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
messages. After the blocks come the message records and the index tree
that lead to each message's first block, the file header giving the tree's
root (0xE4) and the number of messages (0xC4), as Outlook Express writes
them: records of typed values (the first block's offset, subject, sender,
receiver and dates from the message's header), tree nodes of at most 51
entries. Extractors that walk the tree (undbx) read the file so.

mbx layout: {"jmf6": true for the 100-byte "JMF6" header, "messages": [text]}:
each message after a "From - <date>" line.

nch layout: {"records": [[folder name, store file name], ...], "tail": bytes
of a cut record after them, "no_nul": true to fill the names' fields
without a NUL}.

dbx-bulk: COUNT generated messages of varied sizes (one to about ten
blocks each), for the benchmarks.
"""
import datetime
import email.parser
import email.utils
import json
import random
import struct
import sys

BLOCK = 512
HEADER = 16
FILE_HEADER = 0x24BC
SIGNATURE = b'\xcf\xad\x12\xfe\xc5\xfd\x74\x6f\x66\xe3\xd1\x11\x9a\x4e\x00\xc0'
ITEM_COUNT_AT = 0xC4
TREE_ROOT_AT = 0xE4
NODE_SIZE = 0x27C
NODE_ENTRIES = 51
FILETIME_EPOCH = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)


def block(self_offset, data, length, next_offset):
    return struct.pack('<IIII', self_offset, BLOCK, length, next_offset) + data.ljust(BLOCK, b'\0')


def filetime(date_text):
    try:
        when = email.utils.parsedate_to_datetime(date_text)
    except (TypeError, ValueError):
        return None
    if when.tzinfo is None:
        when = when.replace(tzinfo=datetime.timezone.utc)
    return (when - FILETIME_EPOCH) // datetime.timedelta(microseconds=1) * 10


def message_record(at, number, first_block, text):
    """The record of a message: a 12-byte head (its offset, the length after
    the head, the number of values), one 4-byte entry per value (type byte,
    24-bit value: the value itself when the type's high bit is set, else
    its place in the data after the entries), then the data."""
    header = email.parser.BytesHeaderParser().parsebytes(text)
    sender_name, sender_address = email.utils.parseaddr(header.get('From', ''))
    receiver_name, receiver_address = email.utils.parseaddr(header.get('To', ''))
    received = filetime(header.get('Date', ''))
    values = [(0x80, number), (0x04, struct.pack('<I', first_block))]
    if received is not None:
        values.append((0x02, struct.pack('<Q', received)))
    for kind, text_value in ((0x07, header.get('Message-ID')), (0x08, header.get('Subject')),
                             (0x0D, sender_name), (0x0E, sender_address)):
        if text_value:
            values.append((kind, str(text_value).encode('latin-1', 'replace') + b'\0'))
    if received is not None:
        values.append((0x12, struct.pack('<Q', received)))
    for kind, text_value in ((0x13, receiver_name), (0x14, receiver_address)):
        if text_value:
            values.append((kind, text_value.encode('latin-1', 'replace') + b'\0'))
    entries, data = bytearray(), bytearray()
    for kind, value in values:
        if kind & 0x80:
            entries += struct.pack('<I', kind | value << 8)
        else:
            entries += struct.pack('<I', kind | len(data) << 8)
            data += value
    body = entries + data
    return struct.pack('<IIHBB', at, len(body), 0, len(values), 1) + body


def write_tree(out, records, parent=0):
    """Writes the index tree over `records` (offsets of message records, in
    order) at the end of `out`; returns the root node's offset. A node holds
    a left child and up to 51 entries (record, child after it, the child's
    number of records)."""
    separators = 0
    if len(records) > NODE_ENTRIES:
        separators = min(NODE_ENTRIES, -(-(len(records) - NODE_ENTRIES) // (NODE_ENTRIES + 1)))
    at = len(out)
    out += b'\0' * NODE_SIZE
    groups, entries = [], []
    if separators == 0:
        groups, entries = [[]], list(records)
    else:
        size, extra = divmod(len(records) - separators, separators + 1)
        start = 0
        for n in range(separators + 1):
            end = start + size + (1 if n < extra else 0)
            groups.append(records[start:end])
            if n < separators:
                entries.append(records[end])
            start = end + 1
    children = [(write_tree(out, group, at), len(group)) if group else (0, 0) for group in groups]
    if separators == 0:
        children += [(0, 0)] * len(entries)
    struct.pack_into('<IIIIBBHI', out, at, at, 0, children[0][0], parent, 0, len(entries), 0, children[0][1])
    for n, record in enumerate(entries):
        struct.pack_into('<III', out, at + 24 + 12 * n, record, *children[n + 1])
    return at


def dbx_bytes(layout):
    gap = layout.get('gap', 0)
    out = bytearray(SIGNATURE + b'\0' * (FILE_HEADER - len(SIGNATURE)))
    firsts = []
    for message in layout.get('messages', []):
        text = message['text'].encode('latin-1') if isinstance(message['text'], str) else message['text']
        pieces = [text[i:i + BLOCK] for i in range(0, len(text), BLOCK)] or [b'']
        offsets = []
        at = len(out)
        for piece in pieces:
            at += gap
            offsets.append(at)
            at += HEADER + BLOCK
        firsts.append((offsets[0], text))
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
    records = []
    for number, (first_block, text) in enumerate(firsts):
        records.append(len(out))
        out += message_record(len(out), number + 1, first_block, text)
    if records:
        struct.pack_into('<I', out, ITEM_COUNT_AT, len(records))
        struct.pack_into('<I', out, TREE_ROOT_AT, write_tree(out, records))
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
