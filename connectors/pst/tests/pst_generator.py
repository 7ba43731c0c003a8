#!/usr/bin/python3
"""Writes small PST and OST files for the tests of the PST/OST file library.

The test oracle for the three on-disk layouts (ANSI PST, Unicode PST and the
4 KB-page OST layout that no public sample has). It is written from the
format tables alone and shares no code or constants with the C++ library:
header fields and CRCs, B-tree pages with their trailers, blocks with their
trailers, encodings and zlib compression, and damaged variants.

Usage: pst_generator.py OUT_FILE MANIFEST_FILE < RECIPE_JSON

RECIPE (every key optional):
  store    a complete store from a description (pst_store_description.py),
           added to "nodes"
  layout   "ansi" | "unicode" | "ost"           (default "unicode")
  crypt    bCryptMethod written to the header    (default 0)
  wver     wVer written to the header            (default 14 / 23 / 36)
  header_only  true: write only the header (padded to `file_size`)
  file_size    bytes of a header-only file     (default 1024)
  fanout   {"nbt": n, "bbt": n}: entries per page (default: as many as fit)
  blocks   [BLOCK...]
  nodes    [{"nid": n, "data": bid, "sub": bid, "parent": nid}...]; instead of
           "data" a node may give "bytes" {"size": n, "pattern": text,
           "compress": true}, which become one data block or an XBLOCK or
           XXBLOCK tree of them, and instead of "sub" it may give "subnodes"
           [SUBNODE...] (each {"nid", "bytes", "subnodes"}, or "sub": "parent":
           the SLBLOCK that lists it), which become an
           SLBLOCK or, past "sub_fanout" entries (default: as many as fit),
           SLBLOCKs under an SIBLOCK; or instead of "data" a node may give
           "heap" HEAP, a heap-on-node that becomes its data, or "pc" PC, a
           property context, "tc" TC, a table context, or "nameid" NAMEID,
           the named-property map; a subnode's "bytes" may give "chunks"
           [hex...] instead: its data blocks, one per chunk; "data_damage"
           BLOCK overrides of the data block of a "heap", "pc" or "tc" node
PC (a property context: a heap whose BTH maps 2-byte ids to 6-byte entries):
  props    [PROP...] in any order
  fanout   records a BTH node (default: all in one leaf)
  compress as HEAP's
PROP:
  id, type the property id and the stored type word (0x2000 may be set)
  one of: "inline" n   the 4-byte field itself (fixed-size values)
          "hex"        the value's bytes
          "text"       the value as text: Windows-1252 for type 0x001E,
                       UTF-16LE otherwise
          "multi"      [hex...]: a multi-valued value (count, offsets,
                       items); "offsets" [n...] writes other offsets
  where    "heap" (default) | "subnode": where a value that is not inline
           is kept; a subnode gets the next NID of type 0x1F
  hnid     the 4-byte field written instead of the true HNID
TC (a table context: a heap whose root is the table header, a BTH from
    4-byte row ids to row indexes, and the row matrix):
  columns  [{"id", "type", "ib", "cb", "bit"}...]: the column descriptors
           in the order written
  rgib     [end of the 4-byte cells, of the 2-byte, of the 1-byte, row size]
  rows     [{"id": n, "cells": {"COLUMN-ID": CELL}}...]: the row id goes
           to offset 0; each cell given is written at its column's ib, cb
           bytes little-endian, and sets the column's existence bit
  CELL     n, or {"hex": ..., "where": "heap" (default) | "subnode"}: a
           variable-size value, whose HNID becomes the cell
  index    2 | 4: the width of a row index in the BTH (default 4)
  matrix   "heap" (default) | "subnode" | "none" (hnidRows 0)
  rows_per_block  rows per data block of a subnode matrix (default: as
           many as fit in one)
  ccols, hnid_rows, btype, header_rgib   values written in the header
           instead of the true ones
  fanout, compress as PC's
NAMEID (the map of node 0x61, a property context):
  buckets  the bucket count (default 5); "bucket_count" writes another value
  guids    ["{...}"...]: the GUID stream (default: the names' own GUIDs
           other than the three fixed ones, in order of first use)
  names    [{"guid": "{...}" | "PS_MAPI" | "PS_PUBLIC_STRINGS" | "NULL",
             "number": n | "name": text, "index": wPropIdx (default: the
             entry's position), "length": a name's byte count written
             instead of the true one}...]
  where    where the entry stream is kept ("heap" or "subnode")
HEAP (a heap-on-node: a header on page 0, a page map on every page, a bitmap
      header on page 8 and every 128th page after it):
  pages    [[hex...]...]: allocations placed on the given pages, in order
  bth      {"key": 2|4, "value": 6|4|2, "count": n, "fanout": n}: a BTH of
           `count` records (keys 3, 6, 9...; each value the key's bytes
           repeated), `fanout` records a node (default: all in one leaf),
           placed after the `pages` allocations; its header is the root
  per_page allocations a page at most when placing the BTH (default: as
           many as fit)
  root     hidUserRoot (default: the BTH header, else 0)
  client   bClientSig (default 0xBC); sig  bSig (default 0xEC)
  maps     {"PAGE": {"ibhnpm": n, "calloc": n, "offsets": [n...]}}: values
           written instead of the true ones in that page's map
  compress true: the blocks of the heap's data that zlib shrinks are
           stored compressed (OST)
  damage   {"header": "partial"|"full"|"both", "magic": "XXXX",
            "truncate": bytes kept, "eof_delta": added to ibFileEof,
            "nbt_leaf_cent": n, "bbt_leaf_cent": n (cEnt of the first leaf),
            "nbt_root_cent": n, "nbt_cycle": true (a non-leaf names the root),
            "nbt_page_bid": true, "nbt_ptype_repeat": true, "nbt_page_sig": true}
BLOCK:
  bid      the block id (bit 1 set: internal, never encoded)
  xblock   {"level": 1|2, "children": [bid...], "total": n, "cent": n,
            "btype": n}: the data of an XBLOCK or XXBLOCK, or
  slblock  {"entries": [[nid, data, sub]...], "cent": n, "level": n}, or
  siblock  {"entries": [[nid, bid]...], "cent": n, "level": n}, or
  data     hex of the block's data, or
  size, pattern   the data: `pattern` (text) repeated to `size` bytes
  compress true: store it as one zlib stream (OST)
  zlib     "short": a stream of one byte less; "broken": a damaged stream
  trailer  overrides in the trailer: {"bid","cb","sig","crc","object_type","uncompressed"}
  bbt      overrides in the block B-tree entry: {"cb","inflated","ref"}
  last     true: write the block last, so that its stretch ends at ibFileEof
  refs     cRef (default 2)

MANIFEST lines:
  layout NAME / crypt N / eof N
  block BID OFFSET CB INFLATED REFS HEX-OF-DECODED-DATA
  node NID DATA SUB PARENT
  nodedata NID SIZE PATTERN-HEX     (a node's data: the pattern repeated)
  subnode PATH SIZE PATTERN-HEX     (PATH: the NIDs from the NBT node down)
  heap NID ROOT PAGES               (a heap: hidUserRoot and its page count)
  alloc NID HID HEX                 (one allocation of a heap)
  bth NID HEADER-HID LEVELS         (a heap's BTH: bIdxLevels)
  bthrecord NID KEY VALUE-HEX       (its records in key order)
  prop NID ID TYPE FIELD VALUE-HEX  (a property context's entries in id
                                     order: the 4-byte field and the value,
                                     "-" for an empty one)
  tcrow NID INDEX ROWID ROW-HEX      (a table's rows in matrix order)
  nameid GUID number|string VALUE ID  (a name of the map and the store's
                                       id it gets; VALUE the number in hex
                                       or the name's UTF-16LE bytes in hex)
  storefolder JSON / storemessage JSON  (a complete store's folders and
                                       messages: pst_store_description.py)
"""

