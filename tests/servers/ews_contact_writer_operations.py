"""The fake EWS server's (fake_ews.py) CreateItem of contacts and
distribution lists, as the EWS contact writer sends them, kept so that
the contact reader and python3-exchangelib read them back:
    t:Contact               FileAs, the names, company, e-mail, postal
                            addresses, phones, dates, job fields, body,
                            categories and extended properties (0x3A45, the
                            name prefix, answered as CompleteName's Title)
    t:DistributionList      with Members: its Subject, DisplayName and
                            members
    t:DistributionList, t:Item   of PSETID_Address properties: the list's
                            name (0x3001) and its members decoded from the
                            one-off entry identifiers of 0x8054
A created item answers GetItem, ExpandDL and FindItem as a seeded one
(ews_contact_items.py); FindItem in a contacts folder also takes the
writer's look-up restrictions: IsEqualTo on contacts:FileAs,
contacts:DisplayName, the indexed contacts:EmailAddress (EmailAddress1),
item:Subject, item:ItemClass or an extended property.

The config key "refuse_contacts" lists items to refuse with
ErrorItemSave: {"name": "text", "times": 1} refuses the first "times"
requests of the contact or list whose FileAs, Subject or name holds the
text (any case); a plain text refuses it on every request.

fake_ews.py --version 14 answers every request with the ServerVersionInfo
of Exchange 2010 SP2 (server_version_info)."""
import base64
import re

import ews_contact_items
import ews_item_operations
import ews_lookup_operations
import ews_mailbox
from ews_mailbox import element
from ews_operations import M, T, paged, response, response_message, shape_fields

ADDRESS_SET = "00062004-0000-0000-C000-000000000046"
ONE_OFF_PROVIDER = bytes.fromhex("812B1FA4BEA310199D6E00DD010F5402")
REFUSED_CODE = "ErrorItemSave"
VERSIONS = {14: ('MajorVersion="14" MinorVersion="3" MajorBuildNumber="123" MinorBuildNumber="3" '
                 'Version="Exchange2010_SP2"')}


def server_version_info(data, version):
    """The answer `data` (bytes) as a server of major version `version`
    gives it."""
    if not version or int(version) not in VERSIONS:
        return data
    return re.sub(rb'MajorVersion="[^"]*" MinorVersion="[^"]*" MajorBuildNumber="[^"]*" '
                  rb'MinorBuildNumber="[^"]*" Version="[^"]*"', VERSIONS[int(version)].encode("ascii"), data)


def decode_one_off(value):
    """(display name, address type, address) of a one-off entry
    identifier's Base64 text; ValueError when it is none."""
    data = base64.b64decode(value)
    if len(data) < 24 or data[:4] != b"\0\0\0\0" or data[4:20] != ONE_OFF_PROVIDER or data[20:22] != b"\0\0":
        raise ValueError("not a one-off entry identifier")
    texts, at = [], 24
    for _ in range(3):
        end = at
        while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
            end += 2
        if end + 1 >= len(data):
            raise ValueError("a text without its NUL")
        texts.append(data[at:end].decode("utf-16-le"))
        at = end + 2
    return tuple(texts)


def extended_of(new):
    """ExtendedFieldURI attributes -> the value, or the list of Values."""
    found = {}
    for prop in new.findall(T + "ExtendedProperty"):
        uri = prop.find(T + "ExtendedFieldURI")
        if uri is None:
            continue
        values = prop.find(T + "Values")
        found[ews_mailbox.extended_key(dict(uri.attrib))] = (
            dict(uri.attrib), [value.text or "" for value in values] if values is not None
            else prop.findtext(T + "Value") or "")
    return found


def named_key(property_id, kind="String"):
    return ews_mailbox.extended_key({"PropertySetId": ADDRESS_SET, "PropertyId": str(property_id),
                                     "PropertyType": kind})


def tag_key(tag, kind="String"):
    return ews_mailbox.extended_key({"PropertyTag": tag, "PropertyType": kind})


