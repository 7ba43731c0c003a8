#!/usr/bin/python3
"""Checks a store that pst_generator.py wrote from a description against
its manifest's expectations ("storefolder" and "storemessage" lines): what
`pstdump tree` and `pstdump messages` printed for it, or what pffexport
(libpff's exporter, a third-party reader) exports from it.

Usage: store_manifest_check.py pstdump MANIFEST TREE_DUMP MESSAGES_DUMP
       store_manifest_check.py pffexport MANIFEST FILE WORK_FOLDER
pstdump:   the tree holds the manifest's normal folders, each with its name,
           message count and subfolders in order, and the messages are the
           manifest's, value for value.
pffexport: every folder of the manifest is exported under its path; each
           message (MessageNNNNN in contents-table order) has the subject,
           recipients, text body and attachments (names and SHA-1 of the
           bytes) of the manifest, embedded messages likewise.
Prints one line per difference; exits 0 when there is none, 1 when there
are, 2 when pffexport is missing.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys

RECIPIENT_TYPES = {1: "To", 2: "CC", 3: "BCC"}
# How pffexport names an item's folder and the file of its headers, by the
# item's class.
ITEM_KINDS = (("IPM.Contact", "Contact", "Contact.txt"), ("IPM.DistList", "DistributionList", "DistributionList.txt"),
              ("IPM.Appointment", "Appointment", "Appointment.txt"), ("IPM.Task", "Task", "Task.txt"),
              ("", "Message", "OutlookHeaders.txt"))


def item_kind(message):
    klass = message.get("class", "")
    return next(k for k in ITEM_KINDS if klass.startswith(k[0]))


def read_manifest(path):
    folders, messages = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, _, rest = line.partition(" ")
            if kind == "storefolder":
                folders.append(json.loads(rest))
            elif kind == "storemessage":
                messages.append(json.loads(rest))
    return folders, messages


def check_pstdump(folders, messages, tree, lines, report):
    ours = {}

    def index(node):
        ours[node["id"]] = node
        for sub in node.get("folders", []):
            index(sub)

    index(tree)
    for f in folders:
        node = ours.pop(f["id"], None)
        if node is None:
            report("folder %d: missing" % f["id"])
            continue
        if node.get("name", "") != f["name"] or node.get("messages") != f["messages"] or "error" in node:
            report("folder %d: %r, expected %r" % (f["id"], node, f))
        children = [c["id"] for c in folders if c["parent"] == f["id"] and c["id"] != f["id"]]
        if [c["id"] for c in node.get("folders", [])] != children:
            report("folder %d: subfolders %r, expected %r" % (f["id"], [c["id"] for c in node.get("folders", [])],
                                                             children))
    for ident in ours:
        report("folder %d: not in the manifest" % ident)
    if lines != messages:
        for i in range(max(len(lines), len(messages))):
            mine = lines[i] if i < len(lines) else None
            expected = messages[i] if i < len(messages) else None
            if mine != expected:
                report("message %d: %r, expected %r" % (i, mine, expected))


def read_fields(path):
    fields = []
    block = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if not line.strip():
                if block:
                    fields.append(block)
                block = {}
            elif ":" in line:
                key, value = line.split(":", 1)
                block.setdefault(key.strip(), value.strip())
    if block:
        fields.append(block)
    return fields


def check_exported_message(folder, expected, report):
    where = os.path.relpath(folder)
    _, prefix, header_file = item_kind(expected)
    if not os.path.basename(folder).startswith(prefix):
        report("%s: exported as another kind of item than %s" % (where, prefix))
        return
    headers = {}
    for block in read_fields(os.path.join(folder, header_file)):
        headers.update(block)
    if headers.get("Subject", "") != expected.get("subject", ""):
        report("%s: subject %r, expected %r" % (where, headers.get("Subject"), expected.get("subject")))
    recipients = []
    if os.path.exists(os.path.join(folder, "Recipients.txt")):
        for block in read_fields(os.path.join(folder, "Recipients.txt")):
            recipients.append((block.get("Display name"), block.get("Email address"), block.get("Address type"),
                               block.get("Recipient type")))
    wanted = [(r.get("name"), r.get("address"), r.get("address_type"), RECIPIENT_TYPES[r["type"]])
              for r in expected.get("recipients", [])]
    if recipients != wanted:
        report("%s: recipients %r, expected %r" % (where, recipients, wanted))
    if "body" in expected and prefix == "Message":  # pffexport writes no text of other kinds
        with open(os.path.join(folder, "Message.txt"), encoding="utf-8", newline="") as f:
            body = f.read()
        if body.rstrip() != expected["body"].rstrip():
            report("%s: body %r, expected %r" % (where, body, expected["body"]))
    attachments = os.path.join(folder, "Attachments")
    for number, a in enumerate(expected.get("attachments", []), 1):
        if "message" in a:
            inner = os.path.join(attachments, "Attachment%05d" % number, item_kind(a["message"])[1] + "00001")
            if not os.path.isdir(inner):
                report("%s: embedded message %d missing" % (where, number))
            else:
                check_exported_message(inner, a["message"], report)
            continue
        # pffexport names the file after the long file name only (else a
        # name of its own), behind the attachment's number
        files = sorted(n for n in os.listdir(attachments) if n.startswith("%d_" % number)) \
            if os.path.isdir(attachments) else []
        path = os.path.join(attachments, "%d_%s" % (number, a.get("name", "")))
        if not os.path.exists(path) and files:
            path = os.path.join(attachments, files[0])
        if not os.path.exists(path):
            report("%s: attachment %r missing" % (where, os.path.basename(path)))
            continue
        with open(path, "rb") as f:
            digest = hashlib.sha1(f.read()).hexdigest()
        if digest != a["sha1"]:
            report("%s: attachment %r has SHA-1 %s, expected %s" % (where, a.get("name"), digest, a["sha1"]))


def check_pffexport(folders, messages, path, work, report):
    target = os.path.join(work, "pffexport")
    shutil.rmtree(target + ".export", ignore_errors=True)
    result = subprocess.run(["pffexport", "-q", "-t", target, path], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    if result.returncode != 0:
        report("pffexport failed: %s" % result.stderr.decode(errors="replace"))
        return
    root = target + ".export"
    for f in folders:
        folder = os.path.join(root, *f["path"])
        if not os.path.isdir(folder):
            report("folder %r not exported" % "/".join(f["path"]))
            continue
        mine = [m for m in messages if m["folder"] == f["id"]]
        # items are numbered in contents-table order, whatever their kind
        exported = sorted((d for d in os.listdir(folder) if d[-5:].isdigit() and not d.startswith("Folder")),
                          key=lambda d: int(d[-5:]))
        exported = [d for d in exported if not os.path.isdir(os.path.join(folder, d, "Attachments")) or
                    any(os.path.exists(os.path.join(folder, d, k[2])) for k in ITEM_KINDS)]
        if len(exported) != len(mine):
            report("folder %r: %d messages exported, expected %d" % ("/".join(f["path"]), len(exported), len(mine)))
        for name, expected in zip(exported, mine):
            check_exported_message(os.path.join(folder, name), expected, report)


def main(argv):
    if len(argv) != 5 or argv[1] not in ("pstdump", "pffexport"):
        sys.stderr.write(__doc__)
        return 2
    folders, messages = read_manifest(argv[2])
    differences = []
    if argv[1] == "pstdump":
        with open(argv[3], encoding="utf-8") as f:
            tree = json.load(f)
        with open(argv[4], encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.strip()]
        check_pstdump(folders, messages, tree, lines, differences.append)
    else:
        if shutil.which("pffexport") is None:
            sys.stderr.write("pffexport is not installed (pff-tools)\n")
            return 2
        check_pffexport(folders, messages, argv[3], argv[4], differences.append)
    for d in differences:
        print(d)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
