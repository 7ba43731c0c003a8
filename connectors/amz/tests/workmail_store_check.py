#!/usr/bin/python3
"""Compares the messages the EWS fake stored in its WorkMail mode (the
.eml files under its --store folder) with the original .eml files of the
same Message-ID, as tests/servers/mime_comparison.py compares them, and
checks that the stored folder tree is the originals' tree.

    workmail_store_check.py --store DIR --source DIR --servers DIR
    workmail_store_check.py --store DIR --list

DIR of --source holds the original messages in their folders (the tree a
message-file job reads). Prints one line per difference and "items: N";
exit 0 when every original is stored once, equal, in the folder of the
same path, else 1. With --list it prints "folder<TAB>subject" for every
stored message instead (folders with "/" between levels, in name order,
messages in the order they were stored)."""
import argparse
import email
import email.policy
import os
import shutil
import sys
import tempfile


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
    args = parser.parse_args()
    if args.list:
        return list_store(args.store)
    sys.path.insert(0, args.servers)
    from mime_comparison import compare_with_originals  # noqa: E402

    stored, stored_folders = {}, {}
    for folder, path in eml_files(os.path.join(args.store, "mail")):
        with open(path, "rb") as source:
            message = email.message_from_bytes(source.read(), policy=email.policy.default)
        key = str(message.get("Message-ID", "")).strip()
        stored.setdefault(key, []).append(message)
        stored_folders.setdefault(key, []).append(folder)
    failed = 0
    originals = tempfile.mkdtemp()
    try:
        for index, (folder, path) in enumerate(eml_files(args.source)):
            with open(path, "rb") as source:
                data = source.read()
            key = str(email.message_from_bytes(data, policy=email.policy.default).get("Message-ID", "")).strip()
            if stored_folders.get(key, [folder]) != [folder]:
                print("%s: stored in %s, not %s" % (path, stored_folders.get(key), folder))
                failed = 1
            with open(os.path.join(originals, "%05d-%s" % (index, os.path.basename(path))), "wb") as out:
                out.write(data)
        failed |= compare_with_originals(originals, stored)
    finally:
        shutil.rmtree(originals)
    print("items: %d" % sum(len(copies) for copies in stored.values()))
    return failed


if __name__ == "__main__":
    sys.exit(main())
