"""Contacts and contact groups of the Graph fake's mailbox
(graph_mailbox.py): contacts read from .vcf files with python3-vobject and
answered as Graph's beta endpoint writes a contact, the marker property
and DELETE of the delete mode, the user's Exchange settings, and the
contact groups of the default contacts folder as the Exchange
administration resources of the beta endpoint serve them.

A file "contacts/<folder>/<name>.vcf" is one contact: N (given, family,
additional, prefix, suffix) "givenName", "surname", "middleName",
"title", "generation"; FN "displayName"; NICKNAME; TITLE "jobTitle"; ORG
"companyName" and "department"; TEL by TYPE (HOME "homePhones", WORK
"businessPhones", CELL "mobilePhone"); EMAIL "emailAddresses"; ADR by
TYPE (HOME "homeAddress", WORK "businessAddress", the street's lines
joined by CR LF); URL with its TYPE ("websites", "home" or "work"); BDAY
"birthday"; NOTE "personalNotes"; X-MANAGER, X-ASSISTANT, X-SPOUSE.
A side file "<name>.vcf.json" changes what Graph says of it:
    {"set": {member: value}, "omit": [member],
     "marker": "text",                  extended property "String 0x3004"
     "get_text": "text"}                GET answers this text (not JSON)

The configuration's "contact_groups" are the groups:
    [{"name": "Team",
      "name_first": true,               false: a binary property comes first
      "members": [{"name", "address", "type": "SMTP", "ansi": false,
                   "cut": N,            the entry loses its last N bytes
                   "hex": "..."}]}]     the entry's bytes as they stand
and "exchange_mailbox_id" the mailbox's id (a default of the fake's own).

Served (within graph_mailbox.serve_user, the mailbox lock held):
    GET    contacts/<id>                the contact (beta: every member;
                                        v1.0: $select and $expand of the
                                        marker)
    DELETE contactFolders/<f>/contacts/<id>
    GET    settings/exchange            "primaryMailboxId"
and from fake_identity.py:
    GET    /beta/admin/exchange/mailboxes/<m>/folders/Contacts/items
           ?$top=..&$filter=..&$expand=..   the groups, paged (the filter
                                        and expansion the reader sends, no
                                        other)
    GET    .../items/<id>?$expand=..    one group with its members"""
import base64
import json
import os

import graph_messages

PROVIDER_UID = bytes.fromhex("812B1FA4BEA310199D6E00DD010F5402")
DEFAULT_MAILBOX_ID = "MBX:5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f@contoso.example"
GROUP_FILTER = "singleValueExtendedProperties/any(p:p/id eq 'String 0x001A' and p/value eq 'IPM.DistList')"
GROUP_EXPANSION = "singleValueExtendedProperties($filter=id eq 'String 0x001A' or id eq 'String 0x0037')"
LIST_GUID = "{00062004-0000-0000-C000-000000000046}"
MEMBER_EXPANSION = ("singleValueExtendedProperties($filter = id eq 'String 0x0037' or id eq 'Binary %s Id 0x8064'),"
                    "multiValueExtendedProperties($filter = id eq 'BinaryArray %s Id 0x8054' or id eq "
                    "'BinaryArray %s Id 0x8055')" % (LIST_GUID, LIST_GUID, LIST_GUID))
STAMP = "2024-02-01T08:00:00Z"


def types_of(item):
    return {str(value).upper() for value in item.params.get("TYPE", [])}


