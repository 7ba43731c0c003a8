#!/usr/bin/python3
"""Compares the message files that a job from a PST or OST file wrote
(the mail-file writer, "EML") with those that readpst (pst-utils, a
third-party PST reader) writes for the same file with -e, through Python's
email module: Subject, the From, To and Cc addresses, Date, and the
attachments (file name and SHA-1 of the decoded data).

Usage: readpst_eml_check.py FILE OURS_FOLDER WORK_FOLDER
Not compared: the RTF body that readpst writes as "rtf-body.rtf" and the
reader as "Message.rtf", readpst's calendar file of a meeting request, and
the attachments of embedded messages. Dates agree within five minutes
(submit time against delivery time).
Every item readpst writes below the store's top folder (it leaves out
some kinds of item and the Deleted Items folder) must be among ours in the
same folder. The items directly in the top folder, which the connector
does not read, are counted apart. Prints "readpst N top T compared C" and
one line per difference; exits 0 when there is none, 1 when there are, 2
when readpst is missing.
"""

import collections
import email
import email.header
import email.policy
import email.utils
import hashlib
import os
import re
import shutil
import subprocess
import sys

from pypff_store_check import entries_of, entry_text, strip_prefix
from pypff_walk import open_store, walk


def addresses(message, name):
    return tuple(sorted(a.lower() for _, a in email.utils.getaddresses(message.get_all(name, [])) if a))


def when(message):
    value = message.get("Date")
    if not value:
        return None
    try:
        return int(email.utils.parsedate_to_datetime(str(value)).timestamp())
    except (TypeError, ValueError):
        return None


def leaves(part):
    """The parts of a message that are not multiparts, without going into
    an embedded message."""
    if part.get_content_type() == "message/rfc822":
        return
    if part.is_multipart():
        for sub in part.get_payload():
            yield from leaves(sub)
    else:
        yield part


def attachments(message):
    out = []
    for part in leaves(message):
        filename = part.get_filename()
        # The RTF body: readpst's "rtf-body.rtf", the reader's "Message.rtf"
        # (when it does not convert); and readpst's own calendar file of a
        # meeting request.
        if not filename or filename in ("rtf-body.rtf", "Message.rtf") or re.fullmatch(r"i\d+\.ics", filename):
            continue
        data = part.get_payload(decode=True) or b""
        out.append((filename, hashlib.sha1(data).hexdigest()))
    return tuple(sorted(out))


def summary(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    subject = message.get("Subject", "")
    subject = str(email.header.make_header(email.header.decode_header(subject))) if subject else ""
    return (" ".join(subject.split()), addresses(message, "From"), addresses(message, "To"),
            addresses(message, "Cc"), when(message), attachments(message))


def by_folder(folder, skip_top):
    """{relative folder: [summary...]} of the message files below `folder`;
    with skip_top, the first level is the store's top folder: its own
    files are counted apart and its name left out of the paths."""
    out, top = collections.defaultdict(list), 0
    for root, _, names in os.walk(folder):
        relative = os.path.relpath(root, folder)
        parts = [] if relative == "." else relative.split(os.sep)
        if skip_top:
            if len(parts) <= 1:
                top += sum(1 for n in names if n.lower().endswith(".eml"))
                continue
            parts = parts[1:]
        for name in names:
            if name.lower().endswith(".eml"):
                out["/".join(parts)].append(summary(os.path.join(root, name)))
    return out, top


# readpst dates an item by its submit time, the reader by its delivery
# time; the two differ by the seconds the message took.
DATE_SLACK = 300


def agrees(theirs, mine, store):
    """Whether our item shows what readpst shows. Not compared: the headers
    readpst makes itself for an item without Internet headers (From
    "MAILER-DAEMON", recipients by display name), the recipients of a
    report (readpst takes its Internet headers, the reader its recipient
    table), the Date of an item readpst gives none, and OLE-object
    attachments (readpst and the reader write different forms of them)."""
    subject, sender, to, cc, date, files = theirs
    made_up = sender == ("mailer-daemon",)
    if mine[0] != subject:
        return False
    if not made_up and mine[1] != sender:
        return False
    if not made_up and subject not in store["reports"] and (mine[2] != to or mine[3] != cc):
        return False
    objects = store["objects"].get(subject, set())
    if tuple(f for f in files if f[0] not in objects) != tuple(f for f in mine[5] if f[0] not in objects):
        return False
    return date is None or (mine[4] is not None and abs(mine[4] - date) <= DATE_SLACK)


def store_facts(path):
    """What pypff tells of the file: the subjects of reports, and by subject
    the names of attachments that are OLE objects (written as "Object.bin"
    when they have none)."""
    facts = {"reports": set(), "objects": collections.defaultdict(set)}
    store = open_store(path)
    if store is None:
        return facts
    for message in walk(store.get_root_folder(), with_folders=False):
        entries = entries_of(message)
        subject = " ".join(strip_prefix(entry_text(entries, 0x0037) or "").split())
        if (entry_text(entries, 0x001A) or "").upper().startswith("REPORT."):
            facts["reports"].add(subject)
        for i in range(message.number_of_attachments):
            ae = entries_of(message.get_attachment(i))
            data = ae.get(0x3701)
            if data is not None and data.value_type == 0x0D:
                name = entry_text(ae, 0x3707)
                if name is None:
                    name = entry_text(ae, 0x3704)
                facts["objects"][subject].add(name or "Object.bin")
    return facts


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    if shutil.which("readpst") is None:
        sys.stderr.write("readpst is not installed (pst-utils)\n")
        return 2
    out = os.path.join(argv[3], "readpst")
    os.makedirs(out, exist_ok=True)
    # -j 0: readpst's parallel folder jobs race with each other on a busy
    # machine and now and then write an item empty or with doubled recipients.
    result = subprocess.run(["readpst", "-j", "0", "-e", "-q", "-o", out, argv[1]], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    if result.returncode != 0:
        print("readpst failed: %s" % result.stderr.decode(errors="replace"))
        return 1
    facts = store_facts(argv[1])
    theirs, top = by_folder(out, True)
    ours, _ = by_folder(argv[2], False)
    differences, compared = [], 0
    for folder, items in sorted(theirs.items()):
        left = list(ours.get(folder, []))
        for item in items:
            match = next((m for m in left if agrees(item, m, facts)), None)
            if match is None:
                differences.append("%s: readpst item not among ours: %r; ours with that subject: %r" % (
                    folder, item, [m for m in left if m[0] == item[0]]))
                continue
            left.remove(match)
            compared += 1
    print("readpst %d top %d compared %d" % (sum(len(v) for v in theirs.values()), top, compared))
    for d in differences:
        print(d)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