import json
import struct
import sys
import zlib

from pst_store_description import store_nodes

# The three layouts, field by field.
LAYOUTS = {
    "ansi": dict(
        idw=4, header=512, wver=14, eof_at=168, nbt_at=184, bbt_at=192, crypt_at=461, full_crc=False,
        page=512, area=496, cent_at=496, cent_w=1, centmax_at=497, cbent_at=498, level_at=499,
        ptype_at=500, sig_at=502, pcrc_at=508, pbid_at=504,
        nbt_leaf=16, bbt_leaf=12, nonleaf=12,
        trailer=12, align=64, max_stretch=8192,
        page_data=8180, xblock_bids=1019, sub_first=4, slentry=12, sientry=8,
    ),
    "unicode": dict(
        idw=8, header=568, wver=23, eof_at=184, nbt_at=216, bbt_at=232, crypt_at=513, full_crc=True,
        page=512, area=488, cent_at=488, cent_w=1, centmax_at=489, cbent_at=490, level_at=491,
        ptype_at=496, sig_at=498, pcrc_at=500, pbid_at=504,
        nbt_leaf=32, bbt_leaf=24, nonleaf=24,
        trailer=16, align=64, max_stretch=8192,
        page_data=8176, xblock_bids=1021, sub_first=8, slentry=24, sientry=16,
    ),
    "ost": dict(
        idw=8, header=568, wver=36, eof_at=184, nbt_at=216, bbt_at=232, crypt_at=513, full_crc=True,
        page=4096, area=4056, cent_at=4056, cent_w=2, centmax_at=4058, cbent_at=4060, level_at=4061,
        ptype_at=4072, sig_at=4074, pcrc_at=4076, pbid_at=4080,
        nbt_leaf=32, bbt_leaf=24, nonleaf=24,
        trailer=24, align=512, max_stretch=65536,
        page_data=65512, xblock_bids=8188, sub_first=8, slentry=24, sientry=16,
    ),
}

PTYPE_BBT = 0x80
PTYPE_NBT = 0x81