class WrittenContact(ews_contact_items.ContactItem):
    """A contact or list as a CreateItem request made it."""

    def __init__(self, mailbox, folder, new):
        extended = extended_of(new)
        tag = new.tag.split("}")[-1]
        is_list = tag == "DistributionList" or (
            tag == "Item" and extended.get(tag_key("0x001A"), ({}, ""))[1] == "IPM.DistList")
        ews_mailbox.Item.__init__(self, mailbox, folder, b"", "IPM.DistList" if is_list else "IPM.Contact")
        self.extra = {}
        self.workmail = getattr(mailbox, "workmail", False)  # lists answered as WorkMail does
        self.is_list = is_list
        self.props = {}
        self.attachment_list = []
        self.has_attachments = False
        body = new.find(T + "Body")
        self.body = body.text or "" if body is not None else ""
        self.categories = [value.text or "" for value in new.findall(T + "Categories/" + T + "String")]

        def value(name):
            return new.findtext(T + name) or ""

        self.given, self.middle, self.family = value("GivenName"), value("MiddleName"), value("Surname")
        self.suffix, self.company = value("Generation"), value("CompanyName")
        self.prefix = extended.get(tag_key("0x3A45"), ({}, ""))[1]
        self.referred_by = extended.get(tag_key("0x3A47"), ({}, ""))[1]
        self.profession = value("Profession")
        self.assistant, self.manager, self.spouse = value("AssistantName"), value("Manager"), ""
        self.department, self.job_title, self.web_page = value("Department"), value("JobTitle"), \
            value("BusinessHomePage")
        self.birthday, self.anniversary = value("Birthday"), value("WeddingAnniversary")
        self.emails = {entry.get("Key"): entry.text or ""
                       for entry in new.findall(T + "EmailAddresses/" + T + "Entry")}
        self.addresses = {}
        for entry in new.findall(T + "PhysicalAddresses/" + T + "Entry"):
            self.addresses[entry.get("Key")] = {name: entry.findtext(T + name) or "" for name in (
                "Street", "City", "State", "CountryOrRegion", "PostalCode")}
        self.phones = {entry.get("Key"): entry.text or "" for entry in new.findall(T + "PhoneNumbers/" + T + "Entry")}
        self.members = []
        if is_list and new.find(T + "Members") is not None:
            self.display_name = value("DisplayName")
            self.subject = value("Subject") or self.display_name
            for mailbox_ in new.findall(T + "Members/" + T + "Member/" + T + "Mailbox"):
                self.members.append({"name": mailbox_.findtext(T + "Name") or "",
                                     "address": mailbox_.findtext(T + "EmailAddress") or ""})
        elif is_list:
            self.display_name = extended.get(tag_key("0x3001"), ({}, ""))[1]
            self.subject = self.display_name
            for entry in extended.get(named_key(32852, "BinaryArray"), ({}, []))[1]:
                name, _, address = decode_one_off(entry)
                self.members.append({"name": name, "address": address})
        else:
            self.file_as = value("FileAs")
            self.display_name = " ".join(part for part in (self.given, self.middle, self.family) if part) or \
                self.file_as
            self.subject = self.display_name
        self.props["members"] = self.members
        for key, (attributes, stored) in extended.items():
            if isinstance(stored, str):
                self.extended[key] = (attributes, stored)

    def field_value(self, uri, index=None):
        """The text of a look-up's FieldURI or IndexedFieldURI."""
        if uri == "contacts:FileAs":
            return getattr(self, "file_as", self.display_name)
        if uri == "contacts:DisplayName":
            return self.display_name
        if uri == "contacts:EmailAddress":
            return self.emails.get(index or "EmailAddress1")
        return None


def contact_equal_to(node, item):
    """One IsEqualTo of a look-up in a contacts folder."""
    constant = node.find(T + "FieldURIOrConstant/" + T + "Constant")
    wanted = constant.get("Value", "") if constant is not None else None
    indexed = node.find(T + "IndexedFieldURI")
    field = node.find(T + "FieldURI")
    if indexed is not None or (field is not None and field.get("FieldURI", "").startswith("contacts:")):
        uri = indexed if indexed is not None else field
        reader = getattr(item, "field_value", None)
        if reader is None:
            stored = {"contacts:FileAs": getattr(item, "display_name", None),
                      "contacts:DisplayName": getattr(item, "display_name", None)}.get(uri.get("FieldURI"))
        else:
            stored = reader(uri.get("FieldURI"), uri.get("FieldIndex"))
        return stored is not None and stored == wanted
    return ews_lookup_operations.is_equal_to(node, item)


