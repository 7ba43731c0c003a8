#!/usr/bin/python3
"""The exchangelib side of bench/ews_mail_writer.py: a real EWS client
(Debian's python3-exchangelib) logs on to an EWS server with NTLM
authentication, as qpcmd does, and stores every .eml file of a folder tree
as a message made from its MIME content, as a migration tool built on it
would: each folder of the tree is created under the top of the information
store (nested as in the tree; one of that name is used), then its messages go in exchangelib's
CreateItem batches (bulk_create, SaveOnly).

    python_ews_create.py --url URL --ca CA.pem --user ADDRESS --password TEXT
                         --tree FOLDER --out FILE [--chunk 100] [--basic]

With --basic it logs on with Basic authentication instead (an Amazon
WorkMail endpoint offers no NTLM).

Writes "items N bytes M" (the items stored and their MIME bytes) to FILE,
and its errors to FILE too."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "servers"))
from ews_client_check import provide_md4  # noqa: E402  (ntlm_auth's MD4, which OpenSSL 3 leaves out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--tree", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--chunk", type=int, default=100)
    parser.add_argument("--basic", action="store_true")
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    provide_md4()
    import requests.adapters
    from exchangelib import Account, BASIC, Build, Configuration, Credentials, DELEGATE, Folder, Message, NTLM, Version
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           auth_type=BASIC if args.basic else NTLM, version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)
    folders = {"": account.msg_folder_root}
    items = size = 0
    for directory, children, files in os.walk(args.tree):
        children.sort()
        relative = os.path.relpath(directory, args.tree)
        if relative != ".":
            parent = folders[os.path.dirname(relative)]
            name = os.path.basename(relative)
            # A well-known folder (Inbox) is there already.
            existing = [child for child in parent.children if (child.name or "").lower() == name.lower()]
            if existing:
                folder = existing[0]
            else:
                folder = Folder(parent=parent, name=name)
                folder.save()
            folders[relative] = folder
        else:
            relative = ""
        names = sorted(name for name in files if name.lower().endswith(".eml"))
        if not names or not relative:
            continue
        for start in range(0, len(names), args.chunk):
            batch = []
            for name in names[start:start + args.chunk]:
                with open(os.path.join(directory, name), "rb") as source:
                    mime = source.read()
                batch.append(Message(account=account, folder=folders[relative], mime_content=mime))
                size += len(mime)
            results = account.bulk_create(folder=folders[relative], items=batch, message_disposition="SaveOnly",
                                           chunk_size=args.chunk)
            failed = [result for result in results if isinstance(result, Exception)]
            if failed:
                print("refused: %s" % failed[0])
                return 1
            items += len(batch)
    print("items %d bytes %d" % (items, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
