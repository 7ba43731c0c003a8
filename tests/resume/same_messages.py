#!/usr/bin/python3
"""Compares two trees of message files as Python's email package reads them.

    same_messages.py SOURCE OUTPUT

Each message is known by its folder (relative to the tree), Message-ID,
subject and the SHA-1 of each attachment's decoded bytes. Prints one line
per message of SOURCE that OUTPUT lacks ("missing ..."), holds more than
once ("twice ..."), and per message of OUTPUT that SOURCE lacks ("extra
..."), then a last line "messages: <source count> <output count>". Exits 0
when every message of SOURCE is in OUTPUT exactly once and nothing else is.
"""
import collections
import email
import email.policy
import hashlib
import os
import sys


def key(root, path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    folder = os.path.relpath(os.path.dirname(path), root)
    attachments = []
    for part in msg.walk():
        if part.is_multipart() or part.get_filename() is None:
            continue
        attachments.append(hashlib.sha1(part.get_payload(decode=True) or b"").hexdigest())
    return (folder, str(msg.get("Message-ID", "")).strip(), str(msg.get("Subject", "")).strip(),
            tuple(sorted(attachments)))


def read_tree(root):
    found = collections.Counter()
    for folder, _, names in os.walk(root):
        for name in names:
            found[key(root, os.path.join(folder, name))] += 1
    return found


def main():
    source, output = read_tree(sys.argv[1]), read_tree(sys.argv[2])
    faults = 0
    for item, count in sorted(source.items()):
        have = output.get(item, 0)
        if have == 0:
            print("missing %s" % (item,))
            faults += 1
        elif have > 1:
            print("twice %s" % (item,))
            faults += 1
    for item in sorted(set(output) - set(source)):
        print("extra %s" % (item,))
        faults += 1
    print("messages: %d %d" % (sum(source.values()), sum(output.values())))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
