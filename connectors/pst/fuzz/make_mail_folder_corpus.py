#!/usr/bin/python3
"""Writes the corpus of the mail-loop fuzz target: small stores written by
the test generator (connectors/pst/tests/pst_generator.py) in the three
layouts: a mail folder whose messages have text, HTML and compressed RTF
bodies, attachments (a MIME message in "Noname.dat", a binary
"smime.p7m", an embedded message holding another) and recipients; and
damaged messages: a bad block, a value outside its heap page, an embedded
message kept in a subnode tree that holds itself, a recipient table of
row size 0.

Usage: make_mail_folder_corpus.py [FOLDER]   (default:
corpus/convert_mail_folder beside this script; existing files of the same
names are replaced)
"""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "tests", "pst_generator.py")

MIME = "Content-Type: text/plain\r\nSubject: Inside\r\n\r\nThe inner text.\r\n"

MESSAGES = [
    {"subject": "Text and HTML", "sender": "Ann", "sender_address": "ann@example.com",
     "delivery": 133500000000000000, "flags": 1, "body": "Hello",
     "html": "<html>\n<body>Hello</body>\n</html>",
     "recipients": [{"name": "Bob", "address": "bob@example.com", "type": 1},
                    {"name": "Cy", "address": "cy@example.com", "type": 2}]},
    {"subject": "RTF", "rtf": "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <html>}x}"},
    {"subject": "Attachments", "body": "see",
     "attachments": [{"text": MIME}, {"name": "smime.p7m", "data": "3082010906092a86"},
                     {"name": "Message.rtf", "text": "{\\rtf1 x}"},
                     {"name": "Outer", "message": {"subject": "Level 1", "attachments": [
                         {"name": "Inner", "message": {"subject": "Level 2", "body": "deep"}}]}}]},
]

DAMAGED = [
    {"subject": "Bad block", "body": "x", "block_damage": {"trailer": {"sig": 1}}},
    {"subject": "Heap offset", "props": [{"id": 4096, "type": 31, "text": "y", "hnid": 960}]},
    {"subject": "Names itself", "attachments": [{"loop": "Inner"}]},
    {"subject": "Row size 0", "recipients": [{"name": "R", "address": "r@example.com"}],
     "recipient_table": {"rgib": [0, 0, 0, 0]}},
]


def store(messages):
    return {"folders": [{"name": "Top of Personal Folders", "folders": [
        {"name": "Inbox", "class": "IPF.Note", "messages": messages}]}]}


RECIPES = {
    "unicode-mail.pst": {"layout": "unicode", "store": store(MESSAGES)},
    "ansi-mail.pst": {"layout": "ansi", "store": store(MESSAGES)},
    "ost-mail.pst": {"layout": "ost", "store": store(MESSAGES)},
    "unicode-damaged-mail.pst": {"layout": "unicode", "store": store(DAMAGED + MESSAGES[:1])},
}


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(HERE, "corpus", "convert_mail_folder")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, recipe in RECIPES.items():
            subprocess.run([sys.executable, GENERATOR, os.path.join(folder, name), os.path.join(tmp, "manifest")],
                           input=json.dumps(recipe).encode(), check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
