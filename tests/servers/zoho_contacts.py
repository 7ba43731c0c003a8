"""The contacts interface of fake_zoho.py's Zoho account: contacts made
from the seed's contacts.vcf (python3-vobject), the contact list in pages
with "has_more", and one contact with its emails, phones, addresses,
categories and URLs.

A vCard becomes a contact as Zoho Contacts gives it: "first_name",
"last_name", "company" (ORG), "job_title" (TITLE), "emails" ({"email_id",
"is_primary"}: the PREF one, else the first), "phones" ({"number", "type"}:
CELL "mobile", WORK "work", HOME "home", FAX "fax", else "others"),
"address" ({"type" "home" or "work" (ADR's TYPE), "street_addr",
"street_addr1" (the second line of the street), "city", "state",
"postal_code", "country"}), "categories" ("<category id>,<name>"), "urls"
({"url"}), and "birth_day", "birth_month", "birth_year" from BDAY (a BDAY
without a year, "--0412", gives no year).

The list's pages are numbered from 1, as Zoho numbers them; "per_page"
is at most 499."""

CONTACT_BASE = 5790000000001000


def _phone_type(kinds):
    kinds = [kind.lower() for kind in kinds]
    if "cell" in kinds or "mobile" in kinds:
        return "mobile"
    if "fax" in kinds:
        return "fax"
    for kind in ("work", "home"):
        if kind in kinds:
            return kind
    return "others"


def _address(line):
    value = line.value
    kinds = [kind.lower() for kind in line.params.get("TYPE", [])]
    street = (value.street if isinstance(value.street, str) else "\n".join(value.street)).split("\n")
    return {"type": "work" if "work" in kinds else "home", "street_addr": street[0],
            "street_addr1": street[1] if len(street) > 1 else "", "city": value.city, "state": value.region,
            "postal_code": value.code, "country": value.country}


def _birthday(text):
    text = text.replace("-", "")
    if len(text) == 8:
        return {"birth_year": text[:4], "birth_month": str(int(text[4:6])), "birth_day": str(int(text[6:8]))}
    if len(text) == 4:
        return {"birth_month": str(int(text[:2])), "birth_day": str(int(text[2:]))}
    return {}


def contact(card, contact_id, categories):
    def first(name):
        lines = card.contents.get(name, [])
        return lines[0].value if lines else None
    name = first("n")
    made = {"contact_id": contact_id, "first_name": getattr(name, "given", "") or "",
            "last_name": getattr(name, "family", "") or ""}
    organisation = first("org")
    if organisation:
        made["company"] = organisation[0]
    if first("title"):
        made["job_title"] = first("title")
    emails = []
    for line in card.contents.get("email", []):
        preferred = "PREF" in [kind.upper() for kind in line.params.get("TYPE", [])]
        emails.append({"email_id": line.value, "is_primary": preferred})
    if emails and not any(item["is_primary"] for item in emails):
        emails[0]["is_primary"] = True
    made["emails"] = emails
    made["phones"] = [{"number": line.value, "type": _phone_type(line.params.get("TYPE", []))}
                      for line in card.contents.get("tel", [])]
    made["address"] = [_address(line) for line in card.contents.get("adr", [])]
    names = {category["category_name"]: category["category_id"] for category in categories}
    made["categories"] = ["%s,%s" % (names[text], text) for line in card.contents.get("categories", [])
                          for text in line.value]
    made["urls"] = [{"url": line.value} for line in card.contents.get("url", [])]
    if first("bday"):
        made.update(_birthday(str(first("bday"))))
    return made


def read(path):
    """(contacts, categories) of a contacts.vcf."""
    import vobject
    with open(path, encoding="utf-8") as source:
        cards = list(vobject.readComponents(source.read()))
    names = []
    for card in cards:
        for line in card.contents.get("categories", []):
            for category in line.value:
                if category not in names:
                    names.append(category)
    categories = [{"category_id": str(CONTACT_BASE + 900 + index), "category_name": name}
                  for index, name in enumerate(names)]
    contacts = [contact(card, str(CONTACT_BASE + number), categories) for number, card in enumerate(cards)]
    return contacts, categories


def answer(route_name, contacts, values, first):
    """(status, JSON) of the contact list's page or of one contact."""
    if route_name == "contacts":
        per_page = int(first.get("per_page", "10"))
        page = int(first.get("page", "1"))
        chosen = contacts[(page - 1) * per_page:page * per_page]
        return 200, {"contacts": [{"contact_id": made["contact_id"], "first_name": made["first_name"],
                                   "last_name": made["last_name"]} for made in chosen],
                     "has_more": page * per_page < len(contacts)}
    made = next((made for made in contacts if made["contact_id"] == values["contact"]), None)
    if made is None:
        return 404, {"error": [{"code": "CONTACT_NOT_FOUND"}]}
    return 200, {"contacts": made}
