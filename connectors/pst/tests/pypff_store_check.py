#!/usr/bin/python3
"""Compares what `pstdump tree` or `pstdump messages` printed for a PST or
OST file with what two third-party readers give for the same file: pypff
(libpff's Python binding) and pffexport (libpff's exporter, for what pypff
has no reader of: recipients and embedded messages).

Usage: pypff_store_check.py tree FILE DUMP
       pypff_store_check.py messages FILE DUMP WORK_FOLDER
tree:     the normal folders (NID type 0x02) pypff reaches: each folder's
          normal subfolders, as a multiset of (name, message count) per
          parent (pypff does not list subfolders in hierarchy-table order).
messages: every message of those folders, by identifier: subject (without
          its prefix marker), sender, class, the four times, flags, text
          and HTML bodies, and its attachments as a multiset of (name,
          method, SHA-1 of the data); the record-set entries where pypff
          has no accessor. Then, over every message and embedded message
          pffexport writes, the multiset of (subject, recipients as (name,
          address, type)), and of (subject, body) for embedded messages.
Prints one line per difference; exits 0 when there is none, 1 when there
are, 2 when pypff or pffexport is missing.
"""

import collections
import hashlib
import json
import os
import shutil
import subprocess
import sys

from pypff_walk import open_store

NORMAL_FOLDER = 0x02
RECIPIENT_TYPES = {1: "To", 2: "CC", 3: "BCC"}
# pffexport writes no recipients for meeting requests and responses.
MEETING_CLASS = "IPM.Schedule.Meeting."
# The files in which pffexport writes an item's Outlook headers, by kind.
HEADER_FILES = ("OutlookHeaders.txt", "Appointment.txt", "Meeting.txt", "Contact.txt", "Task.txt",
                "DistributionList.txt")


def is_normal(identifier):
    return identifier & 0x1F == NORMAL_FOLDER


def strip_prefix(subject):
    """A subject without its prefix marker (U+0001 and a length)."""
    if subject and subject[0] == "\x01":
        return subject[2:]
    return subject


def entries_of(item):
    if item.number_of_record_sets < 1:
        return {}
    return {e.entry_type: e for e in item.get_record_set(0).entries}


def entry_text(entries, ident):
    e = entries.get(ident)
    if e is None:
        return None
    if e.data is None:
        return ""
    return (e.get_data_as_string() or "").rstrip("\0")


def entry_number(entries, ident):
    e = entries.get(ident)
    if e is None or e.data is None:
        return None
    return int.from_bytes(e.data[:8], "little")


def normal_folders(root):
    """(folder, its normal subfolders) depth first from the root."""
    stack = [root]
    while stack:
        folder = stack.pop()
        subs = []
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            if is_normal(sub.identifier):
                subs.append(sub)
        yield folder, subs
        stack.extend(subs)


def check_tree(store, dump, report):
    ours = {}

    def index(node):
        ours[node["id"]] = node
        for sub in node.get("folders", []):
            index(sub)

    index(dump)
    for error in errors_in(dump):
        report("tree: %s" % error)
    for folder, subs in normal_folders(store.get_root_folder()):
        node = ours.get(folder.identifier)
        if node is None:
            report("folder %d: missing" % folder.identifier)
            continue
        if node.get("messages") != folder.number_of_sub_messages:
            report("folder %d: %s messages, pypff %d" % (folder.identifier, node.get("messages"),
                                                         folder.number_of_sub_messages))
        theirs = collections.Counter((s.name or "", s.number_of_sub_messages) for s in subs)
        mine = collections.Counter((s.get("name", ""), s.get("messages")) for s in node.get("folders", []))
        if theirs != mine:
            report("folder %d: subfolders %s, pypff %s" % (folder.identifier, sorted(mine.items()),
                                                           sorted(theirs.items())))


