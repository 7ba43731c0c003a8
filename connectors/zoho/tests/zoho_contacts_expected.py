#!/usr/bin/python3
"""What the contacts of a Zoho seed must become, read on its own with
python3-vobject:

    zoho_contacts_expected.py contacts.vcf

prints one line per vCard, TAB-separated name=value fields named as
check_trf.py names them: the names, company and title; phones by type (a
later number of a type replaces an earlier one; CELL mobile, FAX business
fax, WORK business, HOME home, others other); e-mails (the preferred one,
else the first, as the address; the others in turn as the second and,
each replacing the one before, the third); home and work addresses; the
last URL; the categories joined by ";"; the birthday as month/day/year
when BDAY holds all three."""
import sys

import vobject

FIELDS = ["firstName", "lastName", "company", "title", "mobilePhone", "businessPhone", "homePhone", "businessFax",
          "otherPhone", "emailAddress", "emailAddress2", "emailAddress3", "webPage", "categories", "birthday",
          "homeStreet", "homeCity", "homeState", "homePostalCode", "homeCountry", "businessStreet", "businessCity",
          "businessState", "businessPostalCode", "businessCountry"]
PHONES = [("cell", "mobilePhone"), ("fax", "businessFax"), ("work", "businessPhone"), ("home", "homePhone")]


def expected(card):
    out = dict.fromkeys(FIELDS, "")
    name = card.contents["n"][0].value
    out["firstName"], out["lastName"] = name.given or "", name.family or ""
    if "org" in card.contents:
        out["company"] = card.contents["org"][0].value[0]
    if "title" in card.contents:
        out["title"] = card.contents["title"][0].value
    for line in card.contents.get("tel", []):
        kinds = [kind.lower() for kind in line.params.get("TYPE", [])]
        out[next((field for kind, field in PHONES if kind in kinds), "otherPhone")] = line.value
    emails = card.contents.get("email", [])
    preferred = next((line for line in emails if "PREF" in [k.upper() for k in line.params.get("TYPE", [])]),
                     emails[0] if emails else None)
    for line in emails:
        if line is preferred:
            out["emailAddress"] = line.value
        elif not out["emailAddress2"]:
            out["emailAddress2"] = line.value
        else:
            out["emailAddress3"] = line.value
    for line in card.contents.get("adr", []):
        kind = "business" if "work" in [k.lower() for k in line.params.get("TYPE", [])] else "home"
        value = line.value
        street = value.street if isinstance(value.street, str) else "\n".join(value.street)
        out[kind + "Street"] = street.split("\n")[0]
        out[kind + "City"], out[kind + "State"] = value.city, value.region
        out[kind + "PostalCode"], out[kind + "Country"] = value.code, value.country
    urls = card.contents.get("url", [])
    if urls:
        out["webPage"] = urls[-1].value
    out["categories"] = ";".join(text for line in card.contents.get("categories", []) for text in line.value)
    if "bday" in card.contents:
        text = str(card.contents["bday"][0].value).replace("-", "")
        if len(text) == 8:
            out["birthday"] = "%d/%d/%s" % (int(text[4:6]), int(text[6:8]), text[:4])
    return out


def main(path):
    with open(path, encoding="utf-8") as source:
        for card in vobject.readComponents(source.read()):
            values = expected(card)
            print("\t".join(["contact"] + ["%s=%s" % (field, values[field]) for field in FIELDS]))


if __name__ == "__main__":
    main(sys.argv[1])
