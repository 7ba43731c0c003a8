#!/usr/bin/python3
"""Makes a mailbox of .eml files for the resume tests.

    make_mailbox.py FOLDER COUNT

writes COUNT messages into each of the folders Archive/, Inbox/ and Sent/
under FOLDER (which must not hold them yet), with Python's email package
from fixed texts, dates and bytes, so two runs give the same mailbox. Every
message has its own Message-ID and subject; every third one carries an
attachment of its own bytes, every fifth one an HTML body beside its text.
"""
import hashlib
import os
import sys
from datetime import datetime, timedelta, timezone
from email.message import EmailMessage
from email.utils import format_datetime

FOLDERS = ("Archive", "Inbox", "Sent")


def attachment_bytes(folder, number):
    """A few kilobytes that differ from message to message."""
    seed = ("%s-%d" % (folder, number)).encode("ascii")
    blocks = []
    size = 1500 + (number * 977) % 9000
    while sum(len(b) for b in blocks) < size:
        seed = hashlib.sha256(seed).digest()
        blocks.append(seed)
    return b"".join(blocks)[:size]


def message(folder, number):
    msg = EmailMessage()
    msg["Subject"] = "%s message %03d" % (folder, number)
    msg["From"] = "Ann Lee <ann@resume.example>"
    msg["To"] = "Bob Martin <bob@resume.example>"
    when = datetime(2024, 1, 1, 8, 0, tzinfo=timezone.utc) + timedelta(hours=number, minutes=FOLDERS.index(folder))
    msg["Date"] = format_datetime(when)
    msg["Message-ID"] = "<%s.%03d@resume.example>" % (folder.lower(), number)
    text = "Message %d of %s.\n\nLine with some words so the body is not empty.\n" % (number, folder)
    msg.set_content(text)
    if number % 5 == 0:
        msg.add_alternative("<html><body><p>Message %d of %s.</p></body></html>\n" % (number, folder),
                            subtype="html")
    if number % 3 == 0:
        msg.add_attachment(attachment_bytes(folder, number), "application", "octet-stream",
                           filename="data-%s-%03d.bin" % (folder.lower(), number))
    return msg


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_mailbox.py FOLDER COUNT")
    root, count = sys.argv[1], int(sys.argv[2])
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        for number in range(1, count + 1):
            msg = message(folder, number)
            for index, part in enumerate(p for p in msg.walk() if p.is_multipart()):
                part.set_boundary("resume-boundary-%d" % index)
            path = os.path.join(root, folder, "m%03d.eml" % number)
            if os.path.exists(path):
                sys.exit("make_mailbox.py: %s exists already" % path)
            with open(path, "wb") as out:
                out.write(msg.as_bytes())


if __name__ == "__main__":
    main()