# The encoding table of the format's permutation (R, S and I, 256 each).
CRYPT_TABLE = [
    65, 54, 19, 98, 168, 33, 110, 187, 244, 22, 204, 4, 127, 100, 232, 93,
    30, 242, 203, 42, 116, 197, 94, 53, 210, 149, 71, 158, 150, 45, 154, 136,
    76, 125, 132, 63, 219, 172, 49, 182, 72, 95, 246, 196, 216, 57, 139, 231,
    35, 59, 56, 142, 200, 193, 223, 37, 177, 32, 165, 70, 96, 78, 156, 251,
    170, 211, 86, 81, 69, 124, 85, 0, 7, 201, 43, 157, 133, 155, 9, 160,
    143, 173, 179, 15, 99, 171, 137, 75, 215, 167, 21, 90, 113, 102, 66, 191,
    38, 74, 107, 152, 250, 234, 119, 83, 178, 112, 5, 44, 253, 89, 58, 134,
    126, 206, 6, 235, 130, 120, 87, 199, 141, 67, 175, 180, 28, 212, 91, 205,
    226, 233, 39, 79, 195, 8, 114, 128, 207, 176, 239, 245, 40, 109, 190, 48,
    77, 52, 146, 213, 14, 60, 34, 50, 229, 228, 249, 159, 194, 209, 10, 129,
    18, 225, 238, 145, 131, 118, 227, 151, 230, 97, 138, 23, 121, 164, 183, 220,
    144, 122, 92, 140, 2, 166, 202, 105, 222, 80, 26, 17, 147, 185, 82, 135,
    88, 252, 237, 29, 55, 73, 27, 106, 224, 41, 51, 153, 189, 108, 217, 148,
    243, 64, 84, 111, 240, 198, 115, 184, 214, 62, 101, 24, 68, 31, 221, 103,
    16, 241, 12, 25, 236, 174, 3, 161, 20, 123, 169, 11, 255, 248, 163, 192,
    162, 1, 247, 46, 188, 36, 104, 117, 13, 254, 186, 47, 181, 208, 218, 61,
    20, 83, 15, 86, 179, 200, 122, 156, 235, 101, 72, 23, 22, 21, 159, 2,
    204, 84, 124, 131, 0, 13, 12, 11, 162, 98, 168, 118, 219, 217, 237, 199,
    197, 164, 220, 172, 133, 116, 214, 208, 167, 155, 174, 154, 150, 113, 102, 195,
    99, 153, 184, 221, 115, 146, 142, 132, 125, 165, 94, 209, 93, 147, 177, 87,
    81, 80, 128, 137, 82, 148, 79, 78, 10, 107, 188, 141, 127, 110, 71, 70,
    65, 64, 68, 1, 17, 203, 3, 63, 247, 244, 225, 169, 143, 60, 58, 249,
    251, 240, 25, 48, 130, 9, 46, 201, 157, 160, 134, 73, 238, 111, 77, 109,
    196, 45, 129, 52, 37, 135, 27, 136, 170, 252, 6, 161, 18, 56, 253, 76,
    66, 114, 100, 19, 55, 36, 106, 117, 119, 67, 255, 230, 180, 75, 54, 92,
    228, 216, 53, 61, 69, 185, 44, 236, 183, 49, 43, 41, 7, 104, 163, 14,
    105, 123, 24, 158, 33, 57, 190, 40, 26, 91, 120, 245, 35, 202, 42, 176,
    175, 62, 254, 4, 140, 231, 229, 152, 50, 149, 211, 246, 74, 232, 166, 234,
    233, 243, 213, 47, 112, 32, 242, 31, 5, 103, 173, 85, 16, 206, 205, 227,
    39, 59, 218, 186, 215, 194, 38, 212, 145, 29, 210, 28, 34, 51, 248, 250,
    241, 90, 239, 207, 144, 182, 139, 181, 189, 192, 191, 8, 151, 30, 108, 226,
    97, 224, 198, 193, 89, 171, 187, 88, 222, 95, 223, 96, 121, 126, 178, 138,
    71, 241, 180, 230, 11, 106, 114, 72, 133, 78, 158, 235, 226, 248, 148, 83,
    224, 187, 160, 2, 232, 90, 9, 171, 219, 227, 186, 198, 124, 195, 16, 221,
    57, 5, 150, 48, 245, 55, 96, 130, 140, 201, 19, 74, 107, 29, 243, 251,
    143, 38, 151, 202, 145, 23, 1, 196, 50, 45, 110, 49, 149, 255, 217, 35,
    209, 0, 94, 121, 220, 68, 59, 26, 40, 197, 97, 87, 32, 144, 61, 131,
    185, 67, 190, 103, 210, 70, 66, 118, 192, 109, 91, 126, 178, 15, 22, 41,
    60, 169, 3, 84, 13, 218, 93, 223, 246, 183, 199, 98, 205, 141, 6, 211,
    105, 92, 134, 214, 20, 247, 165, 102, 117, 172, 177, 233, 69, 33, 112, 12,
    135, 159, 116, 164, 34, 76, 111, 191, 31, 86, 170, 46, 179, 120, 51, 80,
    176, 163, 146, 188, 207, 25, 28, 167, 99, 203, 30, 77, 62, 75, 27, 155,
    79, 231, 240, 238, 173, 58, 181, 89, 4, 234, 64, 85, 37, 81, 229, 122,
    137, 56, 104, 82, 123, 252, 39, 174, 215, 189, 250, 7, 244, 204, 142, 95,
    239, 53, 156, 132, 43, 21, 213, 119, 52, 73, 182, 18, 10, 127, 113, 136,
    253, 157, 24, 65, 125, 147, 216, 88, 44, 206, 254, 36, 175, 222, 184, 54,
    200, 161, 128, 166, 153, 152, 168, 47, 14, 129, 101, 115, 228, 194, 162, 138,
    212, 225, 17, 208, 8, 139, 42, 242, 237, 154, 100, 63, 193, 108, 249, 236,
]
TABLE_R = CRYPT_TABLE[0:256]
TABLE_S = CRYPT_TABLE[256:512]
TABLE_I = CRYPT_TABLE[512:768]


def check_tables():
    """The table's own consistency: I undoes R, S undoes itself."""
    assert all(TABLE_I[TABLE_R[b]] == b for b in range(256))
    assert all(TABLE_S[TABLE_S[b]] == b for b in range(256))


