#!/usr/bin/python3
"""Reads back, with a real EWS client (Debian's python3-exchangelib), the
MIME content of every item in one folder of a mailbox on the fake EWS
server and compares each with the original .eml file of the same
Message-ID (Python's email): subject, sender and recipient addresses, the
date as an instant, and the decoded leaf parts (their media types, text
as text with line ends and trailing blanks evened out, other parts byte
for byte). What the message builder changes on purpose is left out: the
text body beside an HTML one, the META line naming the HTML body's
charset.

    exchangelib_mime_check.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --servers DIR --folder NAME --originals DIR

Prints one line per difference and "items: N" at the end. Exit 0 when
every original is stored once and equal, 1 otherwise."""
import argparse
import email
import email.policy
import email.utils
import os
import sys


def addresses(message, name):
    return sorted(address.lower() for _, address in email.utils.getaddresses(message.get_all(name, [])) if address)


def alternative_texts(message):
    """The text/plain parts that stand beside an HTML part in a
    multipart/alternative: the message builder keeps only the HTML body."""
    dropped = set()
    for part in message.walk():
        if part.get_content_type() != "multipart/alternative":
            continue
        children = part.get_payload()
        if any(child.get_content_type() == "text/html" for child in children):
            dropped.update(id(child) for child in children if child.get_content_type() == "text/plain")
    return dropped


def leaf_parts(message):
    parts = []
    dropped = alternative_texts(message)
    for part in message.walk():
        if part.is_multipart() or id(part) in dropped:
            continue
        kind = part.get_content_type()
        payload = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text":
            charset = part.get_content_charset() or "us-ascii"
            try:
                text = payload.decode(charset, "replace")
            except LookupError:
                text = payload.decode("latin-1")
            lines = [line.rstrip() for line in text.replace("\r\n", "\n").split("\n")]
            # The builder names the charset of an HTML body in a META line.
            if kind == "text/html":
                lines = [line for line in lines if not line.lower().startswith('<meta http-equiv="content-type"')]
            while lines and not lines[-1]:
                lines.pop()
            parts.append((kind, "\n".join(lines)))
        else:
            parts.append((kind, payload))
    return parts


def summary(message):
    date = message.get("Date")
    parsed = email.utils.parsedate_to_datetime(date) if date else None
    return {
        "subject": str(message.get("Subject", "")).strip(),
        "from": addresses(message, "From"),
        "to": addresses(message, "To"),
        "cc": addresses(message, "Cc"),
        "date": parsed.timestamp() if parsed else None,
        "parts": leaf_parts(message),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers", "--folder", "--originals"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.servers)
    import ews_client_check  # noqa: E402  the MD4 the NTLM client needs
    ews_client_check.provide_md4()
    import requests.adapters
    from exchangelib import Account, Build, Configuration, Credentials, DELEGATE, Version
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)
    folder = next(f for f in account.msg_folder_root.walk() if f.name == args.folder)
    stored = {}
    for item in folder.all().only("mime_content"):
        message = email.message_from_bytes(item.mime_content, policy=email.policy.default)
        stored.setdefault(str(message.get("Message-ID", "")).strip(), []).append(message)
    failed = 0
    for name in sorted(os.listdir(args.originals)):
        with open(os.path.join(args.originals, name), "rb") as source:
            original = email.message_from_bytes(source.read(), policy=email.policy.default)
        key = str(original.get("Message-ID", "")).strip()
        copies = stored.get(key, [])
        if len(copies) != 1:
            print("%s: stored %d times" % (name, len(copies)))
            failed = 1
            continue
        want, got = summary(original), summary(copies[0])
        for field in want:
            if want[field] != got[field]:
                print("%s: %s differs: %r != %r" % (name, field, want[field], got[field]))
                failed = 1
    print("items: %d" % sum(len(copies) for copies in stored.values()))
    return failed


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)
