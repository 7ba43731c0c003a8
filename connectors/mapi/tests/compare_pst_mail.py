#!/usr/bin/python3
"""Compares what this connector's mail reader gave for a stand-in store
imported from a PST or OST file (`mapisim import-pst`, source OUTLOOK) with
what the PST connector (QPOST, source OST) gave for the file itself.

usage: compare_pst_mail.py recordings OUTLOOK.txt OST.txt
       compare_pst_mail.py embedded OUTLOOK_FOLDER OST_FOLDER

recordings: the recording writer's files of the two jobs. Items are paired
by folder, subject and date; per item the sender, date, flags, message id,
priority, importance, categories, recipients and every attachment part
(kind, name, SHA-1; an embedded message's kind and name) must agree, and
so must the set of items. The differences this reader has by design are
left aside: its system number, UID and FollowUpStatus (2 for an item
without a flag, for another system); "No Message ID" for an item without
one; its body parts, compared by kind only (named "Message Text", not
"Message Text.txt", folded at 79 bytes and ended with one more CR LF by
the body line writer, the HTML cleaned up); the "Internet Headers.txt"
part, which each reader rewrites its own way; the part order; this
reader's meeting-request notice ("Original Message.htm"); QPOST's
"Message.rtf" part of an RTF body; the address of a recipient that has
only a name holding "@" (this reader takes the name); PR_IMPORTANCE, which
this reader puts in Importance and QPOST in Priority; and OLE objects,
which this reader unpacks (compared by the name's stem).
embedded: the message files (EML) of the two jobs. Every message/rfc822
part (an embedded message) must have the same subject, sender name, To
and Cc addresses and text body (its words; those of the HTML body's visible
text where there is no text body: QPOST keeps only the HTML made from an
RTF body) on both sides; this reader's converter takes the sender's address from
PR_SENDER_EMAIL_ADDRESS and makes no HTML part from an RTF body, so
neither is compared.
Prints the counts and one line per difference; exit 1 when there is one.
"""
import collections
import html
import re
import email
import email.header
import email.policy
import email.utils
import os
import sys

BODY_KINDS = {"Text", "Html"}
COMPARED_FIELDS = ("SenderName", "SenderAddress", "MessageDate", "MsgUnRead", "MessageId", "Categories", "Subject")
# This reader's notice of a meeting request, an attachment of its own.
MEETING_NOTICE = "Original Message.htm"
# QPOST's part for an RTF body that this reader reads as its text body.
RTF_BODY_PART = "Message.rtf"


def is_ole_name(name):
    """The names OLE objects get: "ATT" and digits, or "Picture (...)"."""
    stem = os.path.splitext(name or "")[0]
    return (stem.startswith("ATT") and stem[3:].isdigit()) or stem.startswith("Picture (")


def attributes(text):
    out = {}
    for piece in text.split("; "):
        key, _, value = piece.partition("=")
        out[key] = value
    return out


def read_recording(path):
    items, item = [], None
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("Item: "):
                item = {"item": attributes(line[6:]), "fields": {}, "recipients": [], "parts": []}
            elif item is None:
                continue
            elif line == "End":
                items.append(item)
                item = None
            elif line.startswith("Recipient: "):
                r = attributes(line[11:])
                item["recipients"].append((r.get("type"), r.get("name"), r.get("address")))
            elif line.startswith("Part: "):
                item["parts"].append(attributes(line[6:]))
            else:
                key, _, value = line.partition(": ")
                item["fields"][key] = value
    return items


def key_of(item):
    return (item["item"].get("folder"), item["fields"].get("Subject", ""), item["fields"].get("MessageDate", ""))


