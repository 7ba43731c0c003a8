"""The fake GroupWise server's address-book entries (groupwise_ws.py): the
cards of contacts/<book>/*.vcf seeds, read with python3-vobject, and the
Contact or Group element a getItemRequest answers, in the order of the
published schema (Item, ContainerItem, AddressBookItem, Contact or Group).

Each card of a seed file becomes one entry of the book:
    FN (name and fullName/displayName), N (firstName, lastName), EMAIL
    (emailList, the first or a PREF one as its primary), TEL (phoneList by
    TYPE: cell Mobile, fax Fax, pager Pager, home Home, else Office), ADR
    (addressList by TYPE: home Home, work Office, else Other; street lines
    joined by a line break, which GroupWise writes as "&#xA;"), ORG
    (officeInfo/organization), TITLE, URL (officeInfo/website), BDAY
    (personalInfo/birthday), NOTE (comment).
A card with KIND:group (or X-ADDRESSBOOKSERVER-KIND:group) is a Group: its
MEMBER (or X-ADDRESSBOOKSERVER-MEMBER) values "mailto:<address>" are its
members, named by the card of the book with that address, else by the
address. A file that vobject cannot read is one empty contact.
"""
from xml.sax.saxutils import escape

import vobject  # python3-vobject

import gws_schema


class Entry:
    def __init__(self):
        self.id = None
        self.container = None
        self.name = ""
        self.first = ""
        self.last = ""
        self.emails = []
        self.phones = []      # (type, number)
        self.addresses = []   # (type, street, city, state, postal code, country)
        self.organization = ""
        self.title = ""
        self.website = ""
        self.birthday = ""
        self.comment = None
        self.group = False
        self.members = []     # addresses


def text(card, name):
    value = getattr(card, name, None)
    return str(value.value).strip() if value is not None and isinstance(value.value, str) else ""


def types_of(line):
    return [t.lower() for value in line.params.get("TYPE", []) for t in value.split(",")]


def entry_of(card):
    entry = Entry()
    entry.name = text(card, "fn")
    if hasattr(card, "n"):
        entry.first = str(card.n.value.given or "")
        entry.last = str(card.n.value.family or "")
    for line in card.contents.get("email", []):
        entry.emails.append(str(line.value).strip())
        if "pref" in types_of(line) and len(entry.emails) > 1:
            entry.emails.insert(0, entry.emails.pop())
    for line in card.contents.get("tel", []):
        kinds = types_of(line)
        kind = "Mobile" if "cell" in kinds else "Fax" if "fax" in kinds else "Pager" if "pager" in kinds else \
            "Home" if "home" in kinds else "Office"
        entry.phones.append((kind, str(line.value).strip()))
    for line in card.contents.get("adr", []):
        kinds = types_of(line)
        kind = "Home" if "home" in kinds else "Office" if "work" in kinds else "Other"
        a = line.value
        street = a.street if isinstance(a.street, str) else "\n".join(a.street)
        entry.addresses.append((kind, street, a.city, a.region, a.code, a.country))
    if hasattr(card, "org"):
        entry.organization = ";".join(part for part in card.org.value if part)
    entry.title = text(card, "title")
    entry.website = text(card, "url")
    entry.birthday = text(card, "bday")
    if hasattr(card, "note"):
        entry.comment = str(card.note.value)
    kind = text(card, "kind") or text(card, "x_addressbookserver_kind")
    if kind.lower() == "group":
        entry.group = True
        for name in ("member", "x_addressbookserver_member"):
            for line in card.contents.get(name, []):
                value = str(line.value).strip()
                entry.members.append(value[7:] if value.lower().startswith("mailto:") else value)
    return entry


def read_vcf(path):
    """The entries of a .vcf file, or [] when vobject cannot read it."""
    try:
        with open(path, encoding="utf-8") as source:
            return [entry_of(card) for card in vobject.readComponents(source.read())]
    except Exception:  # noqa: BLE001  any unreadable card makes the file one empty entry
        return []


def element(name, value):
    return "<gwt:%s>%s</gwt:%s>" % (name, escape(str(value)), name)


def street_text(street):
    """A street as GroupWise writes it: line breaks as "&#xA;"."""
    return escape(street).replace("\n", "&#xA;")


def entry_xml(entry, names_by_address):
    """The <gwm:item> of a Contact or Group."""
    xml = [element("id", entry.id)]
    if entry.name:
        xml.append(element("name", entry.name))
    xml.append(element("container", entry.container))
    if entry.comment is not None:
        xml.append(element("comment", entry.comment))
    if entry.group:
        members = "".join("<gwt:member>%s%s%s</gwt:member>" % (
            element("id", "M%d-%s" % (n, entry.id)), element("name", names_by_address.get(address.lower(), address)),
            element("email", address)) for n, address in enumerate(entry.members, 1))
        xml.append("<gwt:members>%s</gwt:members>" % members)
        return '<gwm:item xsi:type="gwt:Group" xmlns:xsi="%s">%s</gwm:item>' % (gws_schema.XSI, "".join(xml))
    names = [(tag, value) for tag, value in (("displayName", entry.name), ("firstName", entry.first),
                                            ("lastName", entry.last)) if value]
    if names:
        xml.append("<gwt:fullName>%s</gwt:fullName>" % "".join(element(t, v) for t, v in names))
    if entry.emails:
        xml.append('<gwt:emailList primary="%s">%s</gwt:emailList>'
                   % (escape(entry.emails[0], {'"': "&quot;"}), "".join(element("email", e) for e in entry.emails)))
    if entry.phones:
        xml.append("<gwt:phoneList>%s</gwt:phoneList>" % "".join(
            '<gwt:phone type="%s">%s</gwt:phone>' % (kind, escape(number)) for kind, number in entry.phones))
    if entry.addresses:
        listed = []
        for kind, street, city, region, code, country in entry.addresses:
            inner = "".join("<gwt:%s>%s</gwt:%s>" % (tag, street_text(value) if tag == "streetAddress"
                                                     else escape(value), tag)
                            for tag, value in (("streetAddress", street), ("city", city), ("state", region),
                                               ("postalCode", code), ("country", country)) if value)
            listed.append('<gwt:address type="%s">%s</gwt:address>' % (kind, inner))
        xml.append("<gwt:addressList>%s</gwt:addressList>" % "".join(listed))
    office = ""
    if entry.organization:
        office += '<gwt:organization uid="O-%s">%s</gwt:organization>' % (escape(entry.id), escape(entry.organization))
    if entry.title:
        office += element("title", entry.title)
    if entry.website:
        office += element("website", entry.website)
    if office:
        xml.append("<gwt:officeInfo>%s</gwt:officeInfo>" % office)
    if entry.birthday:
        xml.append("<gwt:personalInfo>%s</gwt:personalInfo>" % element("birthday", entry.birthday))
    return '<gwm:item xsi:type="gwt:Contact" xmlns:xsi="%s">%s</gwm:item>' % (gws_schema.XSI, "".join(xml))
