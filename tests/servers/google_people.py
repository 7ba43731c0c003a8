"""The contacts and contact groups of each account of the fake Google
service (Debian's Python with python3-vobject): the People API's
connections.list with paging and totalItems, createContact and
deleteContact, and contactGroups list, get (with memberResourceNames),
create and members:modify.

Seed, per account (both optional):

    SEED/<address>/contacts/*.vcf   vCards (any number per file), read in
                                    file-name order with vobject
    SEED/<address>/groups.json      {NAME: [ADDRESS, ...]}: each user
                                    group's members by e-mail address

A card becomes a Person as Google's contacts import makes one: N and FN
the name (primary, source CONTACT), EMAIL, TEL, ADR (the first primary),
BDAY, URL, NOTE, ORG with TITLE; TYPE parameters become People types (TEL
CELL "mobile", FAX with WORK "workFax" and else "homeFax", PAGER "pager";
ADR, EMAIL WORK or HOME as such, else "other"; URL HOME "homePage", BLOG
"blog", else "work"). Every account has the system groups "myContacts"
(every contact) and "starred" (none).

Each function takes the account's People, the verdict and gives (status,
value): the answer, or (message, reason) for an error.
"""
import base64
import hashlib
import json
import logging
import os

import vobject

# vobject logs every line it skips; the seed says which cards it left out.
logging.getLogger("vobject").setLevel(logging.CRITICAL)

DEFAULT_PAGE = 100
LARGEST_PAGE = 1000
LARGEST_MODIFY = 1000
SYSTEM_GROUPS = [("myContacts", "My Contacts"), ("starred", "Starred")]


def first_type(line, choices, default):
    """The Google type of a vCard line: the first choice all of whose
    parts are among the line's types (TYPE=, and vCard 2.1's bare
    parameters such as "TEL;WORK;FAX")."""
    types = [t.lower() for value in line.params.get("TYPE", []) for t in value.split(",")]
    types += [t.lower() for t in getattr(line, "singletonparams", [])]
    for wanted, answer in choices:
        if all(part in types for part in wanted.split("+")):
            return answer
    return default


def text_of(value):
    if isinstance(value, (list, tuple)):
        return " ".join(str(v) for v in value if v)
    return str(value or "")


def card_person(card, resource_name):
    """A Person from one vobject vCard."""
    source = {"type": "CONTACT", "id": resource_name.split("/")[-1]}
    person = {}
    names = {}
    if hasattr(card, "n"):
        n = card.n.value
        for member, value in (("familyName", n.family), ("givenName", n.given), ("middleName", n.additional),
                              ("honorificPrefix", n.prefix), ("honorificSuffix", n.suffix)):
            if text_of(value):
                names[member] = text_of(value)
    if hasattr(card, "fn") and text_of(card.fn.value):
        names["displayName"] = text_of(card.fn.value)
    if names:
        names["metadata"] = {"primary": True, "source": source}
        person["names"] = [names]
    emails = []
    for line in card.contents.get("email", []):
        if line.value:
            emails.append({"value": line.value.strip(),
                           "type": first_type(line, [("work", "work"), ("home", "home")], "other")})
    phones = []
    for line in card.contents.get("tel", []):
        if line.value:
            kind = first_type(line, [("cell", "mobile"), ("fax+work", "workFax"), ("fax", "homeFax"),
                                            ("pager", "pager"), ("work", "work"), ("home", "home"),
                                            ("main", "main")], "other")
            phones.append({"value": line.value.strip(), "type": kind})
    addresses = []
    for line in card.contents.get("adr", []):
        a = line.value
        entry = {"type": first_type(line, [("work", "work"), ("home", "home")], "other")}
        for member, value in (("streetAddress", a.street), ("extendedAddress", a.extended), ("city", a.city),
                              ("region", a.region), ("postalCode", a.code), ("country", a.country),
                              ("poBox", a.box)):
            if text_of(value):
                entry[member] = text_of(value)
        if not addresses:
            entry["metadata"] = {"primary": True, "source": source}
        addresses.append(entry)
    birthdays = []
    if hasattr(card, "bday") and card.bday.value:
        digits = card.bday.value.replace("-", "")[:8]
        if len(digits) == 8 and digits.isdigit():
            birthdays.append({"metadata": {"primary": True, "source": source},
                              "date": {"year": int(digits[:4]), "month": int(digits[4:6]), "day": int(digits[6:8])}})
    urls = []
    for line in card.contents.get("url", []):
        if line.value:
            urls.append({"value": line.value.strip(),
                         "type": first_type(line, [("home", "homePage"), ("blog", "blog")], "work")})
    notes = [line.value for line in card.contents.get("note", []) if line.value]
    organization = {}
    if hasattr(card, "org") and card.org.value:
        parts = card.org.value if isinstance(card.org.value, list) else [card.org.value]
        if parts and text_of(parts[0]):
            organization["name"] = text_of(parts[0])
        if len(parts) > 1 and text_of(parts[1]):
            organization["department"] = text_of(parts[1])
    if hasattr(card, "title") and text_of(card.title.value):
        organization["title"] = text_of(card.title.value)
    for member, value in (("emailAddresses", emails), ("phoneNumbers", phones), ("addresses", addresses),
                          ("birthdays", birthdays), ("urls", urls)):
        if value:
            person[member] = value
    if notes:
        person["biographies"] = [{"metadata": {"primary": True, "source": source}, "value": notes[0],
                                  "contentType": "TEXT_PLAIN"}]
    if organization:
        organization["metadata"] = {"primary": True, "source": source}
        person["organizations"] = [organization]
    return person


