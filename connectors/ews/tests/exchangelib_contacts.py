#!/usr/bin/python3
"""Lists every contact and distribution list of a mailbox on the fake EWS
server with a real EWS client (Debian's python3-exchangelib): one line
per item of each contacts folder (IPF.Contact), tab-separated name=value
fields: kind (contact or list), fileAs, displayName, the given, middle
and surname, company, the e-mail entries, the postal address entries
("Key:street|city|state|country|postal code", line feeds as "\\n"), the
phone entries ("Key:number"), birthday, job title, and a list's members
("name <address>").

    exchangelib_contacts.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --servers DIR [--version 14]

Exit 0 after the listing, 1 when the client fails."""
import argparse
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers"):
        parser.add_argument(name, required=True)
    parser.add_argument("--version", type=int, default=15)
    args = parser.parse_args()
    sys.path.insert(0, args.servers)
    import ews_client_check  # noqa: E402  the MD4 the NTLM client needs
    ews_client_check.provide_md4()
    import requests.adapters
    from exchangelib import Account, Contact, DistributionList, Build, Configuration, Credentials, DELEGATE, EWSTimeZone, Version
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           version=Version(build=Build(15, 1, 2507, 6) if args.version >= 15 else Build(14, 3, 123, 3)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE,
                      default_timezone=EWSTimeZone("UTC"))

    def clean(value):
        return "" if value is None else str(value).replace("\t", " ").replace("\r", "").replace("\n", "\\n")

    for folder in account.msg_folder_root.walk():
        if folder.folder_class != "IPF.Contact":
            continue
        ids = [(item.id, item.changekey) for item in folder.all().only("id", "changekey")]
        for item in account.fetch(ids):
            if isinstance(item, Exception):
                raise item
            if isinstance(item, DistributionList):
                members = ";".join("%s <%s>" % (member.mailbox.name or "", member.mailbox.email_address or "")
                                   for member in item.members or [])
                fields = [("kind", "list"), ("displayName", item.display_name), ("members", members)]
            elif isinstance(item, Contact):
                emails = ";".join("%s:%s" % (entry.label, entry.email) for entry in item.email_addresses or [])
                addresses = ";".join("%s:%s" % (entry.label, "|".join(clean(value) for value in (
                    entry.street, entry.city, entry.state, entry.country, entry.zipcode)))
                    for entry in item.physical_addresses or [])
                phones = ";".join("%s:%s" % (entry.label, entry.phone_number) for entry in item.phone_numbers or [])
                fields = [("kind", "contact"), ("fileAs", item.file_as), ("displayName", item.display_name),
                          ("given", item.given_name), ("middle", item.middle_name), ("surname", item.surname),
                          ("company", item.company_name), ("emails", emails), ("addresses", addresses),
                          ("phones", phones), ("birthday", item.birthday), ("jobTitle", item.job_title)]
            else:
                fields = [("kind", type(item).__name__)]
            print("\t".join("%s=%s" % (name, clean(value)) for name, value in fields))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)
