#!/usr/bin/python3
"""Lists the drive export's items in a tree of message files as Python's
email package reads them.

    drive_items.py OUTPUT

One line per message, sorted: its folder (relative to OUTPUT, "/" between
levels), subject, sender's display name, date in UTC (ISO 8601), and per
attachment its file name and the SHA-1 of its decoded bytes, the fields
separated by tabs."""
import datetime
import email
import email.policy
import email.utils
import hashlib
import os
import sys


def describe(root, path):
    with open(path, "rb") as f:
        data = f.read()
    msg = email.message_from_bytes(data, policy=email.policy.default)
    folder = os.path.relpath(os.path.dirname(path), root).replace(os.sep, "/")
    # The raw header: an item without a sender address gives a From line
    # of a quoted display name alone, which reads as an address.
    raw = email.message_from_bytes(data, policy=email.policy.compat32)["From"] or ""
    pairs = email.utils.getaddresses([str(raw)])
    sender = (pairs[0][0] or pairs[0][1]) if pairs else ""
    date = ""
    if msg["Date"]:
        date = email.utils.parsedate_to_datetime(str(msg["Date"])).astimezone(datetime.timezone.utc)
        date = date.strftime("%Y-%m-%dT%H:%M:%SZ")
    fields = [folder, str(msg.get("Subject", "")), sender, date]
    for part in msg.walk():
        if part.is_multipart() or part.get_filename() is None:
            continue
        fields += [part.get_filename(), hashlib.sha1(part.get_payload(decode=True) or b"").hexdigest()]
    return "\t".join(fields)


def main():
    root = sys.argv[1]
    lines = []
    for folder, _, names in os.walk(root):
        for name in names:
            lines.append(describe(root, os.path.join(folder, name)))
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main()
