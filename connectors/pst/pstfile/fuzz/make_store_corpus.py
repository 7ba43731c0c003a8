#!/usr/bin/python3
"""Writes the corpus of the store-object fuzz target: the complete store of
connectors/pst/tests/testdata/complete_store.json in the three layouts,
written by the test generator (connectors/pst/tests/pst_generator.py), and
damaged variants: a recipient table that is no table, one whose header
claims more columns than it holds, a hierarchy that names its own folder
and the root, hierarchies of search folders only, a truncated file.

Usage: make_store_corpus.py [FOLDER]   (default: store_corpus beside this
script; existing files of the same names are replaced)
"""

import copy
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests")
GENERATOR = os.path.join(TESTS, "pst_generator.py")

with open(os.path.join(TESTS, "testdata", "complete_store.json")) as f:
    COMPLETE = json.load(f)


def varied(change):
    """The complete store with `change` applied to its top folder."""
    desc = copy.deepcopy(COMPLETE)
    change(desc["folders"][0])
    return desc


def first_message(top):
    return top["folders"][0]["messages"][0]


RECIPES = {
    "ansi-store.pst": {"layout": "ansi", "store": COMPLETE},
    "unicode-store.pst": {"layout": "unicode", "store": COMPLETE},
    "ost-store.pst": {"layout": "ost", "store": COMPLETE},
    "unicode-recipients-not-a-table.pst": {"layout": "unicode", "store": varied(
        lambda top: first_message(top).update(recipient_table={"btype": 0xBC}))},
    "ost-recipients-too-many-columns.pst": {"layout": "ost", "store": varied(
        lambda top: first_message(top).update(recipient_table={"ccols": 40}))},
    "ansi-hierarchy-cycle.pst": {"layout": "ansi", "store": varied(
        lambda top: top.update(extra_rows=[0x8022, 0x122]))},
    "unicode-search-folders-only.pst": {"layout": "unicode", "store": {"folders": [
        {"name": "Top", "folders": [{"name": "S1", "search": True}, {"name": "S2", "search": True}]}]}},
    "unicode-truncated.pst": {"layout": "unicode", "store": COMPLETE, "damage": {"truncate": 12000}},
}


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(HERE, "store_corpus")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, recipe in RECIPES.items():
            subprocess.run([sys.executable, GENERATOR, os.path.join(folder, name), os.path.join(tmp, "manifest")],
                           input=json.dumps(recipe).encode(), check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
