#!/usr/bin/python3
"""Fills an IMAP folder and fetches its messages back, for the IMAP reader's
tests (Debian's Python, imaplib only).

    imap_seed.py HOST PORT USER PASSWORD FOLDER OUTDIR ITEM...

Each ITEM is "FILE|FLAGS|DATE": the message file appended to FOLDER (made
when missing; "!NAME" deletes the folder NAME first, so it is made anew;
"!!NAME" deletes every folder but INBOX first) with the flags (blank-separated, may be empty) and the
internal date ("01-Jun-2021 10:00:00 +0000", may be empty). Afterwards
every message of FOLDER is fetched as imaplib gets it and written to
OUTDIR/<sequence number>.eml; one line per message is printed:
    <sequence number> <UID> <RFC822.SIZE>
"""
import imaplib
import re
import sys


def main():
    host, port, user, password, folder, outdir = sys.argv[1:7]
    imap = imaplib.IMAP4(host, int(port))
    imap.login(user, password)
    if folder.startswith("!!"):
        folder = folder[2:]
        typ, listed = imap.list()
        names = []
        for entry in listed or []:
            match = re.match(rb'\(.*?\) (?:"[^"]*"|NIL) "?(.*?)"?$', entry)
            if match and match.group(1).upper() != b"INBOX":
                names.append(match.group(1).decode())
        for name in sorted(names, key=len, reverse=True):
            imap.delete('"' + name + '"')
    elif folder.startswith("!"):
        folder = folder[1:]
        imap.delete(folder)
    imap.create(folder)
    for item in sys.argv[7:]:
        path, flags, date = item.split("|")
        with open(path, "rb") as message:
            data = message.read()
        flag_text = "(" + flags + ")" if flags else None
        date_text = '"' + date + '"' if date else None
        typ, answer = imap.append(folder, flag_text, date_text, data)
        if typ != "OK":
            sys.exit("APPEND of %s failed: %r" % (path, answer))
    typ, data = imap.select(folder, readonly=True)
    count = int(data[0])
    for number in range(1, count + 1):
        typ, answer = imap.fetch(str(number), "(UID RFC822.SIZE BODY.PEEK[])")
        head, body = answer[0]
        uid = re.search(rb"UID (\d+)", head).group(1).decode()
        size = re.search(rb"RFC822.SIZE (\d+)", head).group(1).decode()
        with open("%s/%d.eml" % (outdir, number), "wb") as out:
            out.write(body)
        print(number, uid, size)
    imap.logout()


if __name__ == "__main__":
    main()
