#!/usr/bin/python3
"""Writes the corpus of the folder-table fuzz target: small stores written
by the test generator (connectors/pst/tests/pst_generator.py) in the three
layouts: a tree with a skip-listed folder, a search folder and classes,
and damaged trees: a hierarchy naming its own folder, its parent and the
root, one folder named below two parents, a subfolder table that is no
table, a row naming a folder node that does not exist.

Usage: make_folder_table_corpus.py [FOLDER]   (default:
corpus/build_folder_table beside this script; existing files of the same
names are replaced)
"""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "tests", "pst_generator.py")

# Node ids the generator gives: Top 0x8022, then its subfolders from
# Inbox 0x8042 on, then Old 0x80E2 below Inbox.
TOP, INBOX, OLD, ROOT = 0x8022, 0x8042, 0x80E2, 0x122


def tree(top=None, inbox=None, sent=None):
    return {"folders": [dict({"name": "Top of Personal Folders", "folders": [
        dict({"name": "Inbox", "class": "IPF.Note", "folders": [{"name": "Old"}]}, **(inbox or {})),
        dict({"name": "Sent Items", "class": "IPF.Note"}, **(sent or {})),
        {"name": "Conversation Action Settings", "folders": [{"name": "Kept", "class": "IPF.Task"}]},
        {"name": "Found", "search": True},
        {"name": "Calendar", "class": "IPF.Appointment"}]}, **(top or {}))]}


RECIPES = {
    "unicode-tree.pst": {"layout": "unicode", "store": tree()},
    "ansi-tree.pst": {"layout": "ansi", "store": tree()},
    "ost-tree.pst": {"layout": "ost", "store": tree()},
    "unicode-names-its-ancestors.pst": {"layout": "unicode", "store": tree(
        top={"extra_rows": [ROOT, TOP]}, inbox={"extra_rows": [TOP, INBOX]})},
    "ansi-folder-named-twice.pst": {"layout": "ansi", "store": tree(
        top={"extra_rows": [OLD]}, sent={"extra_rows": [INBOX]})},
    "ost-subfolder-table-no-table.pst": {"layout": "ost", "store": tree(inbox={"hierarchy_table": {"btype": 0xBC}})},
    "unicode-missing-folder-node.pst": {"layout": "unicode", "store": tree(top={"extra_rows": [0x9FE2]})},
}


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(HERE, "corpus", "build_folder_table")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, recipe in RECIPES.items():
            subprocess.run([sys.executable, GENERATOR, os.path.join(folder, name), os.path.join(tmp, "manifest")],
                           input=json.dumps(recipe).encode(), check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
