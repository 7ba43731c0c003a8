#!/usr/bin/python3
"""The exchangelib side of bench/ews_calendar_job.py: a real EWS client
(Debian's python3-exchangelib) logs on with NTLM, as qpcmd does, and reads
every entry of the mailbox's Calendar folder with all its properties (its
FindItem pages, then GetItem in its own batches), then fetches each
series' changed occurrences as their own items, as a migration tool built
on it would.

    python_ews_calendar.py --url URL --ca CA.pem --user ADDRESS --password TEXT --out FILE

Writes "items N occurrences M" (the entries and changed occurrences read)
to FILE, and its errors to FILE too. The client trusts only CA.pem and
names the server's version (Exchange 2016), so it sends no version
probes."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "servers"))
from ews_client_check import provide_md4  # noqa: E402  (ntlm_auth's MD4, which OpenSSL 3 leaves out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    provide_md4()
    import requests.adapters
    from exchangelib import Account, Build, Configuration, Credentials, DELEGATE, NTLM, Version
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           auth_type=NTLM, version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)
    items = occurrences = 0
    changed = []
    for item in account.calendar.all():
        items += 1
        for occurrence in item.modified_occurrences or []:
            changed.append((occurrence.id, occurrence.changekey))
    for occurrence in account.fetch(ids=changed):
        occurrences += 1 if not isinstance(occurrence, Exception) else 0
    print("items %d occurrences %d" % (items, occurrences))
    return 0


if __name__ == "__main__":
    sys.exit(main())