def contact_restriction_matches(restriction, item):
    def holds(node):
        name = node.tag.split("}")[-1]
        if name == "And":
            return all(holds(child) for child in node if isinstance(child.tag, str))
        if name == "IsEqualTo":
            return contact_equal_to(node, item)
        return True

    return all(holds(child) for child in restriction if isinstance(child.tag, str))


class ContactWriterOperations(ews_contact_items.ContactOperations):
    """CreateItem of contacts and lists, FindItem's look-ups of them and
    the refusals the config asks for."""

    def refusal(self, new):
        """ErrorItemSave when the config refuses this contact or list now."""
        config = getattr(self, "config", None) or {}
        names = [new.findtext(T + name) or "" for name in ("FileAs", "Subject", "DisplayName")]
        names.append(extended_of(new).get(tag_key("0x3001"), ({}, ""))[1])
        names = [name.lower() for name in names if name]
        for entry in config.get("refuse_contacts", []):
            text = (entry if isinstance(entry, str) else entry.get("name", "")).lower()
            if not text or not any(text in name for name in names):
                continue
            if isinstance(entry, dict) and "times" in entry:
                if entry["times"] <= 0:
                    continue
                entry["times"] -= 1
            return REFUSED_CODE
        return None

    def CreateItem(self, request, scripted):
        items = request.find(M + "Items")
        new_items = [child for child in (items if items is not None else []) if isinstance(child.tag, str)]
        kinds = {T + "Contact", T + "DistributionList", T + "Item"}
        if not new_items or any(new.tag not in kinds for new in new_items) or (
                any(new.tag == T + "Item" for new in new_items) and
                any(extended_of(new).get(tag_key("0x001A"), ({}, ""))[1] != "IPM.DistList"
                    for new in new_items if new.tag == T + "Item")):
            return super().CreateItem(request, scripted)
        target = request.find(M + "SavedItemFolderId")
        folder, code = (self.mailbox.folder_by_name("contacts"), "NoError") if target is None else \
            self.folder_of(next(child for child in target if isinstance(child.tag, str)))
        messages = []
        for index, new in enumerate(new_items):
            item_code = self.codes(scripted, index, code)
            if item_code == "NoError":
                item_code = self.refusal(new) or item_code
            content = ""
            if item_code == "NoError":
                try:
                    item = WrittenContact(self.mailbox, folder, new)
                except ValueError:
                    folder.items.pop()
                    item_code, item = "ErrorInvalidPropertyRequest", None
                if item is not None:
                    kind = "t:DistributionList" if item.is_list else "t:Contact"
                    content = element(kind, element("t:ItemId", "", {"Id": item.id, "ChangeKey": item.change_key}))
            messages.append(response_message("CreateItem", item_code, element("m:Items", content)))
        return 200, response("CreateItem", messages)

    def FindItem(self, request, scripted):
        restriction = request.find(M + "Restriction")
        folder_ids = self.folder_ids(request, "ParentFolderIds")
        folders = [self.folder_of(folder_id)[0] for folder_id in folder_ids]
        if restriction is None or not any(folder is not None and folder.folder_class == "IPF.Contact"
                                          for folder in folders):
            return super().FindItem(request, scripted)
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL | {"Body"})
        view = request.find(M + "IndexedPageItemView")
        messages = []
        for index, (folder_id, folder) in enumerate(zip(folder_ids, folders)):
            code = self.codes(scripted, index, self.folder_of(folder_id)[1])
            if code != "NoError":
                messages.append(response_message("FindItem", code))
                continue
            found = [item for item in folder.items if contact_restriction_matches(restriction, item)]
            page, attributes = paged(found, view)
            content = "".join(item.contact_xml(fields, extended) if hasattr(item, "contact_xml")
                              else ews_item_operations.item_xml(item, fields, extended) for item in page)
            messages.append(response_message("FindItem", code, element(
                "m:RootFolder", element("t:Items", content), attributes)))
        return 200, response("FindItem", messages)