def pypff_attachment(attachment):
    entries = entries_of(attachment)
    name = entry_text(entries, 0x3707)
    if name is None:
        name = entry_text(entries, 0x3704)
    method = entry_number(entries, 0x3705)
    digest = None
    data = entries.get(0x3701)
    if data is not None and data.value_type == 0x102:
        digest = hashlib.sha1(attachment.read_buffer(attachment.size) if attachment.size else b"").hexdigest()
    return (name, method, digest)


def pypff_message(m):
    entries = entries_of(m)
    html = entries.get(0x1013)
    if html is None or html.data is None:
        html = None
    elif html.value_type == 0x102:
        html = html.data.rstrip(b"\0")
    else:
        html = html.get_data_as_string().rstrip("\0").encode("utf-8")
    subject = entry_text(entries, 0x0037)
    return {
        "class": entry_text(entries, 0x001A),
        "subject": None if subject is None else strip_prefix(subject),
        "sender": entry_text(entries, 0x0C1A),
        "submit": entry_number(entries, 0x0039),
        "delivery": entry_number(entries, 0x0E06),
        "creation": entry_number(entries, 0x3007),
        "modification": entry_number(entries, 0x3008),
        "flags": entry_number(entries, 0x0E07),
        "body": entry_text(entries, 0x1000),
        "html": html,
        "attachments": sorted((pypff_attachment(m.get_attachment(i)) for i in range(m.number_of_attachments)),
                              key=repr),
    }


def our_message(line):
    html = line.get("html")
    if html is not None:
        html = html.encode("latin-1") if isinstance(html, str) and max(html, default="\0") <= "\xff" else \
            html.encode("utf-8")
        html = html.rstrip(b"\0")
    subject = line.get("subject")
    body = line.get("body")
    return {
        "class": line.get("class"),
        "subject": None if subject is None else strip_prefix(subject),
        "sender": line.get("sender"),
        "submit": line.get("submit"),
        "delivery": line.get("delivery"),
        "creation": line.get("creation"),
        "modification": line.get("modification"),
        "flags": line.get("flags"),
        "body": None if body is None else body.rstrip("\0"),
        "html": html,
        "attachments": sorted(((a.get("name"), a.get("method"), a.get("sha1")) for a in line.get("attachments", [])),
                              key=repr),
    }


def errors_in(value):
    """The texts of every "error" or "..._error" member, at any depth."""
    if isinstance(value, dict):
        for key, item in value.items():
            if key == "error" or key.endswith("_error"):
                yield "%s %s" % (key, item)
            else:
                yield from errors_in(item)
    elif isinstance(value, list):
        for item in value:
            yield from errors_in(item)


def check_messages(store, lines, report):
    ours = {}
    for line in lines:
        for error in errors_in(line):
            report("folder %s message %s: %s" % (line.get("folder"), line.get("id"), error))
        if "id" in line:
            ours[line["id"]] = line
    count = 0
    for folder, _ in normal_folders(store.get_root_folder()):
        if not is_normal(folder.identifier):
            continue
        for i in range(folder.number_of_sub_messages):
            m = folder.get_sub_message(i)
            line = ours.pop(m.identifier, None)
            if line is None:
                report("message %d: missing" % m.identifier)
                continue
            theirs, mine = pypff_message(m), our_message(line)
            for key in theirs:
                if theirs[key] != mine[key]:
                    report("message %d: %s %r, pypff %r" % (m.identifier, key, mine[key], theirs[key]))
            count += 1
    for ident in ours:
        report("message %d: not in pypff" % ident)
    return count


