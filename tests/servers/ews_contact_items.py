"""Contacts and distribution lists of the fake EWS server (fake_ews.py),
read from .vcf files of the seed folder with python3-vobject and answered
as Exchange 2016 writes a Contact or a DistributionList; ExpandDL gives a
list's members, and UpdateItem keeps the extended properties it sets.

A seed folder with .vcf files is a contacts folder (one named "Contacts"
is the distinguished "contacts"); each vCard of a file is one item, in
file and card order. What a vCard says:
    FN                      DisplayName, FileAs, Subject
    N                       Surname, GivenName, MiddleName and CompleteName
                            (Title = the prefix, FirstName, MiddleName,
                            LastName, Suffix)
    EMAIL                   EmailAddress1, 2, 3 in turn; the parameter
                            X-SLOT=<n> names the entry
    ADR;TYPE=WORK|HOME|...  PhysicalAddresses Business, Home, Other
    TEL                     PhoneNumbers: the parameter X-KEY=<entry key>
                            names the entry; else TYPE CELL MobilePhone,
                            PAGER Pager, FAX (WORK or HOME) BusinessFax or
                            HomeFax, WORK BusinessPhone then BusinessPhone2,
                            HOME HomePhone then HomePhone2, any other
                            OtherTelephone
    ORG                     CompanyName; its second unit Department
    TITLE, URL, NOTE        JobTitle, BusinessHomePage, Body (text)
    BDAY, ANNIVERSARY       Birthday, WeddingAnniversary (a date at 00:00 UTC)
    X-ASSISTANT, X-MANAGER, X-SPOUSE    AssistantName, Manager, SpouseName
    CATEGORIES              Categories
    KIND:group              a distribution list named by FN, its MEMBER
                            lines (mailto: with a CN parameter) its members
What Exchange holds beyond the vCard comes from "<name>.vcf.json" beside
the file, for every card of it (every key optional):
    {"item_class": "IPM.Post",          another item class
     "comment": "text",                 0x3004
     "get_error": "ErrorItemNotFound",  GetItem of the item answers this code
     "expand_error": "ErrorItemNotFound",  ExpandDL of a list answers this
     "attachments": [{"name": "a.txt", "content": "<Base64>"}],
     "replace": [["from", "to"]]}       texts replaced in the item's answer"""
import base64
import datetime
import json
import os

import ews_calendar_items
import ews_mailbox
from ews_mailbox import element, text
from ews_operations import M, T, response, response_message, shape_fields

STAMP = "2024-02-01T08:00:00Z"
PHONE_KEYS = ("AssistantPhone", "BusinessFax", "BusinessPhone", "BusinessPhone2", "Callback", "CarPhone",
              "CompanyMainPhone", "HomeFax", "HomePhone", "HomePhone2", "Isdn", "MobilePhone", "OtherFax",
              "OtherTelephone", "Pager", "PrimaryPhone", "RadioPhone", "Telex", "TtyTddPhone")
ADDRESS_KINDS = {"WORK": "Business", "HOME": "Home"}


def params_of(line, name):
    return [str(value).upper() for value in line.params.get(name, [])]


def first_param(line, name):
    values = line.params.get(name, [])
    return str(values[0]) if values else None


def date_text(value):
    """A vCard date ("1980-04-07", "19800407", a date) as Exchange's
    dateTime at 00:00 UTC; a text that is no date stands as it is."""
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.strftime("%Y-%m-%dT00:00:00Z")
    value = str(value).strip()
    for form in ("%Y-%m-%d", "%Y%m%d"):
        try:
            return datetime.datetime.strptime(value, form).strftime("%Y-%m-%dT00:00:00Z")
        except ValueError:
            pass
    return value


def phone_key(line, used):
    key = first_param(line, "X-KEY")
    if key:
        return key
    types = params_of(line, "TYPE")
    if "CELL" in types:
        return "MobilePhone"
    if "PAGER" in types:
        return "Pager"
    if "FAX" in types:
        return "HomeFax" if "HOME" in types else "BusinessFax"
    if "WORK" in types:
        return "BusinessPhone2" if "BusinessPhone" in used else "BusinessPhone"
    if "HOME" in types:
        return "HomePhone2" if "HomePhone" in used else "HomePhone"
    return "OtherTelephone"


