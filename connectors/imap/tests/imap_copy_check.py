#!/usr/bin/python3
"""Compares a mailbox copied from one IMAP user to another, as Python's
imaplib and email see both (Debian's Python, standard library only).

    imap_copy_check.py HOST PORT SOURCE_USER SOURCE_PASSWORD TARGET_USER TARGET_PASSWORD SOURCE=TARGET...

Prints, sorted:
    folder NAME COUNT            every mailbox of the target and its message count
    message TARGET ID VERDICT    for every message of each SOURCE folder: "same",
                                 "missing" (no message of that Message-ID in TARGET)
                                 or the differences ("subject", "from", "to", "cc",
                                 "part N", "parts", "seen", "flagged", "date"),
                                 blank-separated
Messages are matched by Message-ID, a message without one by its subject
(its ID is then printed as "[SUBJECT]"). A text part is compared by its decoded
text with line ends and trailing blanks ignored, any other part by its
decoded bytes and file name; the target may hold further empty text parts
(a builder's alternative). "date" compares the target's INTERNALDATE with
the instant of the source's Date header, or with the source's INTERNALDATE
when it has none.
"""
import email
import email.header
import email.policy
import email.utils
import imaplib
import re
import sys
import time


def connect(host, port, user, password):
    imap = imaplib.IMAP4(host, int(port))
    imap.login(user, password)
    return imap


def quoted(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def mailboxes(imap):
    names = []
    for entry in imap.list()[1] or []:
        match = re.match(rb'\(.*?\) (?:"[^"]*"|NIL) (.*)$', entry)
        name = match.group(1).decode()
        if name.startswith('"'):
            name = name[1:-1]
        names.append(name)
    return names


def key(message):
    found = (message.get("Message-ID") or "").strip()
    return found if found else "[%s]" % subject(message)


def messages(imap, mailbox):
    """Message-ID (or "[SUBJECT]") -> (parsed message, flags, INTERNALDATE instant)."""
    typ, data = imap.select(quoted(mailbox), readonly=True)
    if typ != "OK":
        return None
    out = {}
    if int(data[0]) == 0:
        return out
    typ, fetched = imap.fetch("1:*", "(FLAGS INTERNALDATE BODY.PEEK[])")
    for item in fetched:
        if not isinstance(item, tuple):
            continue
        head, body = item
        message = email.message_from_bytes(body, policy=email.policy.compat32)
        flags = set(re.search(rb"FLAGS \(([^)]*)\)", head).group(1).decode().split())
        internal = imaplib.Internaldate2tuple(head)
        instant = None if internal is None else int(time.mktime(internal))
        out[key(message)] = (message, flags, instant)
    return out


def addresses(message, header):
    return sorted(address.lower() for _, address in email.utils.getaddresses(message.get_all(header, [])))


def leaves(message):
    out = []
    for part in message.walk():
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text" and part.get_filename() is None:
            charset = part.get_content_charset() or "us-ascii"
            try:
                text = data.decode(charset, "replace")
            except LookupError:  # a charset Python does not know: read as UTF-8
                text = data.decode("utf-8", "replace")
            text = text.replace("\r\n", "\n")
            text = "\n".join(line.rstrip() for line in text.split("\n")).strip("\n")
            if text == "" and out:
                continue
            out.append(("text", text))
        else:
            out.append((part.get_filename(), data))
    return out


def subject(message):
    return str(email.header.make_header(email.header.decode_header(message.get("Subject", ""))))


def differences(source, target):
    (smsg, sflags, sinstant), (tmsg, tflags, tinstant) = source, target
    out = []
    if subject(smsg) != subject(tmsg):
        out.append("subject")
    for header in ("from", "to", "cc"):
        if addresses(smsg, header) != addresses(tmsg, header):
            out.append(header)
    sparts, tparts = leaves(smsg), leaves(tmsg)
    tparts = [p for p in tparts if not (p[0] == "text" and p[1] == "")] or tparts[:1]
    sparts = [p for p in sparts if not (p[0] == "text" and p[1] == "")] or sparts[:1]
    if len(sparts) != len(tparts):
        out.append("parts")
    else:
        for number, (spart, tpart) in enumerate(zip(sparts, tparts), 1):
            if spart != tpart:
                out.append("part %d" % number)
    for flag in ("\\Seen", "\\Flagged"):
        if (flag in sflags) != (flag in tflags):
            out.append(flag[1:].lower())
    sdate = email.utils.parsedate_tz(smsg.get("Date", ""))
    if smsg.get("Date") is None:
        expected = sinstant
    else:
        expected = None if sdate is None else email.utils.mktime_tz(sdate)
    if expected is None or expected != tinstant:
        out.append("date")
    return out


def main():
    host, port, suser, spassword, tuser, tpassword = sys.argv[1:7]
    source = connect(host, port, suser, spassword)
    target = connect(host, port, tuser, tpassword)
    lines = []
    for name in mailboxes(target):
        found = messages(target, name)
        lines.append("folder %s %d" % (name, -1 if found is None else len(found)))
    for pair in sys.argv[7:]:
        sname, tname = pair.split("=", 1)
        copied = messages(target, tname) or {}
        by_subject = {"[%s]" % subject(item[0]): item for item in copied.values()}
        for name, item in sorted(messages(source, sname).items()):
            match = copied.get(name) or (by_subject.get(name) if name.startswith("[") else None)
            if match is None:
                verdict = "missing"
            else:
                verdict = " ".join(differences(item, match)) or "same"
            lines.append("message %s %s %s" % (tname, name, verdict))
    for line in sorted(lines):
        print(line)
    source.logout()
    target.logout()


if __name__ == "__main__":
    main()
