"""Compares two Outlook message files the way a mail reader sees them:
msgconvert (Email::Outlook::Message) turns each into an .eml, which Python's
email reads; the subject, the addresses, the text body and the attachments'
names and bytes must agree.

    compare_msg_files.py ORIGINAL.msg WRITTEN.msg WORKDIR

Prints one line per difference and exits 1 when there is any; 0 when they
agree.
"""
import email
import email.policy
import email.utils
import os
import subprocess
import sys


def converted(path, workdir, name):
    out = os.path.join(workdir, name + ".eml")
    subprocess.run(["msgconvert", "--outfile", out, path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(out, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


def addresses(message, header):
    values = message.get_all(header, [])
    return sorted(address.lower() for _name, address in email.utils.getaddresses([str(v) for v in values]))


def text_body(message):
    part = message.get_body(preferencelist=("plain",))
    if part is None:
        return ""
    text = part.get_content()
    return "\n".join(line.rstrip() for line in text.replace("\r\n", "\n").split("\n")).strip()


def summary(message):
    """What must agree of a message: subject, addresses, text, attachments."""
    return (str(message.get("Subject", "")),
            tuple(tuple(addresses(message, header)) for header in ("From", "To", "Cc")),
            text_body(message), tuple(attachments(message)))


def attachments(message):
    found = []
    for part in message.iter_attachments():
        if part.get_content_type() == "message/rfc822":
            # An embedded message: compared by what it says, not by its
            # bytes (msgconvert draws new MIME boundaries each time).
            inner = part.get_payload()[0]
            payload = repr(summary(inner)).encode("utf-8")
        else:
            payload = part.get_payload(decode=True)
        found.append((part.get_filename() or "", payload or b""))
    return sorted(found)


def main():
    original, written, workdir = sys.argv[1:4]
    a = converted(original, workdir, "original")
    b = converted(written, workdir, "written")
    differences = []
    if str(a.get("Subject", "")) != str(b.get("Subject", "")):
        differences.append("subject: %r != %r" % (a.get("Subject"), b.get("Subject")))
    for header in ("From", "To", "Cc"):
        if addresses(a, header) != addresses(b, header):
            differences.append("%s: %r != %r" % (header, addresses(a, header), addresses(b, header)))
    if text_body(a) != text_body(b):
        differences.append("text body differs: %r != %r" % (text_body(a)[:200], text_body(b)[:200]))
    if attachments(a) != attachments(b):
        differences.append("attachments: %r != %r" % ([(n, len(d)) for n, d in attachments(a)],
                                                      [(n, len(d)) for n, d in attachments(b)]))
    for line in differences:
        print(line)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