def values_of(card, name):
    return card.contents.get(name.lower(), [])


def one_value(card, name, default=""):
    found = values_of(card, name)
    return found[0].value if found else default


class ContactItem(ews_mailbox.Item):
    """One contact or distribution list of a seeded contacts folder."""

    def __init__(self, mailbox, folder, card, extra):
        kind = str(one_value(card, "KIND", "")).lower()
        is_list = kind == "group" or str(one_value(card, "X-ADDRESSBOOKSERVER-KIND", "")).lower() == "group"
        super().__init__(mailbox, folder, b"", "IPM.DistList" if is_list else "IPM.Contact")
        self.extra = extra
        self.workmail = getattr(mailbox, "workmail", False)
        self.item_class = extra.get("item_class", self.item_class)
        self.is_list = is_list
        self.display_name = str(one_value(card, "FN", ""))
        self.subject = self.display_name
        self.props = {}
        self.body = str(one_value(card, "NOTE", ""))
        name = one_value(card, "N", None)
        self.family = str(getattr(name, "family", "") or "") if name is not None else ""
        self.given = str(getattr(name, "given", "") or "") if name is not None else ""
        self.middle = str(getattr(name, "additional", "") or "") if name is not None else ""
        self.prefix = str(getattr(name, "prefix", "") or "") if name is not None else ""
        self.suffix = str(getattr(name, "suffix", "") or "") if name is not None else ""
        for attribute in ("family", "given", "middle", "prefix", "suffix"):
            value = getattr(self, attribute)
            if isinstance(value, list):
                setattr(self, attribute, " ".join(value))
        self.emails = {}
        for number, line in enumerate(values_of(card, "EMAIL")):
            slot = first_param(line, "X-SLOT") or str(number + 1)
            self.emails["EmailAddress" + slot] = str(line.value)
        self.addresses = {}
        for line in values_of(card, "ADR"):
            types = params_of(line, "TYPE")
            kind_name = next((ADDRESS_KINDS[t] for t in types if t in ADDRESS_KINDS), "Other")
            adr = line.value
            self.addresses[kind_name] = {"Street": adr.street, "City": adr.city, "State": adr.region,
                                         "CountryOrRegion": adr.country, "PostalCode": adr.code}
        self.phones = {}
        for line in values_of(card, "TEL"):
            self.phones[phone_key(line, self.phones)] = str(line.value)
        org = one_value(card, "ORG", [])
        org = org if isinstance(org, list) else [org]
        self.company = str(org[0]) if org else ""
        self.department = str(org[1]) if len(org) > 1 else ""
        self.job_title = str(one_value(card, "TITLE", ""))
        self.web_page = str(one_value(card, "URL", ""))
        self.birthday = date_text(one_value(card, "BDAY", "")) if values_of(card, "BDAY") else ""
        self.anniversary = date_text(one_value(card, "ANNIVERSARY", "")) if values_of(card, "ANNIVERSARY") else ""
        self.assistant = str(one_value(card, "X-ASSISTANT", ""))
        self.manager = str(one_value(card, "X-MANAGER", ""))
        self.spouse = str(one_value(card, "X-SPOUSE", ""))
        self.categories = []
        for line in values_of(card, "CATEGORIES"):
            self.categories.extend(str(value) for value in (line.value if isinstance(line.value, list)
                                                            else [line.value]))
        self.members = []
        for line in values_of(card, "MEMBER"):
            address = str(line.value)
            address = address[7:] if address.lower().startswith("mailto:") else address
            self.members.append({"name": first_param(line, "CN") or "", "address": address})
        self.props["members"] = self.members
        self.attachment_list = []
        for index, attachment in enumerate(extra.get("attachments", [])):
            attachment_id = base64.b64encode(("%s-att-%d" % (self.id, index)).encode()).decode()
            self.attachment_list.append((attachment_id, attachment))
        self.has_attachments = bool(self.attachment_list)
        if extra.get("comment"):
            self.extended[ews_mailbox.extended_key({"PropertyTag": "0x3004", "PropertyType": "String"})] = (
                {"PropertyTag": "0x3004", "PropertyType": "String"}, extra["comment"])

    def contact_xml(self, fields, extended_wanted):
        """The Contact or DistributionList element: ids only unless
        AllProperties was asked."""
        kind = "t:DistributionList" if self.item_class == "IPM.DistList" else \
            "t:Contact" if self.item_class == "IPM.Contact" else "t:Item"
        parts = [element("t:ItemId", "", {"Id": self.id, "ChangeKey": self.change_key})]
        if "Subject" not in fields:
            return element(kind, "".join(parts))
        every = "Body" in fields
        # WorkMail: a list's members only inside its MIME content.
        workmail_list = every and kind == "t:DistributionList" and self.workmail
        if workmail_list:
            import ews_workmail_mode
            parts.insert(0, text("t:MimeContent", ews_workmail_mode.list_mime_content(self.display_name, self.members),
                                 {"CharacterSet": "UTF-8"}))
        parts += [text("t:ItemClass", self.item_class), text("t:Subject", self.subject)]
        if every:
            parts.append(text("t:Sensitivity", "Normal"))
            parts.append(text("t:Body", self.body, {"BodyType": "Text"}))
            if self.attachment_list:
                parts.append(element("t:Attachments", "".join(
                    element("t:FileAttachment", element("t:AttachmentId", "", {"Id": attachment_id}) +
                            text("t:Name", attachment.get("name", "")))
                    for attachment_id, attachment in self.attachment_list)))
        parts.append(text("t:DateTimeReceived", STAMP))
        if every and self.categories:
            parts.append(element("t:Categories", "".join(text("t:String", value) for value in self.categories)))
        parts.append(text("t:HasAttachments", "true" if self.has_attachments else "false"))
        parts.append(ews_mailbox.extended_xml(self.extended, extended_wanted))
        if every and kind == "t:DistributionList":
            parts += [text("t:DisplayName", self.display_name), text("t:FileAs", self.display_name)]
        if every and kind == "t:DistributionList" and not workmail_list:
            parts.append(element("t:Members", "".join(element("t:Member", element(
                "t:Mailbox", text("t:Name", member["name"]) + text("t:EmailAddress", member["address"]) +
                text("t:RoutingType", "SMTP") + text("t:MailboxType", "OneOff"))) for member in self.members)))
        elif every and kind == "t:Contact":
            parts += [text("t:FileAs", getattr(self, "file_as", self.display_name)),
                      text("t:DisplayName", self.display_name),
                      text("t:GivenName", self.given)]
            if self.middle:
                parts.append(text("t:MiddleName", self.middle))
            parts.append(element("t:CompleteName", "".join(text("t:" + name, value) for name, value in (
                ("Title", self.prefix), ("FirstName", self.given), ("MiddleName", self.middle),
                ("LastName", self.family), ("Suffix", self.suffix), ("FullName", self.display_name)) if value)))
            if self.company:
                parts.append(text("t:CompanyName", self.company))
            if self.emails:
                parts.append(element("t:EmailAddresses", "".join(
                    element("t:Entry", escape_text(address), {"Key": key})
                    for key, address in sorted(self.emails.items()))))
            if self.addresses:
                parts.append(element("t:PhysicalAddresses", "".join(
                    element("t:Entry", "".join(text("t:" + name, value) for name, value in address.items() if value),
                            {"Key": key}) for key, address in self.addresses.items())))
            if self.phones:
                parts.append(element("t:PhoneNumbers", "".join(
                    element("t:Entry", escape_text(number), {"Key": key}) for key, number in self.phones.items())))
            for name, value in (("AssistantName", self.assistant), ("Birthday", self.birthday),
                                ("BusinessHomePage", self.web_page), ("Department", self.department),
                                ("JobTitle", self.job_title), ("Manager", self.manager),
                                ("SpouseName", self.spouse), ("Surname", self.family),
                                ("WeddingAnniversary", self.anniversary)):
                if value:
                    parts.append(text("t:" + name, value))
        xml = element(kind, "".join(parts))
        for old, new in self.extra.get("replace", []):
            xml = xml.replace(old, new)
        return xml