def format_crc(data):
    """The format's CRC (reflected EDB88320, start 0, no final inversion),
    taken from zlib's crc32, which inverts before and after."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def signature(offset, bid):
    x = (offset ^ bid) & 0xFFFFFFFF
    return ((x >> 16) ^ x) & 0xFFFF


def encode_permute(data):
    return bytes(TABLE_R[b] for b in data)


def encode_cyclic(data, bid):
    """The cyclic encoding keyed on the low 32 bits of the block id; the
    same steps decode."""
    key = bid & 0xFFFFFFFF
    w = (key ^ (key >> 16)) & 0xFFFF
    out = bytearray()
    for b in data:
        b = (b + (w & 0xFF)) & 0xFF
        b = TABLE_R[b]
        b = (b + (w >> 8)) & 0xFF
        b = TABLE_S[b]
        b = (b - (w >> 8)) & 0xFF
        b = TABLE_I[b]
        b = (b - (w & 0xFF)) & 0xFF
        out.append(b)
        w = (w + 1) & 0xFFFF
    return bytes(out)


def encode(data, method, bid):
    if bid & 2:
        return data
    if method == 1:
        return encode_permute(data)
    if method == 2:
        return encode_cyclic(data, bid)
    return data


def put(buf, at, width, value):
    buf[at:at + width] = (value & ((1 << (8 * width)) - 1)).to_bytes(width, "little")


class FileImage:
    def __init__(self, lay):
        self.lay = lay
        self.buf = bytearray(0x1000 if lay["page"] == 512 else 0x2000)

    def place(self, length, align):
        start = (len(self.buf) + align - 1) // align * align
        self.buf.extend(b"\0" * (start + length - len(self.buf)))
        return start


def internal_block(lay, recipe):
    """The data of an XBLOCK, XXBLOCK, SLBLOCK or SIBLOCK recipe, or None."""
    idw = lay["idw"]
    if "xblock" in recipe:
        x = recipe["xblock"]
        out = bytearray(8 + idw * len(x["children"]))
        put(out, 0, 1, x.get("btype", 1))
        put(out, 1, 1, x.get("level", 1))
        put(out, 2, 2, x.get("cent", len(x["children"])))
        put(out, 4, 4, x["total"])
        for i, child in enumerate(x["children"]):
            put(out, 8 + i * idw, idw, child)
        return bytes(out)
    for kind, size_key, level in (("slblock", "slentry", 0), ("siblock", "sientry", 1)):
        if kind in recipe:
            x = recipe[kind]
            first = lay["sub_first"]
            out = bytearray(first + lay[size_key] * len(x["entries"]))
            put(out, 0, 1, 2)
            put(out, 1, 1, x.get("level", level))
            put(out, 2, 2, x.get("cent", len(x["entries"])))
            for i, entry in enumerate(x["entries"]):
                for j, value in enumerate(entry):
                    put(out, first + i * lay[size_key] + j * idw, idw, value)
            return bytes(out)
    return None


def block_data(recipe, lay=None):
    inner = internal_block(lay, recipe) if lay else None
    if inner is not None:
        return inner
    if "data" in recipe:
        return bytes.fromhex(recipe["data"])
    pattern = recipe.get("pattern", "block %d " % recipe["bid"]).encode()
    size = recipe.get("size", 0)
    return (pattern * (size // max(1, len(pattern)) + 1))[:size]


def write_block(img, recipe, method):
    lay = img.lay
    bid = recipe["bid"]
    data = block_data(recipe, lay)
    stored = data
    if recipe.get("compress"):
        stored = zlib.compress(data)
        if recipe.get("zlib") == "short":
            stored = zlib.compress(data[:-1])
        elif recipe.get("zlib") == "broken":
            stored = stored[:2] + bytes(b ^ 0x5A for b in stored[2:])
    stored = encode(stored, method, bid)
    cb = len(stored)
    stretch = (cb + lay["trailer"] + lay["align"] - 1) // lay["align"] * lay["align"]
    offset = img.place(stretch, lay["align"])
    img.buf[offset:offset + cb] = stored
    t = recipe.get("trailer", {})
    trailer = bytearray(lay["trailer"])
    put(trailer, 0, 2, t.get("cb", cb))
    put(trailer, 2, 2, t.get("sig", signature(offset, bid)))
    crc = t.get("crc", format_crc(stored))
    tbid = t.get("bid", bid)
    if lay["idw"] == 4:
        put(trailer, 4, 4, tbid)
        put(trailer, 8, 4, crc)
    else:
        put(trailer, 4, 4, crc)
        put(trailer, 8, 8, tbid)
    if lay["trailer"] == 24:
        put(trailer, 16, 2, t.get("object_type", 2))
        put(trailer, 18, 2, t.get("uncompressed", len(data)))
    img.buf[offset + stretch - lay["trailer"]:offset + stretch] = trailer
    b = recipe.get("bbt", {})
    entry = dict(bid=bid, ib=offset, cb=b.get("cb", cb), inflated=b.get("inflated", len(data)),
                 ref=b.get("ref", recipe.get("refs", 2)))
    return entry, data


class PageTree:
    """Writes one B-tree (NBT or BBT) bottom-up and returns its root."""

    def __init__(self, img, ptype, next_page_bid):
        self.img = img
        self.ptype = ptype
        self.next_bid = next_page_bid
        self.pages = []  # (offset, bid, level, entries-bytes list)

    def write_page(self, level, entries, entry_size, cent=None):
        lay = self.img.lay
        page_bid = self.next_bid
        self.next_bid += 4
        offset = self.img.place(lay["page"], lay["page"])
        page = bytearray(lay["page"])
        for i, e in enumerate(entries):
            page[i * entry_size:(i + 1) * entry_size] = e
        put(page, lay["cent_at"], lay["cent_w"], len(entries) if cent is None else cent)
        put(page, lay["centmax_at"], lay["cent_w"] if lay["cent_w"] == 2 else 1, lay["area"] // entry_size)
        put(page, lay["cbent_at"], 1, entry_size)
        put(page, lay["level_at"], 1, level)
        put(page, lay["ptype_at"], 1, self.ptype)
        put(page, lay["ptype_at"] + 1, 1, self.ptype)
        put(page, lay["sig_at"], 2, signature(offset, page_bid))
        put(page, lay["pcrc_at"], 4, format_crc(bytes(page[:lay["area"]])))
        put(page, lay["pbid_at"], lay["idw"], page_bid)
        self.img.buf[offset:offset + lay["page"]] = page
        self.pages.append(dict(offset=offset, bid=page_bid, level=level))
        return (page_bid, offset)

    def build(self, leaf_entries, leaf_size, fanout, leaf_cent=None):
        """leaf_entries: list of (key, bytes) sorted by key."""
        lay = self.img.lay
        idw = lay["idw"]
        per_leaf = min(fanout or 10 ** 9, lay["area"] // leaf_size)
        per_node = min(fanout or 10 ** 9, lay["area"] // lay["nonleaf"])
        level_items = []
        chunks = [leaf_entries[i:i + per_leaf] for i in range(0, len(leaf_entries), per_leaf)] or [[]]
        for n, chunk in enumerate(chunks):
            ref = self.write_page(0, [e for _, e in chunk], leaf_size, leaf_cent if n == 0 else None)
            level_items.append((chunk[0][0] if chunk else 0, ref))
        level = 0
        while len(level_items) > 1:
            level += 1
            nxt = []
            for i in range(0, len(level_items), per_node):
                group = level_items[i:i + per_node]
                entries = []
                for key, (pbid, poff) in group:
                    e = bytearray(lay["nonleaf"])
                    put(e, 0, idw, key)
                    put(e, idw, idw, pbid)
                    put(e, 2 * idw, idw, poff)
                    entries.append(bytes(e))
                nxt.append((group[0][0], self.write_page(level, entries, lay["nonleaf"])))
            level_items = nxt
        return level_items[0][1]


def nbt_entry(lay, node):
    e = bytearray(lay["nbt_leaf"])
    idw = lay["idw"]
    put(e, 0, idw, node["nid"])
    put(e, idw, idw, node.get("data", 0))
    put(e, 2 * idw, idw, node.get("sub", 0))
    put(e, 3 * idw, 4, node.get("parent", 0))
    return bytes(e)


def bbt_entry(lay, entry):
    e = bytearray(lay["bbt_leaf"])
    idw = lay["idw"]
    put(e, 0, idw, entry["bid"])
    put(e, idw, idw, entry["ib"])
    put(e, 2 * idw, 2, entry["cb"])
    if lay["page"] == 4096:
        put(e, 2 * idw + 2, 2, entry["inflated"])
        put(e, 2 * idw + 4, 2, entry["ref"])
    else:
        put(e, 2 * idw + 2, 2, entry["ref"])
    return bytes(e)


def write_header(img, recipe, eof, nbt_root, bbt_root):
    lay = img.lay
    damage = recipe.get("damage", {})
    h = bytearray(lay["header"])
    h[0:4] = damage.get("magic", "!BDN").encode()[:4]
    h[8:10] = b"SO" if lay["page"] == 4096 else b"SM"
    put(h, 10, 2, recipe.get("wver", lay["wver"]))
    put(h, 12, 2, recipe.get("wverclient", 19))
    put(h, 14, 1, 1)  # bPlatformCreate
    put(h, 15, 1, 1)  # bPlatformAccess
    idw = lay["idw"]
    put(h, lay["eof_at"], idw, eof)
    put(h, lay["nbt_at"], idw, nbt_root[0])
    put(h, lay["nbt_at"] + idw, idw, nbt_root[1])
    put(h, lay["bbt_at"], idw, bbt_root[0])
    put(h, lay["bbt_at"] + idw, idw, bbt_root[1])
    put(h, lay["crypt_at"], 1, recipe.get("crypt", 0))
    put(h, lay["crypt_at"] - 1, 1, 0x80)  # bSentinel
    partial = format_crc(bytes(h[8:479]))
    if damage.get("header") in ("partial", "both"):
        partial ^= 1
    put(h, 4, 4, partial)
    if lay["full_crc"]:
        full = format_crc(bytes(h[8:524]))
        if damage.get("header") in ("full", "both"):
            full ^= 1
        put(h, 524, 4, full)
    img.buf[0:lay["header"]] = h


def damage_tree(img, tree, damage, prefix, ptype):
    lay = img.lay
    root = tree.pages[-1]
    if damage.get(prefix + "_root_cent") is not None:
        put(img.buf, root["offset"] + lay["cent_at"], lay["cent_w"], damage[prefix + "_root_cent"])
    if damage.get(prefix + "_cycle"):
        # The first non-leaf page below the root (or the root) names the root.
        target = next((p for p in tree.pages if p["level"] > 0), None)
        if target:
            put(img.buf, target["offset"] + lay["idw"], lay["idw"], root["bid"])
            put(img.buf, target["offset"] + 2 * lay["idw"], lay["idw"], root["offset"])
    if damage.get(prefix + "_page_bid"):
        put(img.buf, root["offset"] + lay["pbid_at"], lay["idw"], root["bid"] + 8)
    if damage.get(prefix + "_ptype_repeat"):
        put(img.buf, root["offset"] + lay["ptype_at"] + 1, 1, ptype ^ 1)
    if damage.get(prefix + "_page_sig"):
        put(img.buf, root["offset"] + lay["sig_at"], 2, signature(root["offset"], root["bid"]) ^ 0xFFFF)


def pattern_bytes(desc):
    if "hex" in desc:
        return bytes.fromhex(desc["hex"])
    pattern = desc.get("pattern", "data").encode()
    size = desc["size"]
    return (pattern * (size // max(1, len(pattern)) + 1))[:size]


def heap_id(lay, page, index):
    """A HID: the 1-based index from bit 5, the page from bit 16 (PST) or
    bit 19 (4 KB-page OST, whose index is 14 bits wide)."""
    assert 1 <= index <= (0x3FFF if lay["page"] == 4096 else 0x7FF), "allocation index"
    return (page << (19 if lay["page"] == 4096 else 16)) | (index << 5)


class HeapBuilder:
    """Lays out one heap-on-node page by page and returns its data."""

    def __init__(self, lay, desc, nid):
        self.lay = lay
        self.desc = desc
        self.nid = nid
        self.pages = [[]]  # allocations (bytes) per page
        self.manifest = []

    def page_header_size(self, page):
        if page == 0:
            return 12
        return 66 if page % 128 == 8 else 2

    def fits(self, page, data, limit):
        allocs = self.pages[page]
        if limit and len(allocs) >= limit:
            return False
        if len(allocs) >= (0x3FFF if self.lay["page"] == 4096 else 0x7FF):
            return False  # the HID's index is 11 bits wide (14 in the 4 KB-page OST layout)
        used = self.page_header_size(page) + sum(len(a) for a in allocs) + len(data)
        return used + 4 + 2 * (len(allocs) + 2) <= self.lay["page_data"]

    def place(self, data, page=None, limit=None):
        if page is None:
            page = len(self.pages) - 1
            if not self.fits(page, data, limit):
                self.pages.append([])
                page += 1
        while len(self.pages) <= page:
            self.pages.append([])
        self.pages[page].append(bytes(data))
        hid = heap_id(self.lay, page, len(self.pages[page]))
        self.manifest.append("alloc %d %d %s" % (self.nid, hid, bytes(data).hex()))
        return hid

    def bth(self, recipe):
        key_size, value_size = recipe["key"], recipe["value"]
        fanout = recipe.get("fanout") or 10 ** 9
        assert fanout >= 2, "a BTH fan-out below 2 never reaches a root"
        limit = self.desc.get("per_page")
        records = []
        for i in range(recipe.get("count", 0)):
            key = (i + 1) * 3
            value = (key.to_bytes(4, "little") * 2)[:value_size]
            records.append((key, value))
        records += [(k, bytes(v)) for k, v in recipe.get("records", [])]
        records.sort(key=lambda r: r[0])
        for key, value in records:
            self.manifest.append("bthrecord %d %d %s" % (self.nid, key, value.hex()))
        nodes = []
        for i in range(0, len(records), fanout):
            chunk = records[i:i + fanout]
            data = b"".join(k.to_bytes(key_size, "little") + v for k, v in chunk)
            nodes.append((chunk[0][0], self.place(data, limit=limit)))
        levels = 0
        root = nodes[0][1] if nodes else 0
        while len(nodes) > 1:
            levels += 1
            upper = []
            for i in range(0, len(nodes), fanout):
                chunk = nodes[i:i + fanout]
                data = b"".join(k.to_bytes(key_size, "little") + h.to_bytes(4, "little") for k, h in chunk)
                upper.append((chunk[0][0], self.place(data, limit=limit)))
            nodes = upper
            root = nodes[0][1]
        header = bytes([0xB5, key_size, value_size, levels]) + root.to_bytes(4, "little")
        hid = self.place(header, limit=limit)
        self.manifest.append("bth %d %d %d" % (self.nid, hid, levels))
        return hid

    def table(self, tc, n):
        """Places a table context's values, matrix, row index and header;
        returns the header's HID."""
        columns = {c["id"]: c for c in tc["columns"]}
        rgib = tc["rgib"]
        row_size = rgib[3]
        next_subnode = 1
        rows = []
        for r in tc.get("rows", []):
            row = bytearray(row_size)
            put(row, 0, 4, r["id"])
            for key, cell in r.get("cells", {}).items():
                if int(key) not in columns:
                    continue  # a cell of a column left out of a damaged table
                c = columns[int(key)]
                if isinstance(cell, dict):
                    value = bytes.fromhex(cell["hex"])
                    if cell.get("where") == "subnode":
                        cell = (next_subnode << 5) | 0x1F
                        next_subnode += 1
                        n.setdefault("subnodes", []).append({"nid": cell, "bytes": {"hex": value.hex(),
                                                                                     "size": len(value)}})
                    else:
                        cell = self.place(value) if value else 0
                # a damaged column may reach past the row: what lies outside is dropped
                value = cell.to_bytes(8, "little")[:c["cb"]][:max(0, row_size - c["ib"])]
                row[c["ib"]:c["ib"] + len(value)] = value
                if rgib[2] + c["bit"] // 8 < row_size:
                    row[rgib[2] + c["bit"] // 8] |= 0x80 >> (c["bit"] % 8)
            rows.append(bytes(row))
        for i, (r, row) in enumerate(zip(tc.get("rows", []), rows)):
            self.manifest.append("tcrow %d %d %d %s" % (self.nid, i, r["id"], row.hex()))
        where = tc.get("matrix", "heap")
        hnid_rows = 0
        if where == "heap" and rows:
            hnid_rows = self.place(b"".join(rows))
        elif where == "subnode":
            per = tc.get("rows_per_block") or self.lay["page_data"] // row_size
            chunks = [b"".join(rows[i:i + per]).hex() for i in range(0, len(rows), per)]
            hnid_rows = (next_subnode << 5) | 0x1F
            n.setdefault("subnodes", []).append({"nid": hnid_rows, "bytes": {"chunks": chunks}})
        width = tc.get("index", 4)
        index = self.bth({"key": 4, "value": width, "fanout": tc.get("fanout"),
                          "records": [[r["id"], i.to_bytes(width, "little")] for i, r in enumerate(tc.get("rows", []))]})
        header = bytearray(22)
        put(header, 0, 1, tc.get("btype", 0x7C))
        put(header, 1, 1, tc.get("ccols", len(tc["columns"])))
        for i, o in enumerate(tc.get("header_rgib", rgib)):
            put(header, 2 + 2 * i, 2, o)
        put(header, 10, 4, index)
        put(header, 14, 4, tc.get("hnid_rows", hnid_rows))
        for c in tc["columns"]:
            header += (c["type"].to_bytes(2, "little") + c["id"].to_bytes(2, "little") + c["ib"].to_bytes(2, "little") +
                       bytes([c["cb"], c["bit"]]))
        return self.place(bytes(header))

    def build(self):
        for page, allocs in enumerate(self.desc.get("pages", [])):
            for a in allocs:
                self.place(bytes.fromhex(a), page=page)
        if "allocs" in self.desc:
            # a property context: the values' HIDs (0 for an empty value) go
            # into the BTH records that wait for them
            hids = {pid: (self.place(value) if value else 0) for pid, value in self.desc["allocs"]}
            records = []
            for pid, ptype, field, value in self.desc["bth"]["records"]:
                field = hids[pid] if field is None else field
                records.append([pid, ptype.to_bytes(2, "little") + field.to_bytes(4, "little")])
                self.manifest.append("prop %d %d %d %d %s" % (self.nid, pid, ptype, field, value))
            self.desc["bth"]["records"] = records
        root = 0
        if "table" in self.desc:
            root = self.table(self.desc["table"], self.desc["table_node"])
        if "bth" in self.desc:
            root = self.bth(self.desc["bth"])
        root = self.desc.get("root", root)
        page_size = self.lay["page_data"]
        out = bytearray()
        for page, allocs in enumerate(self.pages):
            body = bytearray(self.page_header_size(page))
            offsets = []
            for a in allocs:
                offsets.append(len(body))
                body += a
            offsets.append(len(body))
            ibhnpm = len(body)
            over = self.desc.get("maps", {}).get(str(page), {})
            offsets = over.get("offsets", offsets)
            pagemap = bytearray(4 + 2 * len(offsets))
            put(pagemap, 0, 2, over.get("calloc", len(allocs)))
            for i, o in enumerate(offsets):
                put(pagemap, 4 + 2 * i, 2, o)
            body += pagemap
            put(body, 0, 2, over.get("ibhnpm", ibhnpm))
            if page == 0:
                put(body, 2, 1, self.desc.get("sig", 0xEC))
                put(body, 3, 1, self.desc.get("client", 0xBC))
                put(body, 4, 4, root)
            assert len(body) <= page_size, "heap page overflows its block"
            if page + 1 < len(self.pages):
                body += b"\0" * (page_size - len(body))
            out += body
        self.manifest.insert(0, "heap %d %d %d" % (self.nid, root, len(self.pages)))
        return bytes(out)


FIXED_GUIDS = {
    "NULL": b"\0" * 16,
    "PS_MAPI": bytes.fromhex("2803020000000000c000000000000046"),
    "PS_PUBLIC_STRINGS": bytes.fromhex("2903020000000000c000000000000046"),
}


def guid_bytes(text):
    """A GUID's stored bytes: its first three fields little-endian."""
    if text in FIXED_GUIDS:
        return FIXED_GUIDS[text]
    h = text.strip("{}").replace("-", "")
    return (bytes.fromhex(h[0:8])[::-1] + bytes.fromhex(h[8:12])[::-1] + bytes.fromhex(h[12:16])[::-1] +
            bytes.fromhex(h[16:32]))


def guid_text(b):
    return ("{%s-%s-%s-%s-%s}" % (b[0:4][::-1].hex(), b[4:6][::-1].hex(), b[6:8][::-1].hex(), b[8:10].hex(),
                                  b[10:16].hex())).upper()


def prop_value(p):
    """The bytes of a PROP that is not inline."""
    if "hex" in p:
        return bytes.fromhex(p["hex"])
    if "text" in p:
        return p["text"].encode("cp1252" if p["type"] & 0x0FFF == 0x001E else "utf-16-le")
    if "multi" in p:
        items = [bytes.fromhex(i) for i in p["multi"]]
        at = 4 + 4 * len(items)
        offsets = []
        for item in items:
            offsets.append(at)
            at += len(item)
        offsets = p.get("offsets", offsets)
        return (len(items).to_bytes(4, "little") + b"".join(o.to_bytes(4, "little") for o in offsets) +
                b"".join(items))
    return b""


def property_context(n):
    """A node's "pc": the HEAP recipe of its heap, with its value
    allocations placed and its subnodes added to the node."""
    pc = n["pc"]
    heap = {"bth": {"key": 2, "value": 6, "records": [], "fanout": pc.get("fanout")}, "compress": pc.get("compress"),
            "allocs": []}
    next_subnode = 1
    for p in sorted(pc["props"], key=lambda p: p["id"]):
        if "inline" in p:
            field, value = p["inline"], p["inline"].to_bytes(4, "little")
        else:
            value = prop_value(p)
            if p.get("where") == "subnode":
                field = (next_subnode << 5) | 0x1F
                next_subnode += 1
                n.setdefault("subnodes", []).append({"nid": field, "bytes": {"hex": value.hex(), "size": len(value)}})
            else:
                # a placeholder: the heap builder places the value and puts its HID here
                field = None
                heap["allocs"].append((p["id"], value))
        field = p.get("hnid", field)
        heap["bth"]["records"].append([p["id"], p["type"], field, value.hex() or "-"])
    return heap


def name_map_context(desc, manifest):
    """The PC recipe of the named-property map."""
    buckets = desc.get("buckets", 5)
    guids = [guid_bytes(g) for g in desc.get("guids", [])]
    if "guids" not in desc:
        for name in desc["names"]:
            g = guid_bytes(name["guid"])
            if g not in FIXED_GUIDS.values() and g not in guids:
                guids.append(g)
    entries, strings = b"", b""
    bucket_entries = {}
    for position, name in enumerate(desc["names"]):
        g = guid_bytes(name["guid"])
        fixed = list(FIXED_GUIDS.values())
        guid_index = fixed.index(g) if g in fixed else guids.index(g) + 3
        index = name.get("index", position)
        if "name" in name:
            text = name["name"].encode("utf-16-le")
            prop_id = len(strings)
            strings += name.get("length", len(text)).to_bytes(4, "little") + text
            strings += b"\0" * (-len(strings) % 4)
            key = format_crc(text)
            kind, value = 1, text.hex()
        else:
            prop_id = key = name["number"]
            kind, value = 0, "%x" % name["number"]
        entries += prop_id.to_bytes(4, "little") + ((guid_index << 1) | kind).to_bytes(2, "little") + \
            index.to_bytes(2, "little")
        bucket = (key ^ ((guid_index << 1) | kind)) % buckets
        bucket_entries.setdefault(bucket, b"")
        bucket_entries[bucket] += key.to_bytes(4, "little") + ((guid_index << 1) | kind).to_bytes(2, "little") + \
            index.to_bytes(2, "little")
        manifest.append("nameid %s %s %s %d" % (guid_text(g), "string" if kind else "number", value, 0x8000 + index))
    props = [
        {"id": 1, "type": 3, "inline": desc.get("bucket_count", buckets)},
        {"id": 2, "type": 0x102, "hex": b"".join(guids).hex()},
        {"id": 3, "type": 0x102, "hex": entries.hex(), "where": desc.get("where", "heap")},
        {"id": 4, "type": 0x102, "hex": strings.hex()},
    ]
    for bucket, data in sorted(bucket_entries.items()):
        props.append({"id": 0x1000 + bucket, "type": 0x102, "hex": data.hex()})
    return {"props": props + desc.get("extra_props", [])}


class TreeBuilder:
    """Turns nodes' "bytes" and "subnodes" into block recipes: one data block,
    or pages under XBLOCKs (each holding the layout's BIDs per XBLOCK) under
    an XXBLOCK; and SLBLOCKs, under an SIBLOCK past the fan-out."""

    def __init__(self, lay, sub_fanout):
        self.lay = lay
        self.sub_fanout = sub_fanout
        self.next_bid = 0x100000
        self.blocks = []
        self.manifest = []

    def bid(self, internal):
        self.next_bid += 4
        return self.next_bid + (2 if internal else 0)

    def data_tree(self, desc):
        if "chunks" in desc:
            pages = [bytes.fromhex(c) for c in desc["chunks"]]
            desc["size"] = sum(len(p) for p in pages)
            return self.data_tree_of(b"".join(pages), desc.get("compress"), pages)
        return self.data_tree_of(pattern_bytes(desc), desc.get("compress"))

    def data_tree_of(self, data, compress, pages=None):
        page = self.lay["page_data"]
        if pages is None:
            pages = [data[i:i + page] for i in range(0, len(data), page)] or [b""]
        bids = []
        for chunk in pages:
            bid = self.bid(False)
            # "shrinking": only the blocks that zlib makes smaller, as a
            # writer stores them
            shrinks = compress != "shrinking" or len(zlib.compress(chunk)) < len(chunk)
            self.blocks.append({"bid": bid, "data": chunk.hex(), "compress": bool(compress) and shrinks})
            bids.append(bid)
        if len(bids) == 1:
            return bids[0]
        per = self.lay["xblock_bids"]
        xblocks = []
        for i in range(0, len(bids), per):
            bid = self.bid(True)
            total = sum(len(p) for p in pages[i:i + per])
            self.blocks.append({"bid": bid, "xblock": {"level": 1, "children": bids[i:i + per], "total": total}})
            xblocks.append(bid)
        if len(xblocks) == 1:
            return xblocks[0]
        bid = self.bid(True)
        self.blocks.append({"bid": bid, "xblock": {"level": 2, "children": xblocks, "total": len(data)}})
        return bid

    def subnode_tree(self, subnodes, path):
        entries = []
        for sub in sorted(subnodes, key=lambda n: n["nid"]):
            if any(k in sub for k in ("pc", "tc", "heap")):
                # a property or table context kept in a subnode (an
                # attachment, a message's tables, an embedded message)
                self.expand_node(sub, path)
                entries.append([sub["nid"], sub["data"], sub.get("sub", 0)])
                continue
            desc = sub.get("bytes", {"size": 0})
            if "chunks" in desc:
                desc["size"] = sum(len(c) // 2 for c in desc["chunks"])
            data_bid = self.data_tree(desc) if desc["size"] else 0
            sub_bid = self.subnode_tree(sub["subnodes"], path + [sub["nid"]]) if sub.get("subnodes") else 0
            entries.append([sub["nid"], data_bid, sub_bid])
            self.manifest.append("subnode %s %d %s" % ("/".join(str(p) for p in path + [sub["nid"]]), desc["size"],
                                                       desc.get("pattern", "data").encode().hex()))
        per = self.sub_fanout or (self.lay["max_stretch"] - self.lay["trailer"] - 8) // self.lay["slentry"]
        leaves = []
        for i in range(0, len(entries), per):
            bid = self.bid(True)
            # "sub": "parent" names the SLBLOCK that holds the entry (a
            # subnode tree that contains itself)
            leaf = [[e[0], e[1], bid if e[2] == "parent" else e[2]] for e in entries[i:i + per]]
            self.blocks.append({"bid": bid, "slblock": {"entries": leaf}})
            leaves.append((entries[i][0], bid))
        if len(leaves) == 1:
            return leaves[0][1]
        bid = self.bid(True)
        self.blocks.append({"bid": bid, "siblock": {"entries": [list(e) for e in leaves]}})
        return bid

    def expand(self, nodes):
        for n in nodes:
            self.expand_node(n, [])

    def expand_node(self, n, path):
        """Turns one node's (or subnode's) content into blocks: its "data"
        and "sub" BIDs."""
        if "nameid" in n:
            n["pc"] = name_map_context(n["nameid"], self.manifest)
        if "pc" in n:
            n["heap"] = property_context(n)
        if "tc" in n:
            n["heap"] = {"table": n["tc"], "table_node": n, "client": 0x7C, "compress": n["tc"].get("compress")}
        if "heap" in n:
            heap = HeapBuilder(self.lay, n["heap"], n["nid"])
            n["data"] = self.data_tree_of(heap.build(), "shrinking" if n["heap"].get("compress") else None)
            self.manifest += heap.manifest
            if "data_damage" in n:
                # BLOCK overrides ("trailer", "bbt", "zlib") of the node's data block
                next(b for b in self.blocks if b["bid"] == n["data"]).update(n["data_damage"])
        if "bytes" in n:
            n["data"] = self.data_tree(n["bytes"])
            self.manifest.append("nodedata %d %d %s" % (n["nid"], n["bytes"]["size"],
                                                        n["bytes"].get("pattern", "data").encode().hex()))
        if "subnodes" in n:
            n["sub"] = self.subnode_tree(n["subnodes"], path + [n["nid"]])


def generate(recipe):
    check_tables()
    lay = LAYOUTS[recipe.get("layout", "unicode")]
    img = FileImage(lay)
    method = recipe.get("crypt", 0)
    damage = recipe.get("damage", {})
    manifest = ["layout " + recipe.get("layout", "unicode"), "crypt %d" % method]
    if recipe.get("header_only"):
        write_header(img, recipe, recipe.get("file_size", 1024), (0, 0), (0, 0))
        data = bytes(img.buf[:lay["header"]]).ljust(recipe.get("file_size", 1024), b"\0")
        return data[:recipe.get("file_size", 1024)], manifest

    expectations = []
    if "store" in recipe:
        nodes, expectations = store_nodes(recipe.get("layout", "unicode"), recipe["store"])
        recipe["nodes"] = recipe.get("nodes", []) + nodes
    trees = TreeBuilder(lay, recipe.get("sub_fanout"))
    trees.expand(recipe.get("nodes", []))
    blocks = sorted(recipe.get("blocks", []) + trees.blocks, key=lambda b: bool(b.get("last")))
    written = []
    for b in blocks:
        if b.get("last"):
            continue
        written.append(write_block(img, b, method))
    fanout = recipe.get("fanout", {})
    nodes = sorted(recipe.get("nodes", []), key=lambda n: n["nid"])
    nbt = PageTree(img, PTYPE_NBT, 0x10001 * 4)
    nbt_root = nbt.build([(n["nid"], nbt_entry(lay, n)) for n in nodes], lay["nbt_leaf"], fanout.get("nbt"),
                         damage.get("nbt_leaf_cent"))
    # The BBT's entries are known only once every block has its offset: the
    # blocks written last go before the tree's pages are placed.
    last = [b for b in blocks if b.get("last")]
    entries = sorted([e for e, _ in written], key=lambda e: e["bid"])
    bbt = PageTree(img, PTYPE_BBT, nbt.next_bid)
    # Reserve the BBT first when a block must end the file.
    last_written = []
    if last:
        # Place the tree pages, then the last blocks: the tree must list the
        # last blocks, so their offsets are computed ahead of writing.
        lay_pages = 0
        per_leaf = min(fanout.get("bbt") or 10 ** 9, lay["area"] // lay["bbt_leaf"])
        count = len(entries) + len(last)
        leaves = max(1, (count + per_leaf - 1) // per_leaf)
        lay_pages = leaves
        per_node = min(fanout.get("bbt") or 10 ** 9, lay["area"] // lay["nonleaf"])
        level = leaves
        while level > 1:
            level = (level + per_node - 1) // per_node
            lay_pages += level
        tree_start = img.place(lay["page"] * lay_pages, lay["page"])
        del img.buf[tree_start:]
        saved = bytes(img.buf)
        img.buf.extend(b"\0" * (lay["page"] * lay_pages))
        for b in last:
            last_written.append(write_block(img, b, method))
        tail = bytes(img.buf[len(saved) + lay["page"] * lay_pages:])
        img.buf = bytearray(saved)
        all_entries = sorted(entries + [e for e, _ in last_written], key=lambda e: e["bid"])
        bbt_root = bbt.build([(e["bid"], bbt_entry(lay, e)) for e in all_entries], lay["bbt_leaf"],
                             fanout.get("bbt"), damage.get("bbt_leaf_cent"))
        assert len(img.buf) == len(saved) + lay["page"] * lay_pages, "BBT size estimate"
        img.buf.extend(tail)
        written += last_written
    else:
        bbt_root = bbt.build([(e["bid"], bbt_entry(lay, e)) for e in entries], lay["bbt_leaf"], fanout.get("bbt"),
                             damage.get("bbt_leaf_cent"))
    damage_tree(img, nbt, damage, "nbt", PTYPE_NBT)
    damage_tree(img, bbt, damage, "bbt", PTYPE_BBT)
    eof = len(img.buf) + damage.get("eof_delta", 0)
    write_header(img, recipe, eof, nbt_root, bbt_root)
    manifest.append("eof %d" % eof)
    for e, data in sorted(written, key=lambda w: w[0]["bid"]):
        manifest.append("block %d %d %d %d %d %s" % (e["bid"], e["ib"], e["cb"], e["inflated"], e["ref"], data.hex()))
    for n in nodes:
        manifest.append("node %d %d %d %d" % (n["nid"], n.get("data", 0), n.get("sub", 0), n.get("parent", 0)))
    manifest += trees.manifest
    manifest += expectations
    out = bytes(img.buf)
    if "truncate" in damage:
        out = out[:damage["truncate"]]
    return out, manifest


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    data, manifest = generate(json.load(sys.stdin))
    with open(argv[1], "wb") as f:
        f.write(data)
    with open(argv[2], "w") as f:
        f.write("\n".join(manifest) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