class People:
    def __init__(self, number):
        self.number = number
        self.next_id = 1
        self.persons = {}     # resourceName -> Person (insertion order)
        self.groups = {}      # resourceName -> {name, groupType, members}
        self.unreadable = []  # seed files holding a card vobject cannot read
        for key, name in SYSTEM_GROUPS:
            self.groups["contactGroups/" + key] = {"name": name, "groupType": "SYSTEM_CONTACT_GROUP", "members": []}

    def new_id(self, prefix):
        digest = hashlib.sha1(("%d/%d" % (self.number, self.next_id)).encode()).hexdigest()[:14]
        self.next_id += 1
        return prefix + "c" + str(int(digest, 16))

    def add_person(self, person):
        name = self.new_id("people/")
        person = dict(person)
        person["resourceName"] = name
        person["etag"] = "%" + base64.b64encode(hashlib.sha1(name.encode()).digest()[:9]).decode()
        self.persons[name] = person
        self.groups["contactGroups/myContacts"]["members"].append(name)
        return person

    def add_group(self, name):
        resource = self.new_id("contactGroups/").replace("contactGroups/c", "contactGroups/")
        self.groups[resource] = {"name": name, "groupType": "USER_CONTACT_GROUP", "members": []}
        return resource

    def group_value(self, resource, max_members=0):
        group = self.groups[resource]
        value = {"resourceName": resource, "etag": "g" + resource[-6:], "name": group["name"],
                 "formattedName": group["name"], "groupType": group["groupType"],
                 "memberCount": len(group["members"])}
        if max_members:
            value["memberResourceNames"] = group["members"][:max_members]
        return value

    def dump(self):
        return {"contacts": list(self.persons.values()),
                "contactGroups": [{"name": g["name"], "groupType": g["groupType"],
                                   "memberResourceNames": list(g["members"])} for g in self.groups.values()]}


def read_cards(text):
    """Each card of a vCard file as vobject reads it alone, None for one
    that vobject cannot read (the others are still read)."""
    chunks, current = [], None
    for line in text.splitlines(keepends=True):
        if line.strip().upper() == "BEGIN:VCARD":
            current = [line]
        elif current is not None:
            current.append(line)
            if line.strip().upper() == "END:VCARD":
                chunks.append("".join(current))
                current = None
    for chunk in chunks:
        try:
            yield vobject.readOne(chunk, ignoreUnreadable=True)
        except Exception:  # vobject raises its own kinds, ValueError and more
            yield None