def escape_text(value):
    from xml.sax.saxutils import escape
    return escape(str(value))


def seed(mailbox, seed_folder):
    """Adds the contacts and lists of the seed folder's .vcf files."""
    import vobject  # python3-vobject
    if not seed_folder:
        return
    by_path = {folder.path().lower(): folder for folder in mailbox.folders() if folder.parent}
    for directory, _, files in sorted(os.walk(seed_folder)):
        names = sorted(name for name in files if name.lower().endswith(".vcf"))
        folder = by_path.get(os.path.relpath(directory, seed_folder).replace(os.sep, "/").lower())
        if not names or folder is None:
            continue
        folder.folder_class = "IPF.Contact"
        if folder.name.lower() == "contacts" and mailbox.folder_by_name("contacts") is None:
            folder.distinguished = "contacts"
        for name in names:
            path = os.path.join(directory, name)
            extra = {}
            if os.path.exists(path + ".json"):
                with open(path + ".json", encoding="utf-8") as source:
                    extra = json.load(source)
            with open(path, encoding="utf-8") as source:
                for card in vobject.readComponents(source.read()):
                    ContactItem(mailbox, folder, card, extra)


def contact_lookup(mailbox, item_id):
    item = mailbox.item_by_id(item_id)
    return item if isinstance(item, ContactItem) else None


