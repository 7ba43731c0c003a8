#!/usr/bin/python3
"""Prints the fields of each vCard file named on the command line as
python3-vobject reads them, in the record's terms, one "name=value" line
each (names sorted), a blank line after each card. The names, e-mail,
phones, organisation, title and web page are printed; what a card lacks
is left out."""
import sys

import vobject

PHONES = {"CELL": "MobilePhone", "HOME": "HomePhone", "WORK": "BusinessPhone", "FAX": "BusinessFax",
          "PAGER": "Pager"}


def fields(card):
    out = {}
    if hasattr(card, "n"):
        name = card.n.value
        out.update({"LastName": name.family, "FirstName": name.given, "MiddleName": name.additional})
    if hasattr(card, "fn"):
        out["DisplayName"] = card.fn.value
    if hasattr(card, "title"):
        out["Title"] = card.title.value
    if hasattr(card, "org"):
        out["Company"] = card.org.value[0]
    if hasattr(card, "url"):
        out["WebPage"] = card.url.value
    if hasattr(card, "email"):
        out["EmailAddress"] = card.email.value
    for tel in card.contents.get("tel", []):
        kinds = [k.upper() for k in tel.params.get("TYPE", [])] + [k.upper() for k in tel.singletonparams]
        for kind, field in PHONES.items():
            if kind in kinds:
                out[field] = tel.value
                break
    return {k: v for k, v in out.items() if v}


def main():
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as handle:
            card = vobject.readOne(handle.read())
        for name, value in sorted(fields(card).items()):
            print("%s=%s" % (name, value))
        print()


if __name__ == "__main__":
    main()
