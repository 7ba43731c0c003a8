#!/usr/bin/python3
"""Writes the corpus of the property-context fuzz target: small stores of
the three layouts made by the test generator (connectors/pst/tests/
pst_generator.py), with property contexts of every value form and
named-property maps of several buckets, and tables with their rows in the
heap or paged over a subnode's blocks, intact and damaged.

Usage: make_properties_corpus.py [FOLDER]   (default: properties_corpus
beside this script; existing files of the same names are replaced)
"""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "tests", "pst_generator.py")

ADDRESS = "{00062004-0000-0000-C000-000000000046}"
APPOINTMENT = "{00062002-0000-0000-C000-000000000046}"


def value_forms():
    return [
        {"id": 0x0037, "type": 0x1F, "text": "Subject \u00e9"},
        {"id": 0x0C1A, "type": 0x1E, "hex": "4a6f73e980"},
        {"id": 0x0E07, "type": 0x03, "inline": 17},
        {"id": 0x0E06, "type": 0x40, "hex": "00002b8cbbecd101"},
        {"id": 0x1000, "type": 0x1F, "text": "body " * 900, "where": "subnode"},
        {"id": 0x1013, "type": 0x102, "hex": "3c703e" * 50},
        {"id": 0x8000, "type": 0x1F, "text": "a@b.example"},
        {"id": 0x8001, "type": 0x1102, "multi": ["aa", "bbcc", ""]},
        {"id": 0x8002, "type": 0x101F, "multi": ["6100", "62006300"], "where": "subnode"},
        {"id": 0x8003, "type": 0x201F, "text": "compressed"},
        {"id": 0x8004, "type": 0x0B, "inline": 1},
    ]


def name_map(**extra):
    m = {"buckets": 3, "names": [
        {"guid": ADDRESS, "number": 0x8083},
        {"guid": APPOINTMENT, "number": 0x8083},
        {"guid": APPOINTMENT, "number": 0x820D},
        {"guid": "PS_PUBLIC_STRINGS", "name": "Keywords"},
        {"guid": "{00020386-0000-0000-C000-000000000046}", "name": "content-type"},
    ]}
    m.update(extra)
    return m


def store(layout, crypt=0, message=None, nameid=None, fanout=None, compress=False):
    pc = {"props": message if message is not None else value_forms(), "compress": compress}
    if fanout:
        pc["fanout"] = fanout
    nodes = [{"nid": 0x122, "pc": {"props": [{"id": 0x3001, "type": 0x1F, "text": "Inbox"}]}},
             {"nid": 0x200024, "pc": pc}]
    if nameid is not None:
        nodes.append({"nid": 0x61, "nameid": nameid})
    return {"layout": layout, "crypt": crypt, "nodes": nodes}


DAMAGED_VALUES = [
    {"id": 0x0100, "type": 0x1102, "hex": "0200000010000000 0c000000aabbccdd"},
    {"id": 0x0101, "type": 0x1102, "hex": "ffffffff0c000000"},
    {"id": 0x0102, "type": 0x1102, "hex": "010000000a00000000"},
    {"id": 0x0103, "type": 0x40, "hex": "00112233"},
    {"id": 0x0104, "type": 0x102, "hex": "00", "hnid": 0x7E0},
    {"id": 0x0105, "type": 0x102, "hex": "00", "hnid": 0xFF},
    {"id": 0x0106, "type": 0x1F, "hex": "410042000043"},
]

TABLE_COLUMNS = [
    {"id": 0x67F2, "type": 0x03, "ib": 0, "cb": 4, "bit": 0},
    {"id": 0x3001, "type": 0x1F, "ib": 4, "cb": 4, "bit": 1},
    {"id": 0x3602, "type": 0x03, "ib": 8, "cb": 4, "bit": 2},
    {"id": 0x0E06, "type": 0x40, "ib": 12, "cb": 8, "bit": 3},
    {"id": 0x360A, "type": 0x0B, "ib": 20, "cb": 1, "bit": 4},
]


def table_store(layout, matrix="heap", index=4, rows_per_block=0, count=12, **damage):
    rows = [{"id": 0x8022 + 32 * i, "cells": {
        str(0x67F2): 0x8022 + 32 * i, str(0x3602): i, str(0x0E06): 0x01D1ECBB8C2B0000 + i, str(0x360A): i & 1,
        str(0x3001): {"hex": ("Folder %d" % i).encode("utf-16-le").hex(), "where": "subnode" if i == 3 else "heap"}}}
        for i in range(count)]
    tc = {"columns": TABLE_COLUMNS, "rgib": [20, 20, 21, 22], "rows": rows, "index": index, "matrix": matrix,
          "rows_per_block": rows_per_block}
    tc.update(damage)
    return {"layout": layout, "nodes": [
        {"nid": 0x122, "pc": {"props": [{"id": 0x3001, "type": 0x1F, "text": "Root"}]}},
        {"nid": 0x12D, "tc": tc}]}


RECIPES = {
    "ansi-table.pst": table_store("ansi", index=2),
    "unicode-table-paged.pst": table_store("unicode", "subnode", rows_per_block=5),
    "ost-table-paged.pst": table_store("ost", "subnode", rows_per_block=4, compress=True),
    "unicode-table-damaged-header.pst": table_store("unicode", ccols=40, header_rgib=[20, 20, 21, 8]),
    "unicode-table-damaged-matrix.pst": table_store("unicode", "subnode", rows_per_block=5, hnid_rows=0x3F),

    "ansi-properties.pst": store("ansi", 1, nameid=name_map()),
    "unicode-properties.pst": store("unicode", 2, nameid=name_map(where="subnode")),
    "ost-properties.pst": store("ost", 0, nameid=name_map(), compress=True),
    "unicode-deep-property-tree.pst": store("unicode", 0, fanout=2, nameid=name_map(buckets=1)),
    "unicode-damaged-values.pst": store("unicode", 0, message=DAMAGED_VALUES, nameid=name_map()),
    "ansi-bucket-count-zero.pst": store("ansi", 0, nameid=name_map(bucket_count=0)),
    "ost-bucket-count-huge.pst": store("ost", 1, nameid=name_map(bucket_count=0xFFFFFFFF)),
    "unicode-name-past-strings.pst": store("unicode", 1, nameid={"buckets": 2, "names": [
        {"guid": "PS_PUBLIC_STRINGS", "name": "Keywords", "length": 4000},
        {"guid": ADDRESS, "number": 0x8083, "index": 9}]}),
    "unicode-map-without-buckets.pst": store("unicode", 0, nameid=name_map(
        buckets=2, bucket_count=4096, extra_props=[{"id": 0x1000, "type": 0x102, "hex": "", "hnid": 0x7E0}])),
}


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(HERE, "properties_corpus")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, recipe in RECIPES.items():
            subprocess.run([sys.executable, GENERATOR, os.path.join(folder, name), os.path.join(tmp, "manifest")],
                           input=json.dumps(recipe).encode(), check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
