#!/usr/bin/python3
"""Prints, for each message file (.eml) below FOLDER, sorted by subject,
the subject, the sender's display name and the text body as Python's email
module reads them.

Usage: eml_texts.py FOLDER
Output: one line per file: SUBJECT <tab> FROM <tab> BODY <tab>
"charset=" and the text part's charset; the body's line ends as "\\n",
its trailing line ends dropped.
"""

import email
import email.policy
import os
import sys


def main(argv):
    lines = []
    for root, _dirs, files in os.walk(argv[1]):
        for name in files:
            if not name.lower().endswith(".eml"):
                continue
            with open(os.path.join(root, name), "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            body = message.get_body(preferencelist=("plain",))
            text = body.get_content() if body is not None else ""
            text = text.replace("\r\n", "\n").rstrip("\n").replace("\n", "\\n")
            charset = body.get_content_charset() if body is not None else ""
            sender = message["from"]
            name = sender.addresses[0].display_name if sender is not None and sender.addresses else ""
            lines.append("%s\t%s\t%s\tcharset=%s" % (str(message["subject"]), name, text, charset))
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
