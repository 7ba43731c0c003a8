#!/usr/bin/python3
"""Compares what the recording writer received from the PST connector's
mail reader with what two third-party readers give for the same file:
pypff (libpff's Python binding) for each mail item's subject, sender,
date, read flag, body parts and attachments, and pffexport (libpff's
exporter) for its recipients.

Usage: pypff_mail_check.py FILE RECORDING CHARSETS WORK_FOLDER
FILE       the PST or OST file
RECORDING  the recording writer's recording.txt of a job that read FILE
CHARSETS   "codepage=name,..." the names of the code pages the recording
           holds, as the engine gives them (the HTML part's meta line)
Items are those of the folders the recording names (InitWrite lines) that
are mail folders (not IPF.Contact, IPF.Appointment or IPF.Task). What
pypff cannot tell is left out: the HTML made from an RTF body (the
converter's), and messages whose attachments hold a MIME message.
Prints "items N top M" (items compared; messages directly in the top
folders, which the reader reads as the folder named by the store) and one line per difference;
exits 0 when there is none, 1 when there are, 2 when pypff or pffexport
is missing.
"""

import collections
import datetime
import hashlib
import shutil
import sys

from pypff_store_check import entries_of, entry_number, entry_text, is_normal, pffexport_items, strip_prefix
from pypff_folder_texts import CLASSES, container_class, content_count, is_contact, listed, skip_listed, store_name
from pypff_walk import open_store

TICKS_PER_SECOND = 10_000_000
RECIPIENT_TYPES = {"To": "To", "Cc": "CC", "Bcc": "BCC"}
MEETING_CLASS = "IPM.Schedule.Meeting."


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            i += 1
            c = {"r": "\r", "n": "\n"}.get(text[i], text[i])
        out.append(c)
        i += 1
    return "".join(out)


def attributes(text):
    """The "key=value; ..." pairs of a recording line, unescaped."""
    out, i = {}, 0
    parts = []
    cur = []
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            cur.append(text[i:i + 2])
            i += 2
            continue
        if c == ";":
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    parts.append("".join(cur))
    for p in parts:
        p = p.strip()
        if "=" in p:
            key, value = p.split("=", 1)
            out[key.strip()] = unescape(value.strip())
    return out


def read_recording(path):
    folders, items, item = [], [], None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for raw in f:
            line = raw.rstrip("\n")
            key, _, value = line.partition(": ")
            if key == "InitWrite":
                folders.append(attributes(value)["folder"])
            elif key == "Item":
                item = {"head": attributes(value), "fields": {}, "parts": [], "recipients": []}
            elif line == "End":
                # contacts, calendar entries and tasks are not mail items
                if item["fields"].get("ObjectType", "mail") in ("mail", "0"):
                    items.append(item)
                item = None
            elif item is not None and key == "Part":
                item["parts"].append(attributes(value))
            elif item is not None and key == "Recipient":
                item["recipients"].append(attributes(value))
            elif item is not None:
                item["fields"][key] = unescape(value)
    return folders, items


def cut(text, limit):
    data = text.encode("utf-8")
    if len(data) <= limit:
        return text
    data = data[:limit]
    return data.decode("utf-8", errors="ignore")


