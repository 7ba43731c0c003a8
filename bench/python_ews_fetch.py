#!/usr/bin/python3
"""The exchangelib side of bench/ews_mail_job.py: a real EWS client
(Debian's python3-exchangelib) logs on to an EWS server with NTLM
authentication, as qpcmd does, and reads the MIME content of every item of every folder
below the top of the information store, as a migration tool built on it
would (FindItem pages, then GetItem in its own batches).

    python_ews_fetch.py --url URL --ca CA.pem --user ADDRESS --password TEXT --out FILE [--basic]

Writes "items N bytes M" (the items read and their MIME bytes) to FILE,
and its errors to FILE too. With --basic it logs on with Basic
authentication instead (an Amazon WorkMail mailbox). The client
trusts only CA.pem and names the server's version (Exchange 2016), so it
sends no version probes."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "servers"))
from ews_client_check import provide_md4  # noqa: E402  (ntlm_auth's MD4, which OpenSSL 3 leaves out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--basic", action="store_true")
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    provide_md4()
    import requests.adapters
    from exchangelib import Account, BASIC, Build, Configuration, Credentials, DELEGATE, NTLM, Version
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           auth_type=BASIC if args.basic else NTLM, version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)
    items = size = 0
    for folder in account.msg_folder_root.walk():
        for item in folder.all().only("mime_content"):
            items += 1
            size += len(item.mime_content or b"")
    print("items %d bytes %d" % (items, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
