#!/usr/bin/python3
"""A real EWS client (Debian's python3-exchangelib) against the fake EWS:
logs on, lists the folder tree, reads every seeded item's MIME content,
creates a message and reads it back.

    ews_client_check.py --url URL --ca CA.pem --user ADDRESS --password TEXT
                        --seed FOLDER [--auth NTLM|basic]

Without --auth the client picks the scheme from the server's offer, as
exchangelib does by default. The client trusts only CA.pem. It names the
server's version (Exchange 2016) so that it skips its version probing,
which tries versions newer than the published schema knows. Prints what it
did, one line a step; exit 0 when every seeded folder and item came back
and the new message was read back, else 1 with the reason.

ntlm_auth computes MD4 with hashlib, which Debian's OpenSSL 3 leaves out of
its default provider; the client gets the fake's own MD4 in its place."""
import argparse
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ntlm_server  # noqa: E402

NEW_MESSAGE = (b"From: Ann <ann@contoso.example>\r\nTo: Bob <bob@example.org>\r\nSubject: Written by the client\r\n"
               b"Message-ID: <client-check@contoso.example>\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\n"
               b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nA new message.\r\n")


def provide_md4():
    try:
        hashlib.new("md4", b"")
        return
    except ValueError:
        pass
    original = hashlib.new

    class Md4:
        def __init__(self, data=b""):
            self.data = bytes(data)

        def update(self, data):
            self.data += bytes(data)

        def digest(self):
            return ntlm_server.md4(self.data)

    def new(name, data=b"", **kwargs):
        return Md4(data) if name.lower() == "md4" else original(name, data, **kwargs)
    hashlib.new = new


def seeded(seed):
    """{folder path: [MIME bytes, ...]} of the seed folder."""
    found = {}
    for folder, children, files in os.walk(seed):
        children.sort()
        path = os.path.relpath(folder, seed)
        if path == ".":
            continue
        found[path.replace(os.sep, "/")] = [open(os.path.join(folder, name), "rb").read()
                                            for name in sorted(files) if name.lower().endswith(".eml")]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--seed"):
        parser.add_argument(name, required=True)
    parser.add_argument("--auth", choices=["NTLM", "basic"])
    args = parser.parse_args()
    provide_md4()
    import requests.adapters
    from exchangelib import Account, Build, Configuration, Credentials, DELEGATE, Message, Version
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           auth_type=args.auth, version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)
    print("auth: %s" % account.protocol.auth_type)

    top = account.msg_folder_root
    tree = {}
    for folder in top.walk():
        path = folder.absolute.split("/", 3)[-1] if folder.absolute.count("/") >= 3 else folder.name
        tree[path] = folder
    print("folders: %s" % ", ".join(sorted(tree)))

    problems = []
    expected = seeded(args.seed)
    item_count = 0
    for path, messages in sorted(expected.items()):
        folder = tree.get(path)
        if folder is None:
            problems.append("folder %s is not in the tree" % path)
            continue
        read = sorted(item.mime_content for item in folder.all().only("mime_content"))
        item_count += len(read)
        if read != sorted(messages):
            problems.append("folder %s: %d items read, the MIME content of %d seeded ones differs"
                            % (path, len(read), len(messages)))
    print("items read: %d" % item_count)

    Message(account=account, folder=account.inbox, mime_content=NEW_MESSAGE).save()
    again = [item.mime_content for item in account.inbox.all().only("mime_content")]
    if NEW_MESSAGE not in again:
        problems.append("the created message is not read back from the inbox")
    else:
        print("created message read back")
    for problem in problems:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
