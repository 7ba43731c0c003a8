#!/usr/bin/python3
"""Reads back, with a real EWS client (Debian's python3-exchangelib), the
MIME content of every item in one folder of a mailbox on the fake EWS
server and compares each with the original .eml file of the same
Message-ID as tests/servers/mime_comparison.py compares them.

    exchangelib_mime_check.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --servers DIR --folder NAME --originals DIR

Prints one line per difference and "items: N" at the end. Exit 0 when
every original is stored once and equal, 1 otherwise."""
import argparse
import email
import email.policy
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers", "--folder", "--originals"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.servers)
    import ews_client_check  # noqa: E402  the MD4 the NTLM client needs
    from mime_comparison import compare_with_originals  # noqa: E402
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
    failed = compare_with_originals(args.originals, stored)
    print("items: %d" % sum(len(copies) for copies in stored.values()))
    return failed


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)
