#!/usr/bin/python3
"""Lists the folder tree of a mailbox on the fake EWS server with a real
EWS client (Debian's python3-exchangelib), one path a line under the top
of the information store, levels joined by "/".

    exchangelib_folders.py --url URL --ca CA.pem --user ADDRESS --password TEXT

The client trusts only CA.pem and names the server's version, as
tests/servers/ews_client_check.py does. Exit 0 after the listing, 1 when
the client fails."""
import argparse
import os
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers"):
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
    top = account.msg_folder_root
    for folder in top.walk():
        path = folder.absolute.split("/", 3)[-1] if folder.absolute.count("/") >= 3 else folder.name
        print(path)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)
