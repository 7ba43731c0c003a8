#!/usr/bin/python3
"""Compares .msg files as msgconvert (Email::Outlook::Message) sees them.

usage: compare_msgconvert.py WORKDIR ORIGINAL.msg EXPORTED.msg [ORIGINAL.msg EXPORTED.msg ...]

msgconvert turns each file into an .eml that Python's email reads; the
subject, the From, To and Cc addresses, the text body and the attachments
(name and bytes; an embedded message by what it says) of an export must
equal the original's. When ORIGINAL.eml lies beside an original (the
mvz-msg-eml-pairs), the export's .eml must also equal that file by the
same summary. Prints each difference and the count of pairs compared;
exit 1 when there is a difference.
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
    return parsed(out)


def parsed(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


def addresses(message, header):
    values = [str(v) for v in message.get_all(header, [])]
    return sorted(address.lower() for _name, address in email.utils.getaddresses(values))


def text_body(message):
    part = message.get_body(preferencelist=("plain",))
    if part is None:
        return ""
    text = part.get_content()
    return "\n".join(line.rstrip() for line in text.replace("\r\n", "\n").split("\n")).strip()


def attachments(message):
    found = []
    for part in message.iter_attachments():
        if part.get_content_type() == "message/rfc822":
            # msgconvert draws new boundaries each time: compare what it says.
            payload = repr(summary(part.get_payload()[0])).encode("utf-8")
        else:
            payload = part.get_payload(decode=True) or b""
        found.append((part.get_filename() or "", payload))
    return sorted(found)


def summary(message):
    return {"subject": str(message.get("Subject", "")),
            "from": addresses(message, "From"), "to": addresses(message, "To"), "cc": addresses(message, "Cc"),
            "text": text_body(message), "attachments": attachments(message)}


def differences(label, a, b):
    out = []
    for key in a:
        if a[key] != b[key]:
            left, right = a[key], b[key]
            if key == "attachments":
                left = [(n, len(d)) for n, d in left]
                right = [(n, len(d)) for n, d in right]
            out.append("%s: %s: %r != %r" % (label, key, str(left)[:300], str(right)[:300]))
    return out


def main():
    workdir, files = sys.argv[1], sys.argv[2:]
    found = []
    for i in range(0, len(files) - 1, 2):
        original, exported = files[i], files[i + 1]
        label = os.path.basename(original)
        mine = summary(converted(exported, workdir, "exported"))
        found += differences(label, summary(converted(original, workdir, "original")), mine)
        pair = os.path.splitext(original)[0] + ".eml"
        if os.path.exists(pair):
            found += differences(label + " (its .eml)", summary(parsed(pair)), mine)
    for line in found:
        print(line)
    print("%d files compared, %d differences" % (len(files) // 2, len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
