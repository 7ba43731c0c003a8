#!/usr/bin/python3
"""Reads back, with a real EWS client (Debian's python3-exchangelib), every
item of one folder of a mailbox on the fake EWS server and prints, as one
JSON array, each item's Message-ID and subject and its leaf parts (Python's
email): media type, file name, decoded size, the SHA-256 of the decoded
bytes and, for an HTML part, the addresses its links point to.

    exchangelib_parts.py --url URL --ca CA.pem --user ADDRESS --password TEXT
        --servers DIR --folder NAME

Exit 0, or 1 when the client fails."""
import argparse
import email
import email.policy
import hashlib
import html.parser
import json
import sys


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []

    def handle_starttag(self, tag, attributes):
        if tag == "a":
            self.found += [value for name, value in attributes if name == "href"]


def parts_of(message):
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        entry = {"type": part.get_content_type(), "filename": part.get_filename() or "", "size": len(payload),
                 "sha256": hashlib.sha256(payload).hexdigest(), "links": []}
        if part.get_content_type() == "text/html":
            links = Links()
            links.feed(payload.decode(part.get_content_charset() or "utf-8", "replace"))
            entry["links"] = links.found
        parts.append(entry)
    return parts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers", "--folder"):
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
    items = []
    for item in folder.all().only("mime_content"):
        message = email.message_from_bytes(item.mime_content, policy=email.policy.default)
        items.append({"message_id": str(message.get("Message-ID", "")).strip(),
                      "subject": str(message.get("Subject", "")), "parts": parts_of(message)})
    items.sort(key=lambda entry: entry["message_id"])
    print(json.dumps(items))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)