def summary(item, ours):
    fields = {k: item["fields"].get(k, "") for k in COMPARED_FIELDS}
    if ours and fields["MessageId"] == "No Message ID":
        fields["MessageId"] = ""  # this reader's text for a message without one
    # PR_IMPORTANCE: this reader's Importance, QPOST's Priority.
    fields["importance"] = item["fields"].get("Importance" if ours else "Priority", "")
    fields = tuple(sorted(fields.items()))
    attachments = []
    bodies = []
    for p in item["parts"]:
        kind = p.get("kind")
        if kind == "Headers":
            continue
        if kind in BODY_KINDS:
            bodies.append(kind)
        elif ours and p.get("name") == MEETING_NOTICE:
            continue
        elif not ours and p.get("name") == RTF_BODY_PART:
            continue
        else:
            attachments.append((kind, p.get("name"), p.get("sha1", "")))
    # OLE objects: QPOST keeps the object's storage under its name, this
    # reader the picture or file inside it under that name with its
    # extension; compared by the name's stem.
    attachments = [(k, os.path.splitext(n or "")[0], "ole") if is_ole_name(n) else (k, n, d)
                   for k, n, d in attachments]
    # A recipient without an address whose name holds "@": this reader
    # takes the name as the address.
    recipients = [(t, n, a if a or ours or "@" not in (n or "") else n) for t, n, a in item["recipients"]]
    return fields, tuple(sorted(recipients)), tuple(sorted(attachments)), tuple(sorted(bodies))


def compare_recordings(outlook, ost):
    ours, theirs = read_recording(outlook), read_recording(ost)
    report = []
    mine = collections.defaultdict(list)
    for item in ours:
        mine[key_of(item)].append(summary(item, True))
    others = collections.defaultdict(list)
    for item in theirs:
        others[key_of(item)].append(summary(item, False))
    for key in sorted(set(mine) | set(others), key=repr):
        a, b = sorted(mine.get(key, []), key=repr), sorted(others.get(key, []), key=repr)
        if len(a) != len(b):
            report.append("item %r: %d from OUTLOOK, %d from OST" % (key, len(a), len(b)))
            continue
        for x, y in zip(a, b):
            for label, i in (("fields", 0), ("recipients", 1), ("attachments", 2)):
                if x[i] != y[i]:
                    report.append("item %r: %s OUTLOOK %r, OST %r" % (key, label, x[i], y[i]))
    print("items %d" % len(ours))
    return report


def embedded_messages(folder):
    found = []
    for base, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.compat32)
            for part in message.walk():
                if part.get_content_type() != "message/rfc822":
                    continue
                for inner in part.get_payload():
                    found.append(embedded_summary(inner))
    return collections.Counter(found)


def text_of(message):
    """The words of the text body, or of the HTML body's visible text when
    there is no text body (QPOST keeps only the HTML of an RTF body)."""
    for wanted in ("text/plain", "text/html"):
        for part in message.walk():
            if part.get_content_type() == wanted and part.get_content_disposition() != "attachment":
                data = part.get_payload(decode=True) or b""
                text = data.decode(part.get_content_charset() or "utf-8", errors="replace")
                if wanted == "text/html":
                    text = re.sub(r"(?is)<(style|head)\b.*?</\1>", " ", text)
                    text = html.unescape(re.sub(r"(?s)<[^>]*>", " ", text))
                return " ".join(text.split())
    return None


def addresses(message, header):
    return tuple(sorted(a.lower() for _, a in email.utils.getaddresses(message.get_all(header, [])) if a))


def embedded_summary(message):
    subject = str(email.header.make_header(email.header.decode_header(message.get("Subject", ""))))
    sender = email.utils.parseaddr(str(email.header.make_header(email.header.decode_header(message.get("From", "")))))
    return subject, sender[0], addresses(message, "To"), addresses(message, "Cc"), text_of(message)


def compare_embedded(outlook, ost):
    mine, theirs = embedded_messages(outlook), embedded_messages(ost)
    report = []
    for key in theirs - mine:
        report.append("embedded message only from OST: %r" % (key,))
    for key in mine - theirs:
        report.append("embedded message only from OUTLOOK: %r" % (key,))
    print("embedded %d" % sum(theirs.values()))
    return report


def main(argv):
    if len(argv) != 4 or argv[1] not in ("recordings", "embedded"):
        sys.stderr.write(__doc__)
        return 2
    report = compare_recordings(argv[2], argv[3]) if argv[1] == "recordings" else compare_embedded(argv[2], argv[3])
    for line in report:
        print(line)
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