class Contact:
    def __init__(self, resource, path):
        import vobject  # python3-vobject, only where contacts are seeded
        with open(path, encoding="utf-8") as source:
            self.card = vobject.readOne(source.read())
        self.resource = resource
        self.side = {}
        if os.path.isfile(path + ".json"):
            with open(path + ".json", encoding="utf-8") as side:
                self.side = json.load(side)
        self.deleted = False

    def lines(self, name):
        return self.card.contents.get(name, [])

    def text(self, name):
        found = self.lines(name)
        return str(found[0].value) if found else ""

    def value(self):
        value = {"id": self.resource.id, "createdDateTime": STAMP, "lastModifiedDateTime": STAMP,
                 "displayName": self.text("fn"), "homePhones": [], "businessPhones": [], "emailAddresses": []}
        names = self.lines("n")
        if names:
            n = names[0].value
            for member, part in (("givenName", n.given), ("surname", n.family), ("middleName", n.additional),
                                 ("title", n.prefix), ("generation", n.suffix)):
                text = " ".join(part) if isinstance(part, list) else str(part or "")
                if text:
                    value[member] = text
        for member, name in (("nickName", "nickname"), ("jobTitle", "title"), ("personalNotes", "note"),
                             ("manager", "x-manager"), ("assistantName", "x-assistant"),
                             ("spouseName", "x-spouse")):
            if self.lines(name):
                value[member] = self.text(name)
        organization = self.lines("org")
        if organization:
            parts = list(organization[0].value) + ["", ""]
            value["companyName"], value["department"] = parts[0], parts[1]
        for tel in self.lines("tel"):
            kinds = types_of(tel)
            if "CELL" in kinds:
                value["mobilePhone"] = str(tel.value)
            elif "HOME" in kinds:
                value["homePhones"].append(str(tel.value))
            else:
                value["businessPhones"].append(str(tel.value))
        for email in self.lines("email"):
            value["emailAddresses"].append({"name": self.text("fn"), "address": str(email.value)})
        for adr in self.lines("adr"):
            a = adr.value
            street = a.street if isinstance(a.street, str) else "\n".join(a.street)
            address = {"street": street.replace("\n", "\r\n"), "city": str(a.city), "state": str(a.region),
                       "postalCode": str(a.code), "countryOrRegion": str(a.country)}
            value["homeAddress" if "HOME" in types_of(adr) else "businessAddress"] = address
        websites = [{"type": "home" if "HOME" in types_of(url) else "work", "address": str(url.value),
                     "displayName": ""} for url in self.lines("url")]
        if websites:
            value["websites"] = websites
        if self.lines("bday"):
            day = self.text("bday").replace("-", "")
            value["birthday"] = "%s-%s-%sT00:00:00Z" % (day[0:4], day[4:6], day[6:8])
        value.update(self.side.get("set", {}))
        for name in self.side.get("omit", []):
            value.pop(name, None)
        return value


def seed(resource, path):
    """Makes the contact item `resource` of the seed file `path` a contact
    when it is a .vcf file holding a vCard; any other file stays an item
    listed by name."""
    if not path.lower().endswith(".vcf"):
        return
    try:
        resource.contact = Contact(resource, path)
    except Exception:  # vobject's ParseError and the like: no vCard
        pass


def find_contact(mailbox, contact_id):
    for folder in mailbox.contact_folders:
        for item in folder.items:
            contact = getattr(item, "contact", None)
            if item.id == contact_id and contact is not None and not contact.deleted:
                return folder, contact
    return None, None


def not_found():
    return 404, {"error": {"code": "ErrorItemNotFound", "message": "The specified object was not found in the store."}}, None


def contact_answer(request, contact):
    side = contact.side
    if "get_text" in side:
        return 200, graph_messages.RawBody(side["get_text"].encode("utf-8"), "application/json"), None
    value = contact.value()
    beta = request.raw_path.startswith("/beta/")
    wanted = {name.strip().lower() for name in request.options.get("select", "").split(",") if name.strip()}
    if wanted:
        value = {key: item for key, item in value.items() if key.lower() in wanted or key == "id"}
    ids = graph_messages.expanded_ids(request)
    if ids is not None:
        value["singleValueExtendedProperties"] = [{"id": graph_messages.MARKER_ID, "value": side["marker"]}] if (
            "marker" in side and graph_messages.MARKER_ID in ids) else []
    if not beta:
        value.pop("websites", None)  # a member of beta's contact only
    return 200, value, ("graph-beta:contact" if beta else "graph:contact")


