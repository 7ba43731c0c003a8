#!/usr/bin/python3
"""Compares the messages of two trees of message files as Python's email
package reads them, message by message (matched by subject; among
messages of one subject, the closest):

    compare_round_trip.py SOURCE OUTPUT

For each message of SOURCE prints one line per field that differs in
OUTPUT: "<file> <field>: <source> | <output>", for the subject, the From,
To and Cc addresses (lower-cased, sorted), the date (as UTC) and the SHA-1
of each attachment's decoded bytes (sorted; the line ends of a part that
is not base64 or quoted-printable as CR LF); "<file> missing" when OUTPUT
holds no message of that subject. Exits 0 after printing.
"""
import email
import email.policy
import email.utils
import hashlib
import os
import re
import sys


def read(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.compat32)


def addresses(msg, name):
    return sorted(address.lower() for _, address in email.utils.getaddresses(msg.get_all(name, [])) if address)


def subject(msg):
    # Decoded as RFC 2047 says, by the default policy: compat32's
    # make_header puts a blank between an encoded word of another charset
    # and a following US-ASCII one ("example. .. so" for "example... so").
    value = msg.get("Subject", "")
    if not value:
        return ""
    unfolded = re.sub(r"\r?\n(?=[ \t])", "", str(value))
    return str(email.policy.default.header_factory("subject", unfolded)).strip()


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
        data = part.get_payload(decode=True) or b""
        # A part that is not base64 or quoted-printable is lines of the
        # message, whose line ends are CR LF in canonical form; the parser
        # hands them over as LF, while a base64 part keeps its bytes.
        if part.get("Content-Transfer-Encoding", "").strip().lower() not in ("base64", "quoted-printable"):
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        found.append(hashlib.sha1(data).hexdigest())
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
        written.setdefault(f["subject"], []).append(f)
    keys = ("from", "to", "cc", "date", "attachments")
    for path in sorted(tree(source)):
        name = os.path.basename(path)
        f = fields(read(path))
        candidates = written.get(f["subject"])
        if not candidates:
            print("%s missing" % name)
            continue
        # Several messages may share a subject (or have none): the one
        # closest to the source is its copy.
        other = min(candidates, key=lambda c: sum(f[key] != c[key] for key in keys))
        for key in keys:
            if f[key] != other[key]:
                print("%s %s: %s | %s" % (name, key, f[key], other[key]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