def get_contacts(mailbox, request, codes, fields, extended):
    """The GetItem answer when it names contacts (None when it names none)."""
    from ews_operations import Operations
    wanted = Operations(mailbox).folder_ids(request, "ItemIds")
    found = [contact_lookup(mailbox, item_id.get("Id")) for item_id in wanted]
    if not any(found):
        return None
    messages = []
    for index, item in enumerate(found):
        code = "NoError" if item is not None else "ErrorItemNotFound"
        if item is not None and item.extra.get("get_error"):
            code = item.extra["get_error"]
        code = codes(index, code)
        content = item.contact_xml(fields, extended) if code == "NoError" and item is not None else ""
        messages.append(response_message("GetItem", code, element("m:Items", content)))
    return response("GetItem", messages)


def expand_error(mailbox, request):
    """ExpandDL's code for a seeded list that refuses it, else None."""
    holder = request.find(M + "Mailbox")
    item_id = holder.find(T + "ItemId") if holder is not None else None
    item = contact_lookup(mailbox, item_id.get("Id")) if item_id is not None else None
    return item.extra.get("expand_error") if item is not None else None


def apply_updates(mailbox, request):
    """Keeps the extended properties an UpdateItem sets on its items."""
    changes = request.find(M + "ItemChanges")
    for change in (changes if changes is not None else []):
        if not isinstance(change.tag, str):
            continue
        item_id = change.find(T + "ItemId")
        item = mailbox.item_by_id(item_id.get("Id")) if item_id is not None else None
        if item is None:
            continue
        for prop in change.iter(T + "ExtendedProperty"):
            uri = prop.find(T + "ExtendedFieldURI")
            values = [value.text or "" for value in prop.iter(T + "Value")]
            if uri is not None and values:
                item.extended[ews_mailbox.extended_key(dict(uri.attrib))] = (dict(uri.attrib), values[-1])


class ContactOperations(ews_calendar_items.CalendarOperations):
    """The fake's operations with contacts and lists: GetItem of them,
    ExpandDL refused on demand, UpdateItem's extended properties kept."""

    def GetItem(self, request, scripted):
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL | {"Body"})
        answer = get_contacts(self.mailbox, request, lambda index, found: self.codes(scripted, index, found),
                              fields, extended)
        if answer is None:
            return super().GetItem(request, scripted)
        return 200, answer

    def ExpandDL(self, request, scripted):
        refused = expand_error(self.mailbox, request)
        if refused:
            return 200, response("ExpandDL", [response_message("ExpandDL", refused)])
        return super().ExpandDL(request, scripted)

    def UpdateItem(self, request, scripted):
        apply_updates(self.mailbox, request)
        return super().UpdateItem(request, scripted)
