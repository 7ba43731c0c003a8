#!/usr/bin/python3
"""The python3-googleapi side of bench/google_contacts_copy.py: Google's own
API client, built from the People discovery document, does what the
connector's contacts jobs do against the same fake.

--read: lists every contact (connections pages of 1000 with the person
fields the reader asks for) and writes each as a JSON line to --out.
--write FILE: creates one contact per JSON line of FILE (Person bodies)
with people.createContact, one request each.

    python_people_copy.py --root URL --ca FILE --token-url URL --client-id ID
                          --client-secret SECRET --refresh-key KEY
                          --document people.v1.json (--read --out FILE | --write FILE)

Prints "items N" (contacts read or created) and "requests N".
"""
import argparse
import json
import sys

from googleapi_client import add_arguments, sign_in

PERSON_FIELDS = ("addresses,birthdays,emailAddresses,names,phoneNumbers,relations,locations,occupations,"
                 "organizations,biographies,clientData,urls")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_arguments(parser, "root", "document")
    parser.add_argument("--read", action="store_true")
    parser.add_argument("--out")
    parser.add_argument("--write")
    args = parser.parse_args()
    client = sign_in(args)
    if client is None:
        return 1
    people = client.service(args.document, args.root)
    items = 0
    if args.read:
        with open(args.out, "w", encoding="utf-8") as out:
            page_token = None
            while True:
                page = people.people().connections().list(resourceName="people/me", pageSize=1000,
                                                          personFields=PERSON_FIELDS, pageToken=page_token).execute()
                for person in page.get("connections", []):
                    out.write(json.dumps(person) + "\n")
                    items += 1
                page_token = page.get("nextPageToken")
                if not page_token:
                    break
    else:
        with open(args.write, encoding="utf-8") as source:
            for line in source:
                if line.strip():
                    people.people().createContact(body=json.loads(line)).execute()
                    items += 1
    print("items %d" % items)
    print("requests %d" % client.sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())