def date_text(ticks):
    if not ticks:
        return ""
    seconds = ticks // TICKS_PER_SECOND
    return (datetime.datetime(1601, 1, 1) + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%d %H:%M:%S")


def null_date(ticks):
    """The engine's unusable date: none, the year 1601, or after 2100."""
    if not ticks:
        return True
    try:
        year = (datetime.datetime(1601, 1, 1) + datetime.timedelta(seconds=ticks // TICKS_PER_SECOND)).year
    except OverflowError:
        return True
    return year == 1601 or year > 2100


def first_text(text):
    return None if text is None else text.split("\0")[0]


def with_meta(html, charset):
    """The HTML with the charset line after every line holding "<html",
    unchanged when a line holds "<meta http"."""
    lines = html.splitlines(keepends=True)
    out = []
    for line in lines:
        if b"<meta http" in line.lower():
            return html
        out.append(line)
        if b"<html" in line.lower():
            out.append(b'<META http-equiv="Content-Type" content="text/html; charset=' + charset.encode() + b'">\n')
    return b"".join(out)


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def expected_item(m, charsets):
    """(comparable fields, or None when left out)."""
    entries = entries_of(m)
    attachments = []
    for i in range(m.number_of_attachments):
        a = m.get_attachment(i)
        ae = entries_of(a)
        method = entry_number(ae, 0x3705)
        if method is not None:
            method &= 0xFFFFFFFF
        if method == 5:
            attachments.append(("Embedded", ""))
            continue
        name = entry_text(ae, 0x3707)
        if name is None:
            name = entry_text(ae, 0x3704)
        stored = ae.get(0x3701)
        ole_object = method == 6 and stored is not None and stored.value_type == 0x0D
        if name is None:
            name = "Object.bin" if ole_object else "Noname.dat"
        else:
            name = cut(first_text(name), 255)
        data = a.read_buffer(a.size) if a.size else b""
        if name == "Noname.dat" or name.lower() == "smime.p7m":
            if data[:12].lower() in (b"mime-version", b"content-type"):
                return None
        if name.lower() == "message.rtf":
            return None
        stored = ae.get(0x3701)
        if stored is None:
            continue  # "unable to read attachment"
        # pypff reads the data of binary values only (not of OLE objects).
        attachments.append(("Attachment", name, sha1(data) if stored.value_type == 0x102 else None))
    parts = []
    headers = first_text(entry_text(entries, 0x007D))
    if headers is not None:
        parts.append(("Headers", "Internet Headers.txt", sha1(headers.encode("utf-8"))))
    body = first_text(entry_text(entries, 0x1000))
    if body is not None:
        parts.append(("Text", "Message Text.txt", sha1(body.encode("utf-8"))))
    cpid = entry_number(entries, 0x3FDE)
    cpid = (cpid & 0xFFFFFFFF) if cpid else 28591
    if cpid >= 0x80000000:
        cpid -= 0x100000000
    html = entries.get(0x1013)
    formatted = None
    if html is not None and html.data is not None:
        parts.append(("Html", "HTML Part", sha1(with_meta(bytes(html.data), charsets.get(cpid, "?")))))
    elif entries.get(0x1009) is not None:
        formatted = "rtf"
    subject = entry_text(entries, 0x0037)
    delivery = entry_number(entries, 0x0E06)
    date = delivery if delivery is not None else entry_number(entries, 0x3007)
    if null_date(date):
        submit = entry_number(entries, 0x0039)
        if submit is not None:
            date = submit
    flags = entry_number(entries, 0x0E07)
    unread = 0 if flags is not None and flags & 1 else 1
    return {
        "Subject": cut(first_text(strip_prefix(subject or "")), 511),
        "SenderName": cut(first_text(entry_text(entries, 0x0C1A) or ""), 500),
        "MessageDate": date_text(date or 0),
        "MsgUnRead": "1" if unread else "",
        "parts": tuple(parts + sorted(attachments)),
        "formatted": formatted,
        "class": entry_text(entries, 0x001A) or "",
    }


def recorded_item(item):
    f = item["fields"]
    parts, attachments = [], []
    for p in item["parts"]:
        kind = p.get("kind")
        if kind == "Embedded":
            attachments.append(("Embedded", ""))
        elif kind == "Attachment" and p.get("name") != "Message.rtf":
            attachments.append(("Attachment", p.get("name", ""), p.get("sha1")))
        else:
            parts.append((kind, p.get("name", ""), p.get("sha1")))
    return {
        "Subject": f.get("Subject", ""),
        "SenderName": f.get("SenderName", ""),
        "MessageDate": f.get("MessageDate", ""),
        "MsgUnRead": f.get("MsgUnRead", ""),
        "parts": tuple(parts + sorted(attachments)),
    }


def mail_folders(store):
    """(path, folder) of the folders the reader lists (the listing rules of
    pypff_folder_texts.py) and reads as mail, and the number of messages
    directly in the top folders (levels 0 and 1), which it reads as the
    folder named by the store."""
    out, top = [], 0
    tops = {"name": store_name(store), "used": False}
    stack = [(store.get_root_folder(), 0, "")]
    while stack:
        folder, level, path = stack.pop()
        name = folder.name or ""
        entries = entries_of(folder)
        count = content_count(entries)
        kind = CLASSES.get(container_class(entries), 0)
        if level <= 1:
            top += folder.number_of_sub_messages
            if count > 0 and (level == 0 or not skip_listed(name)):
                shown = tops["name"] if not tops["used"] or not name else tops["name"] + "^" + name
                tops["used"] = True
                if kind == 0:
                    out.append((shown, folder))
        elif listed(level, name, count):
            path = path + "^" + name if path else name
            if kind == 0:
                out.append((path, folder))
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            if is_normal(sub.identifier):
                stack.append((sub, level + 1, path))
    return out, top


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    if shutil.which("pffexport") is None:
        sys.stderr.write("pffexport is not installed (pff-tools)\n")
        return 2
    store = open_store(argv[1])
    if store is None:
        return 1
    charsets = {}
    for pair in filter(None, argv[3].split(",")):
        number, name = pair.split("=", 1)
        charsets[int(number)] = name
    recorded_folders, items = read_recording(argv[2])
    differences = []
    theirs, left_out = collections.Counter(), set()
    formatted = {}
    folders, top = mail_folders(store)
    meeting_subjects = set()
    unread_data = set()  # (subject, attachment name) whose data pypff does not read
    for path, folder in folders:
        if path not in recorded_folders:
            differences.append("folder %s not converted" % path)
            continue
        for i in range(folder.number_of_sub_messages):
            m = folder.get_sub_message(i)
            e = expected_item(m, charsets)
            if e is None:
                left_out.add(entry_text(entries_of(m), 0x0037))
                continue
            if is_contact(e["class"]):
                continue  # left to the contacts job
            if e["class"].startswith(MEETING_CLASS):
                meeting_subjects.add(e["Subject"])
            formatted[(e["Subject"], e["MessageDate"])] = e["formatted"]
            unread_data |= {(e["Subject"], p[1]) for p in e["parts"] if p[0] == "Attachment" and p[2] is None}
            key = tuple((k, e[k]) for k in ("Subject", "SenderName", "MessageDate", "MsgUnRead", "parts"))
            theirs[key] += 1
    ours = collections.Counter()
    for item in items:
        r = recorded_item(item)
        r["parts"] = tuple(p[:2] + (None,) if p[0] == "Attachment" and (r["Subject"], p[1]) in unread_data else p
                           for p in r["parts"])
        if r["Subject"] in left_out:
            continue
        kind = formatted.get((r["Subject"], r["MessageDate"]))
        if kind == "rtf":
            # The HTML made from the RTF body is the converter's: only its place is checked.
            made = [p for p in r["parts"] if p[0] == "Html" or p[1] == "Message.rtf"]
            if len(made) > 1:
                differences.append("item %r: formatted bodies %r" % (r["Subject"], made))
            r["parts"] = tuple(p for p in r["parts"] if p not in made)
        ours[tuple((k, r[k]) for k in ("Subject", "SenderName", "MessageDate", "MsgUnRead", "parts"))] += 1
    for key in theirs - ours:
        differences.append("missing: %r" % (key,))
    for key in ours - theirs:
        differences.append("not in pypff: %r" % (key,))

    # Recipients, as pffexport writes them (none for meeting requests):
    # names and types; the addresses where pffexport gives an Internet
    # address (it gives PR_EMAIL_ADDRESS, an Exchange X.500 address where
    # the reader takes PR_SMTP_ADDRESS).
    theirs_named, their_addresses = collections.Counter(), set()
    for subject, recipients, _, embedded in pffexport_items(argv[1], argv[4]):
        if not recipients or embedded:
            continue
        theirs_named[(subject, tuple(sorted((n, t) for n, _a, t in recipients)))] += 1
        their_addresses |= {(subject, n, a, t) for n, a, t in recipients if not a.startswith("/")}
    mine_named, my_addresses = collections.Counter(), set()
    for item in items:
        subject = item["fields"].get("Subject", "").strip()
        if subject in left_out or subject in meeting_subjects:
            continue
        recipients = [(r.get("name", "").strip(), r.get("address", "").strip(),
                       RECIPIENT_TYPES.get(r.get("type"), r.get("type", ""))) for r in item["recipients"]]
        if recipients:
            mine_named[(subject, tuple(sorted((n, t) for n, _a, t in recipients)))] += 1
            my_addresses |= {(subject, n, a, t) for n, a, t in recipients}
    converted = {k[0][1].strip() for k in ours}
    for key in theirs_named - mine_named:
        if key[0] in converted and key[0] not in meeting_subjects:
            differences.append("recipients missing: %r" % (key,))
    for key in mine_named - theirs_named:
        differences.append("recipients not in pffexport: %r" % (key,))
    for key in their_addresses - my_addresses:
        if key[0] in converted:
            differences.append("recipient address missing: %r" % (key,))
    print("items %d top %d" % (sum(ours.values()), top))
    for d in differences:
        print(d)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
