#!/usr/bin/python3
"""The exchangelib side of bench/ews_contact_writer.py: a real EWS client
(Debian's python3-exchangelib) logs on with NTLM, as qpcmd does, and
creates every contact and distribution list of a vCard file (python3-
vobject) in the mailbox's contacts folder as a migration tool built on it
would: the names, file-as text, company, job title, e-mail addresses, the
business address, the phones and the birthday of a contact; the name and
the members (one-off SMTP mailboxes) of a list; in exchangelib's
CreateItem batches (bulk_create).

    python_ews_contact_create.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --file BOOK.vcf --out FILE [--chunk 100] [--basic]

With --basic it logs on with Basic authentication instead (an Amazon
WorkMail endpoint offers no NTLM).

Writes "items N" to FILE, and its errors to FILE too."""
import argparse
import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "servers"))
from ews_client_check import provide_md4  # noqa: E402  (ntlm_auth's MD4, which OpenSSL 3 leaves out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--file", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--chunk", type=int, default=100)
    parser.add_argument("--basic", action="store_true")
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    provide_md4()
    import requests.adapters
    import vobject
    from exchangelib import (Account, BASIC, Build, Configuration, Contact, Credentials, DELEGATE, DistributionList,
                             Mailbox, NTLM, Version)
    from exchangelib.indexed_properties import EmailAddress, PhoneNumber, PhysicalAddress
    from exchangelib.properties import Member
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           auth_type=BASIC if args.basic else NTLM, version=Version(build=Build(15, 1, 2507, 6)),
                           max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)
    folder = account.contacts
    phone_keys = {"CELL": "MobilePhone", "WORK": "BusinessPhone", "FAX": "HomeFax"}
    batch, items = [], 0

    def flush():
        created = account.bulk_create(folder=folder, items=batch)
        batch.clear()
        return sum(1 for result in created if not isinstance(result, Exception))

    with open(args.file, encoding="utf-8") as source:
        for card in vobject.readComponents(source.read()):
            contents = card.contents
            if "kind" in contents and str(card.kind.value).lower() == "group":
                members = []
                for line in contents.get("member", []):
                    address = str(line.value)[7:]
                    members.append(Member(mailbox=Mailbox(name=line.params.get("CN", [""])[0],
                                                          email_address=address, routing_type="SMTP",
                                                          mailbox_type="OneOff")))
                batch.append(DistributionList(account=account, folder=folder, display_name=str(card.fn.value),
                                              members=members))
            else:
                name = card.n.value
                emails = [EmailAddress(label="EmailAddress%d" % (index + 1), email=str(line.value))
                          for index, line in enumerate(contents.get("email", []))]
                phones = []
                for line in contents.get("tel", []):
                    types = [str(value).upper() for value in line.params.get("TYPE", [])]
                    key = next((phone_keys[t] for t in ("FAX", "CELL", "WORK") if t in types), "OtherTelephone")
                    phones.append(PhoneNumber(label=key, phone_number=str(line.value)))
                addresses = [PhysicalAddress(label="Business", street=line.value.street, city=line.value.city,
                                             state=line.value.region, zipcode=line.value.code,
                                             country=line.value.country) for line in contents.get("adr", [])]
                birthday = datetime.datetime.strptime(str(card.bday.value), "%Y-%m-%d").date() \
                    if "bday" in contents else None
                org = card.org.value if "org" in contents else []
                batch.append(Contact(account=account, folder=folder, display_name=str(card.fn.value), given_name=name.given, middle_name=name.additional,
                                     surname=name.family, file_as="%s, %s %s" % (name.family, name.given,
                                                                                 name.additional),
                                     company_name=org[0] if org else None,
                                     job_title=str(card.title.value) if "title" in contents else None,
                                     email_addresses=emails, phone_numbers=phones, physical_addresses=addresses,
                                     birthday=birthday))
            if len(batch) >= args.chunk:
                items += flush()
    if batch:
        items += flush()
    print("items %d" % items)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        import traceback
        traceback.print_exc()
        print("exchangelib failed: %s" % problem)
        sys.exit(1)