def read_people(folder, number):
    people = People(number)
    contacts = os.path.join(folder, "contacts")
    if os.path.isdir(contacts):
        for file_name in sorted(os.listdir(contacts)):
            if not file_name.lower().endswith(".vcf"):
                continue
            path = os.path.join(contacts, file_name)
            with open(path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            for card in read_cards(text):
                if card is None:
                    people.unreadable.append(file_name)
                else:
                    people.add_person(card_person(card, "people/c%d" % people.next_id))
    groups_path = os.path.join(folder, "groups.json")
    if os.path.exists(groups_path):
        with open(groups_path, encoding="utf-8") as source:
            seed = json.load(source)
        for name in sorted(seed):
            resource = people.add_group(name)
            wanted = {address.lower() for address in seed[name]}
            for person_name, person in people.persons.items():
                if any(e.get("value", "").lower() in wanted for e in person.get("emailAddresses", [])):
                    people.groups[resource]["members"].append(person_name)
    return people


def page_token(offset):
    return base64.urlsafe_b64encode(b"\xfa\xce" + offset.to_bytes(4, "big")).decode().rstrip("=")


def token_offset(token):
    try:
        data = base64.urlsafe_b64decode(token + "=" * (-len(token) % 4))
    except ValueError:
        return None
    if len(data) != 6 or data[:2] != b"\xfa\xce":
        return None
    return int.from_bytes(data[2:], "big")


def paging(query, total):
    size = DEFAULT_PAGE
    given = (query.get("pageSize") or [""])[0]
    if given:
        size = int(given)
        if not 0 <= size <= LARGEST_PAGE:
            return None, None, ("pageSize must be between 0 and %d" % LARGEST_PAGE, "invalid")
        size = size or DEFAULT_PAGE
    offset = 0
    token = (query.get("pageToken") or [""])[0]
    if token:
        offset = token_offset(token)
        if offset is None or offset > total:
            return None, None, ("Invalid pageToken", "invalid")
    return offset, size, None


def connections_list(people, verdict):
    if verdict.path_values.get("resourceName") != "people/me":
        return 400, ("Must be a valid person resource name of the authenticated user: people/me", "invalid")
    fields = [f for value in verdict.query.get("personFields", []) for f in value.split(",") if f]
    if not fields:
        return 400, ("personFields mask is required. Please specify one or more valid paths.", "invalid")
    persons = list(people.persons.values())
    offset, size, error = paging(verdict.query, len(persons))
    if error:
        return 400, error
    page = []
    for person in persons[offset:offset + size]:
        page.append({key: value for key, value in person.items()
                     if key in ("resourceName", "etag") or key in fields})
    answer = {"connections": page, "totalPeople": len(persons), "totalItems": len(persons)}
    if offset + size < len(persons):
        answer["nextPageToken"] = page_token(offset + size)
    if not page:
        del answer["connections"]
    return 200, answer


def groups_list(people, verdict):
    names = list(people.groups)
    offset, size, error = paging(verdict.query, len(names))
    if error:
        return 400, error
    answer = {"contactGroups": [people.group_value(name) for name in names[offset:offset + size]],
              "totalItems": len(names)}
    if offset + size < len(names):
        answer["nextPageToken"] = page_token(offset + size)
    return 200, answer


def groups_get(people, verdict):
    resource = verdict.path_values.get("resourceName", "")
    if resource not in people.groups:
        return 404, ("Requested entity was not found.", "notFound")
    max_members = int((verdict.query.get("maxMembers") or ["0"])[0] or 0)
    return 200, people.group_value(resource, max_members)


def groups_create(people, verdict):
    group = (verdict.body or {}).get("contactGroup") or {}
    name = group.get("name", "")
    if not name.strip():
        return 400, ("Contact group name must not be empty.", "invalid")
    if any(g["name"] == name for g in people.groups.values()):
        return 409, ("Contact group name already exists.", "duplicate")
    return 200, people.group_value(people.add_group(name))


def members_modify(people, verdict):
    resource = verdict.path_values.get("resourceName", "")
    group = people.groups.get(resource)
    if group is None:
        return 404, ("Requested entity was not found.", "notFound")
    body = verdict.body or {}
    add, remove = body.get("resourceNamesToAdd", []), body.get("resourceNamesToRemove", [])
    if len(add) + len(remove) > LARGEST_MODIFY:
        return 400, ("At most %d resource names can be modified at once." % LARGEST_MODIFY, "invalid")
    if group["groupType"] != "USER_CONTACT_GROUP" and resource != "contactGroups/starred":
        return 400, ("Cannot add contacts to this system group.", "invalid")
    missing = [name for name in add if name not in people.persons]
    for name in add:
        if name in people.persons and name not in group["members"]:
            group["members"].append(name)
    for name in remove:
        if name in group["members"]:
            group["members"].remove(name)
    answer = {}
    if missing:
        answer["notFoundResourceNames"] = missing
    return 200, answer


def create_contact(people, verdict):
    body = verdict.body
    if not isinstance(body, dict):
        return 400, ("A Person body is required.", "invalid")
    return 200, people.add_person(body)


def delete_contact(people, verdict):
    resource = verdict.path_values.get("resourceName", "")
    if resource not in people.persons:
        return 404, ("Requested entity was not found.", "notFound")
    del people.persons[resource]
    for group in people.groups.values():
        if resource in group["members"]:
            group["members"].remove(resource)
    return 200, {}


ROUTES = {
    "people.people.connections.list": connections_list,
    "people.people.createContact": create_contact,
    "people.people.deleteContact": delete_contact,
    "people.contactGroups.list": groups_list,
    "people.contactGroups.get": groups_get,
    "people.contactGroups.create": groups_create,
    "people.contactGroups.members.modify": members_modify,
}
