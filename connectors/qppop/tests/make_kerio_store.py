"""Writes a small Kerio user store for the qppop tests.

    make_kerio_store.py STORE [FIXTURES]

The store has one folder per case: mail with its index flags, contacts,
calendar and task folders (classes from status.fld and from the message
files), an empty calendar, a folder name in modified UTF-7, a contacts
status over mail messages, and folders the walk must leave out.

With FIXTURES (the shared fixtures folder), when it exists, the store also
gets the contacts folder "Fixture Contacts": one text/x-vcard message per
card file of FIXTURES/vcard/ and of FIXTURES/contacts-csv-ldif/ and for
the project's toolkit/tests/data/group.vcf (whose cards follow a UTF-8
byte-order mark), in the order of their paths. It prints one line per
message, "<message file> <card file>".
"""
import glob
import os
import sys

MAIL = ("From: Ann Lee <ann@example.org>\r\nTo: bob@example.org\r\nSubject: {subject}\r\n"
        "Date: Tue, 12 Mar 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n\r\nBody of {subject}\r\n")
VCARD_HEAD = "Subject: Card\r\nContent-Type: text/x-vcard; charset=utf-8\r\n\r\n"
# Three cards in one file, in the order they must arrive; the second with a
# note.
THREE_CARDS = (VCARD_HEAD +
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\n"
               "ORG:Example Ltd\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Bob;;;\r\nFN:Bob Roe\r\nTEL;TYPE=WORK:+1 555 0100\r\n"
               "NOTE:Met at the fair.\\nCall in May.\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Cy\r\nEMAIL;INTERNET:cy@example.org\r\nEND:VCARD\r\n")
GROUP = (VCARD_HEAD +
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
         "MEMBER;CN=\"Ann Lee\":mailto:ann@example.org\r\nMEMBER:mailto:bob@example.org\r\nEND:VCARD\r\n")
EVENT = ("Subject: Meeting\r\nContent-Type: text/calendar;\r\n method=PUBLISH;\r\n component=\"VEVENT\"\r\n\r\n"
         "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Meeting\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
TODO = ("Subject: Task\r\nContent-Type: text/calendar; component=vtodo\r\n\r\n"
        "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:Task\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")


def folder(store, path, status=None, messages=(), index=None):
    directory = os.path.join(store, *path.split("/"))
    os.makedirs(os.path.join(directory, "#msgs"), exist_ok=True)
    if status is not None:
        with open(os.path.join(directory, "status.fld"), "wb") as f:
            f.write(b"\x01\x00\x00\x00" if status == "" else status.encode() + b"\x00\x00binary tail")
    for name, text in messages:
        with open(os.path.join(directory, "#msgs", name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
    if index is not None:
        with open(os.path.join(directory, "index.fld"), "w", newline="") as f:
            f.write("".join(line + "\n" for line in index))


def card_files(fixtures):
    files = sorted(glob.glob(os.path.join(fixtures, "vcard", "**", "*.vcf"), recursive=True))
    files += sorted(glob.glob(os.path.join(fixtures, "contacts-csv-ldif", "**", "*.vcf"), recursive=True))
    files.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "toolkit", "tests",
                              "data", "group.vcf"))
    return [os.path.normpath(f) for f in files]


def fixture_contacts(store, fixtures):
    messages = []
    for number, path in enumerate(card_files(fixtures)):
        with open(path, "rb") as f:
            cards = f.read()
        mark = b"\xef\xbb\xbf" if path.endswith("group.vcf") else b""
        name = "%08x.eml" % (0x100 + number)
        messages.append((name, VCARD_HEAD.encode() + mark + cards))
        print(name, path)
    folder(store, "Fixture Contacts", "WIPF.Contact", messages)


def main(store, fixtures=None):
    folder(store, "Inbox", "WIPF.Note",
           [("0000000%d.eml" % i, MAIL.format(subject="Mail %d" % i)) for i in (1, 2, 3)],
           ["H header line", "U00000001     001", "U00000002     004", "U00000001     004"])
    folder(store, "Inbox/Projects", "WIPF.Note", [("00000010.eml", MAIL.format(subject="Project"))])
    folder(store, "Contacts", "WIPF.Contact", [("00000020.eml", THREE_CARDS), ("00000021.eml", GROUP)])
    folder(store, "Calendar", "WIPF.Appointment", [("00000030.eml", EVENT)])
    folder(store, "Tasks", "WIPF.Task", [("00000040.eml", TODO)])
    folder(store, "Empty Calendar", "WIPF.Appointment")
    folder(store, "Entw&APw-rfe", "WIPF.Note", [("00000050.eml", MAIL.format(subject="Draft"))])
    # The class sniffed from the messages wins over status.fld.
    folder(store, "Misfiled", "WIPF.Contact", [("00000060.eml", MAIL.format(subject="Misfiled"))])
    # A folder without status.fld but with messages is listed, one with
    # neither is not.
    folder(store, "Loose", None, [("00000070.eml", MAIL.format(subject="Loose"))])
    folder(store, "Nothing", "")
    # Left out with their subfolders.
    folder(store, "Deleted mailbox - 2023", "WIPF.Note", [("00000080.eml", MAIL.format(subject="Gone"))])
    folder(store, "Deleted mailbox - 2023/Inner", "WIPF.Note", [("00000081.eml", MAIL.format(subject="Gone"))])
    folder(store, "#deleted", "WIPF.Note", [("00000082.eml", MAIL.format(subject="Gone"))])
    folder(store, "Inbox/_hidden_x", "WIPF.Note", [("00000083.eml", MAIL.format(subject="Gone"))])
    # Not listed itself, but its subfolder is.
    folder(store, "__Internal", "WIPF.Note", [("00000084.eml", MAIL.format(subject="Gone"))])
    folder(store, "__Internal/Inbox", "WIPF.Note", [("00000085.eml", MAIL.format(subject="Kept"))])
    if fixtures and os.path.isdir(fixtures):
        fixture_contacts(store, fixtures)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
