#!/usr/bin/python3
"""Compares the messages of two trees of message files as Python's email
package reads them, message by message (matched by subject):

    compare_round_trip.py SOURCE OUTPUT

For each message of SOURCE prints one line per field that differs in
OUTPUT: "<file> <field>: <source> | <output>", for the subject, the From,
To and Cc addresses (lower-cased, sorted), the date (as UTC) and the SHA-1
of each attachment's decoded bytes (sorted); "<file> missing" when OUTPUT
holds no message of that subject. Exits 0 after printing.
"""
import email
import email.policy
import email.utils
import hashlib
import os
import sys


def read(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.compat32)


def addresses(msg, name):
    return sorted(address.lower() for _, address in email.utils.getaddresses(msg.get_all(name, [])) if address)


def subject(msg):
    value = msg.get("Subject", "")
    return str(email.header.make_header(email.header.decode_header(value))).strip() if value else ""


def date(msg):
    value = msg.get("Date")
    if not value:
        return ""
    try:
        parsed = email.utils.parsedate_to_datetime(value)
    except (TypeError, ValueError):
        return "unreadable"
    if parsed.tzinfo is None:
        return parsed.strftime("%Y-%m-%d %H:%M:%S")
    return parsed.astimezone(__import__("datetime").timezone.utc).strftime("%Y-%m-%d %H:%M:%S")


def attachments(msg):
    found = []
    for part in msg.walk():
        if part.is_multipart() or part.get_filename() is None:
            continue
        found.append(hashlib.sha1(part.get_payload(decode=True) or b"").hexdigest())
    return sorted(found)


def fields(msg):
    return {"subject": subject(msg), "from": addresses(msg, "From"), "to": addresses(msg, "To"),
            "cc": addresses(msg, "Cc"), "date": date(msg), "attachments": attachments(msg)}


def tree(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            yield os.path.join(folder, name)


def main():
    source, output = sys.argv[1], sys.argv[2]
    written = {}
    for path in tree(output):
        f = fields(read(path))
        written.setdefault(f["subject"], f)
    for path in sorted(tree(source)):
        name = os.path.basename(path)
        f = fields(read(path))
        other = written.get(f["subject"])
        if other is None:
            print("%s missing" % name)
            continue
        for key in ("from", "to", "cc", "date", "attachments"):
            if f[key] != other[key]:
                print("%s %s: %s | %s" % (name, key, f[key], other[key]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
