#!/usr/bin/python3
"""Lists what an IMAP user's folders hold, byte for byte, for comparing two
copies of a mailbox (Debian's Python, imaplib only).

    imap_digest.py HOST PORT USER PASSWORD FOLDER...

One line per message, sorted: "<folder> <Message-ID> <SHA-256 of the whole
message as the server gives it>".
"""
import hashlib
import imaplib
import re
import sys


def main():
    host, port, user, password = sys.argv[1:5]
    imap = imaplib.IMAP4(host, int(port))
    imap.login(user, password)
    lines = []
    for folder in sys.argv[5:]:
        typ, count = imap.select('"%s"' % folder, readonly=True)
        if typ != "OK" or int(count[0]) == 0:
            continue
        typ, data = imap.fetch("1:*", "(BODY.PEEK[])")
        for item in data or []:
            if not isinstance(item, tuple):
                continue
            text = item[1]
            found = re.search(rb"^Message-ID:\s*(\S+)", text, re.IGNORECASE | re.MULTILINE)
            key = found.group(1).decode("ascii", "replace") if found else "-"
            lines.append("%s %s %s" % (folder, key, hashlib.sha256(text).hexdigest()))
    imap.logout()
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
