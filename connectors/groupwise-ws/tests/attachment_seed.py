#!/usr/bin/python3
"""Writes the mail items of the attachment reader's tests into a seed folder
of the fake GroupWise server (tests/servers/gws_items.py), and prints the
SHA-256 of a file.

    attachment_seed.py SEED            the items below into SEED/mail/Inbox
    attachment_seed.py --big SEED N..  one item with attachments of N bytes
    attachment_seed.py --sha256 FILE

Attachment data is the bytes i * 7 % 251, so no two chunks look alike."""
import hashlib
import os
import sys
from email.message import EmailMessage

LATIN2_TEXT = "Žluťoučký kůň úpěl ďábelské ódy"


def data(size):
    pattern = bytes(i * 7 % 251 for i in range(251 * 7))
    return (pattern * (size // len(pattern) + 1))[:size]


def message(subject, sender="Ann Lee <ann@example.org>", to="Bob <bob@example.org>",
            date="Mon, 05 Jul 2021 08:30:00 +0000", body="See attached.\n"):
    item = EmailMessage()
    item["Subject"] = subject
    item["From"] = sender
    item["To"] = to
    item["Date"] = date
    item.set_content(body)
    return item


def write(folder, name, item):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(item.as_bytes())


def attach(item, name, size):
    item.add_attachment(data(size), maintype="application", subtype="octet-stream", filename=name)


def seed(folder):
    inbox = os.path.join(folder, "mail", "Inbox")
    sizes = message("Sizes")
    for name, size in (("big450.bin", 450_000), ("exact200.bin", 200_000), ("limit102400.bin", 102_400),
                       ("limit102399.bin", 102_399)):
        attach(sizes, name, size)
    write(inbox, "a-sizes.eml", sizes)

    inner = message("Quarterly figures", sender="Bob Stone <bob@example.org>", to="Ann Lee <ann@example.org>",
                    date="Sun, 04 Jul 2021 08:30:00 +0000", body="The figures, as promised.\nBob\n")
    inner["Cc"] = "Cy <cy@example.org>"
    attach(inner, "figures.bin", 250_000)
    forward = message("Fwd: Quarterly figures")
    forward.add_attachment(inner)
    write(inbox, "b-forward.eml", forward)

    latin2 = message("Latin-2")
    latin2.add_attachment(LATIN2_TEXT.encode("iso-8859-2"), maintype="text", subtype="plain", filename="text.htm")
    latin2.get_payload()[1].set_param("charset", "iso-8859-2")
    write(inbox, "c-latin2.eml", latin2)

    coded = message("Coded")
    attach(coded, "locked.bin", 1000)
    coded.get_payload()[1]["X-Gws-Code"] = "53505"
    write(inbox, "d-coded.eml", coded)

    html_inner = message("Agenda <draft>", sender="Cy <cy@example.org>", body="plain agenda\n")
    html_inner.add_alternative("<html><body><p>1. Budget &amp; plan</p></body></html>\n", subtype="html")
    task = message("Send the report", sender="Bob Stone <bob@example.org>", body="By Friday.\n")
    task["X-Gws-Type"] = "Task"
    task["X-Gws-Start-Date"] = "2021-07-05"
    task["X-Gws-Due-Date"] = "2021-07-09"
    task["X-Gws-Priority"] = "High"
    task["X-Gws-Task-Priority"] = "A1"
    html_forward = message("Fwd: Agenda")
    html_forward.add_attachment(task)
    html_forward.add_attachment(html_inner)
    write(inbox, "e-html-forward.eml", html_forward)


def main():
    if sys.argv[1] == "--sha256":
        with open(sys.argv[2], "rb") as source:
            print(hashlib.sha256(source.read()).hexdigest())
        return 0
    if sys.argv[1] == "--big":
        item = message("Big")
        for size in sys.argv[3:]:
            attach(item, "data%s.bin" % size, int(size))
        write(os.path.join(sys.argv[2], "mail", "Inbox"), "big.eml", item)
        return 0
    if sys.argv[1] == "--data-sha256":
        print(hashlib.sha256(data(int(sys.argv[2]))).hexdigest())
        return 0
    seed(sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