def read_fields(path):
    """The "Name: value" lines of a pffexport text file, as blocks (a blank
    line ends a block)."""
    blocks, block = [], {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if not line.strip():
                if block:
                    blocks.append(block)
                block = {}
                continue
            if ":" in line:
                key, value = line.split(":", 1)
                block.setdefault(key.strip(), value.strip())
    if block:
        blocks.append(block)
    return blocks


def pffexport_items(path, work):
    """(subject, recipients, body or None, embedded) of every item pffexport
    writes with its Outlook headers."""
    target = os.path.join(work, "pffexport")
    shutil.rmtree(target + ".export", ignore_errors=True)
    result = subprocess.run(["pffexport", "-q", "-t", target, path], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("pffexport failed: %s" % result.stderr.decode(errors="replace"))
    for folder, _, files in os.walk(target + ".export"):
        kinds = [k for k in HEADER_FILES if k in files]
        if not kinds:
            continue
        headers = {}
        for block in read_fields(os.path.join(folder, kinds[0])):
            headers.update(block)
        recipients = []
        if "Recipients.txt" in files:
            for block in read_fields(os.path.join(folder, "Recipients.txt")):
                recipients.append((block.get("Display name", ""), block.get("Email address", ""),
                                   block.get("Recipient type", "")))
        body = None
        if "Message.txt" in files:
            with open(os.path.join(folder, "Message.txt"), "rb") as f:
                body = f.read().decode("utf-8", errors="replace")
        yield headers.get("Subject", ""), tuple(sorted(recipients)), body, os.sep + "Attachments" + os.sep in folder


def our_items(lines):
    def visit(message, embedded):
        recipients = tuple(sorted((r.get("name", "").strip(), r.get("address", "").strip(),
                                   RECIPIENT_TYPES.get(r.get("type"), str(r.get("type"))))
                                  for r in message.get("recipients", [])))
        if message.get("class", "").startswith(MEETING_CLASS):
            recipients = ()
        yield strip_prefix(message.get("subject", "")).strip(), recipients, message.get("body"), embedded
        for a in message.get("attachments", []):
            if "message" in a:
                yield from visit(a["message"], True)

    for line in lines:
        yield from visit(line, False)


def check_recipients(path, lines, work, report):
    theirs = list(pffexport_items(path, work))
    mine = list(our_items(lines))
    # Items without recipients: pffexport writes no Recipients.txt for them,
    # and it exports more kinds of item than messages.
    their_recipients = collections.Counter((s, r) for s, r, _, _ in theirs if r)
    my_recipients = collections.Counter((s, r) for s, r, _, _ in mine if r)
    for key in (their_recipients - my_recipients):
        report("recipients missing: %r" % (key,))
    for key in (my_recipients - their_recipients):
        report("recipients not in pffexport: %r" % (key,))
    # Embedded messages: the same subjects, and the same text body where
    # pffexport writes one (it writes none for those of an appointment).
    their_embedded = collections.Counter(s for s, _, _, e in theirs if e)
    my_embedded = collections.Counter(s for s, _, _, e in mine if e)
    if their_embedded != my_embedded:
        report("embedded messages %r, pffexport %r" % (sorted(my_embedded.items()), sorted(their_embedded.items())))
    my_bodies = collections.Counter((s, (b or "").strip()) for s, _, b, e in mine if e)
    their_bodies = collections.Counter((s, b.strip()) for s, _, b, e in theirs if e and b is not None)
    for key in (their_bodies - my_bodies):
        report("embedded message body missing: %r" % (key,))
    return sum(their_embedded.values())


def main(argv):
    if len(argv) < 4 or argv[1] not in ("tree", "messages") or (argv[1] == "messages" and len(argv) != 5):
        sys.stderr.write(__doc__)
        return 2
    store = open_store(argv[2])
    if store is None:
        return 1
    differences = []
    with open(argv[3], encoding="utf-8") as f:
        text = f.read()
    if argv[1] == "tree":
        check_tree(store, json.loads(text), differences.append)
    else:
        if shutil.which("pffexport") is None:
            sys.stderr.write("pffexport is not installed (pff-tools)\n")
            return 2
        lines = [json.loads(line) for line in text.splitlines() if line.strip()]
        count = check_messages(store, lines, differences.append)
        embedded = check_recipients(argv[2], lines, argv[4], differences.append)
        print("messages %d embedded %d" % (count, embedded))
    for d in differences:
        print(d)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
