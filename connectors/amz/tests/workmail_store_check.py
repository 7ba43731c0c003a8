#!/usr/bin/python3
"""Compares the messages the EWS fake stored in its WorkMail mode (the
.eml files under its --store folder) with the original .eml files of the
same folder and Message-ID (so that sources sharing a Message-ID, or
without one, are told apart by their folders), as
tests/servers/mime_comparison.py compares them, and checks that the
stored folder tree is the originals' tree.

    workmail_store_check.py --store DIR --source DIR --servers DIR [--accept FILE:FIELD ...]
    workmail_store_check.py --store DIR --list

DIR of --source holds the original messages in their folders (the tree a
message-file job reads). Prints one line per difference and "items: N";
exit 0 when every original is stored once, equal, in the folder of the
same path, else 1. Each --accept FILE:FIELD (FILE relative to --source,
FIELD one of the comparison's: subject, from, to, cc, date, parts) names a
difference the caller expects: it is listed and does not fail the check,
but one that does not occur does. With --list it prints
"folder<TAB>subject" for every stored message instead (folders with "/" between levels, in name order,
messages in the order they were stored)."""
import argparse
import email
import email.policy
import os
import sys


def eml_files(root):
    """(folder path relative to root, file path) of every .eml below root, sorted."""
    found = []
    for directory, _, files in os.walk(root):
        for name in files:
            if name.lower().endswith(".eml"):
                found.append((os.path.relpath(directory, root), os.path.join(directory, name)))
    return sorted(found)


def list_store(store):
    stored = []
    for folder, path in eml_files(os.path.join(store, "mail")):
        with open(path, "rb") as source:
            message = email.message_from_bytes(source.read(), policy=email.policy.default)
        number = int(os.path.basename(path).split(".")[0])
        stored.append((folder, number, str(message.get("Subject", ""))))
    for folder, _, subject in sorted(stored):
        print("%s\t%s" % (folder, subject))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--store", required=True)
    parser.add_argument("--source")
    parser.add_argument("--servers")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--accept", action="append", default=[], metavar="FILE:FIELD")
    args = parser.parse_args()
    if args.list:
        return list_store(args.store)
    sys.path.insert(0, args.servers)
    from mime_comparison import summary  # noqa: E402

    accepted = set(tuple(item.rsplit(":", 1)) for item in args.accept)
    seen = set()
    stored = {}
    for folder, path in eml_files(os.path.join(args.store, "mail")):
        with open(path, "rb") as source:
            message = email.message_from_bytes(source.read(), policy=email.policy.default)
        stored.setdefault((folder, str(message.get("Message-ID", "")).strip()), []).append(message)
    sources = {}
    for folder, path in eml_files(args.source):
        with open(path, "rb") as source:
            original = email.message_from_bytes(source.read(), policy=email.policy.default)
        key = (folder, str(original.get("Message-ID", "")).strip())
        sources.setdefault(key, []).append((os.path.relpath(path, args.source), original))
    failed = 0
    for key in sorted(set(sources) | set(stored)):
        originals, copies = sources.get(key, []), stored.get(key, [])
        if len(originals) != 1 or len(copies) != 1:
            print("%s %s: %d sources, stored %d times" % (key[0], key[1] or "(no Message-ID)", len(originals),
                                                          len(copies)))
            failed = 1
            continue
        name, original = originals[0]
        want, got = summary(original), summary(copies[0])
        for field in want:
            if want[field] == got[field]:
                continue
            if (name, field) in accepted:
                seen.add((name, field))
                print("%s: %s differs as accepted" % (name, field))
                continue
            print("%s: %s differs: %r != %r" % (name, field, want[field], got[field]))
            failed = 1
    for name, field in sorted(accepted - seen):
        print("%s: %s was accepted to differ but is alike" % (name, field))
        failed = 1
    print("items: %d" % sum(len(copies) for copies in stored.values()))
    return failed


if __name__ == "__main__":
    sys.exit(main())
