#!/usr/bin/python3
"""Compares the contacts of a Transport File, as check_trf.py lists them,
with what python3-vobject reads from the .vcf seeds of one address book
(tests/servers/gws_contact_model.py serves them).

    contact_expectations.py BOOK_FOLDER LISTING [--written]

Each person card must be in the file exactly once (by first and last
name) with its e-mails, phones, addresses, company, title, web page,
birthday (month/day/year) and note (the body part's SHA-1, its lines
ended by CR LF), and the book's name as address book and categories;
each group card once as a list (entryType 1) named by its title, with its
members as recipients of type 3. Prints "ok N cards, M groups" and exits
0, else prints what differs and exits 1.

With --written the cards went into GroupWise through the contact writer
first, and what that writer leaves out by design is expected to be
missing: no note; phones only when the card has a work or home number
(a mobile, fax or pager alone gives no phone list); birthdays only from
1901 to 2049; and each group member is a contact of its own besides the
cards (its e-mail address the member's), once per member.
"""
import hashlib
import os
import sys

import vobject  # python3-vobject

PHONES = (("cell", "mobilePhone"), ("fax", "businessFax"), ("pager", "pager"), ("home", "homePhone"))


def fields_of(line):
    kind, _, rest = line.rstrip("\n").partition("\t")
    values = {}
    for field in rest.split("\t") if rest else []:
        key, _, value = field.partition("=")
        values[key] = value
    return kind, values


def read_listing(path):
    items = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            kind, values = fields_of(line)
            if kind == "item":
                items.append({"item": values, "contact": None, "recipients": [], "parts": []})
            elif items and kind == "contact":
                items[-1]["contact"] = values
            elif items and kind == "recipient":
                items[-1]["recipients"].append(values)
            elif items and kind == "part":
                items[-1]["parts"].append(values)
    return [item for item in items if item["contact"] is not None]


def types_of(line):
    return [t.lower() for value in line.params.get("TYPE", []) for t in value.split(",")]


def expected_phone(line):
    kinds = types_of(line)
    for word, field in PHONES:
        if word in kinds:
            return field
    return "businessPhone"


def check_person(card, item, book, problems, written=False):
    contact = item["contact"]
    name = card.fn.value

    def want(field, value):
        if contact.get(field, "") != value:
            problems.append("%s: %s is %r, not %r" % (name, field, contact.get(field, ""), value))

    emails = [str(line.value) for line in card.contents.get("email", [])]
    got = [contact.get(f, "") for f in ("emailAddress", "emailAddress2", "emailAddress3")]
    if [e for e in got if e] != emails[:3]:
        problems.append("%s: e-mails %r, not %r" % (name, got, emails))
    phones = [(expected_phone(line), str(line.value)) for line in card.contents.get("tel", [])]
    listed = not written or any(field in ("businessPhone", "homePhone") for field, _ in phones)
    for field, value in phones:
        want(field, value if listed else "")
    for line in card.contents.get("adr", []):
        kinds = types_of(line)
        prefix = "home" if "home" in kinds else "business" if "work" in kinds else None
        if prefix is None:
            continue
        street = line.value.street if isinstance(line.value.street, str) else "\n".join(line.value.street)
        first, _, second = street.partition("\n")
        want(prefix + "Street", first)
        want(prefix + "Street2", second.split("\n")[0])
        want(prefix + "City", line.value.city)
        want(prefix + "State", line.value.region)
        want(prefix + "PostalCode", line.value.code)
        want(prefix + "Country", line.value.country)
    if hasattr(card, "org"):
        want("company", ";".join(part for part in card.org.value if part))
    if hasattr(card, "title"):
        want("title", card.title.value)
    if hasattr(card, "url"):
        want("webPage", card.url.value)
    if hasattr(card, "bday"):
        year, month, day = (int(part) for part in str(card.bday.value).split("-"))
        last = 2049 if written else 2099
        want("birthday", "%02d/%02d/%d" % (month, day, year) if 1901 <= year <= last else "")
    want("addressBookName", book)
    if item["item"].get("categories", "") != book:
        problems.append("%s: categories %r" % (name, item["item"].get("categories")))
    if hasattr(card, "note") and not written:
        text = "".join(line + "\r\n" for line in str(card.note.value).split("\n")).encode("utf-8")
        sha1 = hashlib.sha1(text).hexdigest()
        if [part.get("sha1") for part in item["parts"]] != [sha1]:
            problems.append("%s: note parts %r, not %s" % (name, item["parts"], sha1))


def main():
    written = "--written" in sys.argv[3:]
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder, listing = sys.argv[1:3]
    book = os.path.basename(os.path.normpath(folder))
    items = read_listing(listing)
    problems = []
    persons = groups = 0
    used = set()
    members_all = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".vcf"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as source:
            cards = list(vobject.readComponents(source.read()))
        for card in cards:
            kind = card.kind.value if hasattr(card, "kind") else ""
            if kind.lower() == "group":
                groups += 1
                found = [item for item in items if item["contact"].get("entryType") == "1"
                         and item["contact"].get("title") == card.fn.value]
                if len(found) != 1:
                    problems.append("group %s found %d times" % (card.fn.value, len(found)))
                    continue
                members = [str(line.value)[7:] for line in card.contents.get("member", [])]
                members_all += members
                used.add(id(found[0]))
                got = [(r.get("type"), r.get("address")) for r in found[0]["recipients"]]
                if got != [("3", member) for member in members]:
                    problems.append("group %s: members %r, not %r" % (card.fn.value, got, members))
                continue
            persons += 1
            found = [item for item in items if item["contact"].get("entryType") == "0" and id(item) not in used
                     and item["contact"].get("firstName") == (card.n.value.given or "")
                     and item["contact"].get("lastName") == (card.n.value.family or "")]
            if written and len(found) > 1:
                # A member's contact may carry the card's name: the card is
                # the one with the most fields.
                found.sort(key=lambda item: -sum(1 for value in item["contact"].values() if value not in ("", "0")))
                found = found[:1]
            if len(found) != 1:
                problems.append("card %s found %d times" % (card.fn.value, len(found)))
                continue
            used.add(id(found[0]))
            check_person(card, found[0], book, problems, written)
    if written:
        rest = sorted(item["contact"].get("emailAddress", "") for item in items if id(item) not in used)
        if rest != sorted(members_all):
            problems.append("contacts besides the cards %r, not the members %r" % (rest, sorted(members_all)))
    elif len(items) != persons + groups:
        problems.append("the file holds %d contacts, the seed %d cards" % (len(items), persons + groups))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("ok %d cards, %d group%s" % (persons, groups, "" if groups == 1 else "s"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
