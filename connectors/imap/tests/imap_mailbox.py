#!/usr/bin/python3
"""Empties or lists an IMAP user's mailbox, for the writer's conformance
target (Debian's Python, imaplib only).

    imap_mailbox.py HOST PORT USER PASSWORD clear
        deletes every folder but INBOX and every message of INBOX
    imap_mailbox.py HOST PORT USER PASSWORD list
        prints every folder (sorted) as "folder NAME", then the Subject of
        each of its messages in order as "  SUBJECT"
    imap_mailbox.py HOST PORT USER PASSWORD subjects FOLDER
        prints the Subject of each message of FOLDER in order
"""
import email
import email.policy
import imaplib
import re
import sys


def mailboxes(imap):
    names = []
    for entry in imap.list()[1] or []:
        match = re.match(rb'\(.*?\) (?:"[^"]*"|NIL) (.*)$', entry)
        name = match.group(1).decode()
        names.append(name[1:-1] if name.startswith('"') else name)
    return sorted(names)


def quoted(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def subjects(imap, name):
    typ, data = imap.select(quoted(name), readonly=True)
    if typ != "OK" or int(data[0]) == 0:
        return []
    out = []
    typ, fetched = imap.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    for item in fetched:
        if isinstance(item, tuple):
            message = email.message_from_bytes(item[1], policy=email.policy.default)
            out.append(str(message.get("Subject", "")))
    return out


def main():
    host, port, user, password, action = sys.argv[1:6]
    imap = imaplib.IMAP4(host, int(port))
    imap.login(user, password)
    if action == "clear":
        for name in sorted(mailboxes(imap), key=len, reverse=True):
            if name.upper() != "INBOX":
                imap.delete(quoted(name))
        typ, data = imap.select("INBOX")
        if int(data[0]) > 0:
            imap.store("1:*", "+FLAGS", "(\\Deleted)")
            imap.expunge()
    elif action == "list":
        for name in mailboxes(imap):
            print("folder " + name)
            for subject in subjects(imap, name):
                print("  " + subject)
    else:
        for subject in subjects(imap, sys.argv[6]):
            print(subject)
    imap.logout()


if __name__ == "__main__":
    main()