def serve(mailbox, request, rest):
    """A contact request under users/<u>/; None when it is none."""
    names = [segment.lower() for segment in rest]
    if len(rest) == 2 and names[0] == "contacts" and request.method == "GET":
        folder, contact = find_contact(mailbox, rest[1])
        return contact_answer(request, contact) if contact else not_found()
    if len(rest) == 4 and names[0] == "contactfolders" and names[2] == "contacts" and request.method == "DELETE":
        folder, contact = find_contact(mailbox, rest[3])
        if contact is None or folder.id != rest[1]:
            return not_found()
        contact.deleted = True
        folder.items.remove(contact.resource)
        return 204, graph_messages.RawBody(b"", "text/plain"), None
    if names == ["settings", "exchange"] and request.method == "GET":
        return 200, {"id": mailbox.config.get("exchange_mailbox_id", DEFAULT_MAILBOX_ID),
                     "primaryMailboxId": mailbox.config.get("exchange_mailbox_id", DEFAULT_MAILBOX_ID)}, \
            "graph-beta:exchangeSettings"
    return None


# ---- contact groups ----

def member_entry(member):
    """The one-off entry of a member as Base64 ([MS-OXCDATA] OneOffEntryId)."""
    if "hex" in member:
        data = bytes.fromhex(member["hex"])
    else:
        ansi = member.get("ansi", False)
        texts = (member.get("name", ""), member.get("type", "SMTP"), member.get("address", ""))
        data = bytes(4) + PROVIDER_UID + bytes(2) + (b"\x01\x10" if ansi else b"\x01\x90")
        for text in texts:
            data += text.encode("cp1252") + b"\0" if ansi else text.encode("utf-16-le") + b"\0\0"
        cut = int(member.get("cut", 0))
        if cut:
            data = data[:-cut]
    return base64.b64encode(data).decode("ascii")


def group_id(index):
    return "AAMkDL" + base64.urlsafe_b64encode(("qp-fake-group-%06d" % index).encode("ascii")).decode("ascii")


def groups(mailbox):
    return [(group_id(index), group) for index, group in enumerate(mailbox.config.get("contact_groups", []), 1)]


def listed_group(group_key, group):
    return {"id": group_key, "createdDateTime": STAMP, "lastModifiedDateTime": STAMP, "type": "IPM.DistList",
            "singleValueExtendedProperties": [{"id": "String 0x1a", "value": "IPM.DistList"},
                                              {"id": "String 0x37", "value": group.get("name", "")}]}


def expanded_group(group_key, group):
    name = {"id": "String 0x37", "value": group.get("name", "")}
    binary = {"id": "Binary %s Id 0x8064" % LIST_GUID.lower(), "value": base64.b64encode(b"\0" * 16).decode("ascii")}
    single = [name, binary] if group.get("name_first", True) else [binary, name]
    members = [member_entry(member) for member in group.get("members", [])]
    return {"id": group_key, "type": "IPM.DistList", "singleValueExtendedProperties": single,
            "multiValueExtendedProperties": [
                {"id": "BinaryArray %s Id 0x8055" % LIST_GUID.lower(), "value": [
                    base64.b64encode(b"\0" * 24).decode("ascii") for _ in members]},
                {"id": "BinaryArray %s Id 0x8054" % LIST_GUID.lower(), "value": members}]}


def bad_request(message):
    return 400, {"error": {"code": "BadRequest", "message": message}}, None


def serve_admin(mailbox, request, rest):
    """A request under /beta/admin/: (status, value, type) or None."""
    names = [segment.lower() for segment in rest]
    if request.method != "GET" or names[:2] != ["exchange", "mailboxes"] or len(rest) < 6 or \
            names[3:5] != ["folders", "contacts"] or names[5] != "items":
        return None
    if rest[2] != mailbox.config.get("exchange_mailbox_id", DEFAULT_MAILBOX_ID):
        return 404, {"error": {"code": "ErrorMailboxNotFound", "message": "The mailbox was not found."}}, None
    with mailbox.lock:
        found = groups(mailbox)
    if len(rest) == 6:
        if request.options.get("filter") != GROUP_FILTER:
            return bad_request("Unsupported $filter: %s" % request.options.get("filter"))
        if request.options.get("expand") != GROUP_EXPANSION:
            return bad_request("Unsupported $expand: %s" % request.options.get("expand"))
        return request.page([listed_group(key, group) for key, group in found], "beta:Collection(mailboxItem)")
    if len(rest) == 7:
        if request.options.get("expand") != MEMBER_EXPANSION:
            return bad_request("Unsupported $expand: %s" % request.options.get("expand"))
        for key, group in found:
            if key == rest[6]:
                return 200, expanded_group(key, group), "graph-beta:mailboxItem"
        return not_found()
    return None
