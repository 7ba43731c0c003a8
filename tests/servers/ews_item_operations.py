"""The item operations of the fake EWS server (fake_ews.py) as the mail
reader uses them, on one line as Exchange sends them: FindItem pages with
the DateTimeSent restriction, GetItem of several ids with MIME content,
message properties (read state, categories, dates, last modifier, flag,
last verb, comment, sender, conversation index), meeting items, items
without MIME content and a mailbox store that is unavailable,
GetAttachment and ExpandDL.

What an item carries beyond its .eml file comes from a JSON file beside it
("<name>.eml.json", every key optional):
    {"is_read": true, "categories": ["Red", "Blue"],
     "flag_status": 2,                  0x1090 (Integer)
     "last_verb": 261,                  0x1080 (Integer)
     "comment": "text",                 0x3004 (String)
     "sender_name": "Ann",              0x0C1A (String); default: the From name
     "sender_address": "ann@x",         0x0C1F (String); default: the From address
     "conversation_index": "AdqK...",   0x0071 (Binary, Base64)
     "last_modified_name": "Bob",
     "received": "2024-03-01T09:30:00Z",
     "item_class": "IPM.Schedule.Meeting.Request",
     "no_mime": true,                   answered without MimeContent
     "unavailable": 2,                  GetItem answers ErrorMailboxStoreUnavailable
                                        for it this many times (-1: always)
     "attachments": [{"name": "a.txt", "content": "<Base64>"}],
     "members": [{"name": "Ann", "address": "ann@x"}]}    ExpandDL of the item"""
import base64
import email
import email.policy
import email.utils
import json
import os
from datetime import timezone

import ews_lookup_operations
import ews_mailbox
import ews_operations
import ews_schema
from ews_mailbox import element, text
from ews_operations import M, T, Operations, paged, response, response_message, shape_fields

# The request's spelling of a property and the answer's (lower case,
# without leading zeros, as Exchange writes it), with the sidecar key.
PROPERTIES = (("0x1090", "Integer", "flag_status"), ("0x1080", "Integer", "last_verb"),
              ("0x3004", "String", "comment"), ("0x0C1A", "String", "sender_name"),
              ("0x0C1F", "String", "sender_address"), ("0x0071", "Binary", "conversation_index"))
MEETING_ELEMENTS = (("IPM.Schedule.Meeting.Request", "MeetingRequest"),
                    ("IPM.Schedule.Meeting.Resp", "MeetingResponse"),
                    ("IPM.Schedule.Meeting.Canceled", "MeetingCancellation"))
OTHER_ELEMENTS = {"IPM.Contact": "Contact", "IPM.DistList": "DistributionList", "IPM.Task": "Task"}
ITEM_FIELDS = {"IsRead", "Categories", "DateTimeCreated", "DateTimeSent", "LastModifiedName", "Attachments"}


def answer_tag(tag):
    return "0x%x" % int(tag, 16)


def sent_time(item):
    parsed = email.message_from_bytes(item.mime, policy=email.policy.compat32)
    try:
        when = email.utils.parsedate_to_datetime(parsed.get("Date", ""))
    except (TypeError, ValueError, IndexError):
        return ews_mailbox.RECEIVED
    if when is None:
        return ews_mailbox.RECEIVED
    if when.tzinfo is None:
        when = when.replace(tzinfo=timezone.utc)
    return when.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def apply_sidecar(item, values):
    """Takes an item's sidecar values onto it (and its defaults)."""
    parsed = email.message_from_bytes(item.mime, policy=email.policy.compat32)
    name, address = email.utils.parseaddr(parsed.get("From", ""))
    values = dict(values)
    values.setdefault("sender_name", name)
    values.setdefault("sender_address", address)
    item.props = values
    item.item_class = values.get("item_class", item.item_class)
    item.sent = sent_time(item)
    item.unavailable = int(values.get("unavailable", 0))
    item.attachment_list = []
    for index, attachment in enumerate(values.get("attachments", [])):
        attachment_id = base64.b64encode(("%s-att-%d" % (item.id, index)).encode()).decode()
        item.attachment_list.append((attachment_id, attachment))
    for tag, kind, key in PROPERTIES:
        if values.get(key) not in (None, ""):
            request_form = ews_mailbox.extended_key({"PropertyTag": tag, "PropertyType": kind})
            item.extended[request_form] = ({"PropertyTag": answer_tag(tag), "PropertyType": kind}, str(values[key]))


def seed_item_properties(mailbox, seed_folder):
    """Reads the sidecars of the seed folder's .eml files onto the items the
    mailbox seeded from them (same folders, same name order)."""
    by_path = {folder.path().lower(): folder for folder in mailbox.folders() if folder.parent}
    for folder in mailbox.folders():
        for item in folder.items:
            apply_sidecar(item, {})
    if not seed_folder:
        return
    for directory, _, files in os.walk(seed_folder):
        relative = os.path.relpath(directory, seed_folder)
        folder = by_path.get("" if relative == "." else relative.replace(os.sep, "/").lower())
        if folder is None:
            continue
        names = sorted(name for name in files if name.lower().endswith(".eml"))
        for name, item in zip(names, folder.items):
            sidecar = os.path.join(directory, name + ".json")
            if os.path.exists(sidecar):
                with open(sidecar, encoding="utf-8") as source:
                    apply_sidecar(item, json.load(source))


def item_element(item):
    for prefix, name in MEETING_ELEMENTS:
        if item.item_class.startswith(prefix):
            return name
    return OTHER_ELEMENTS.get(item.item_class, "Message")


def item_xml(item, fields, extended_wanted=()):
    """The item's element with the wanted fields, in the schema's order."""
    if hasattr(item, "calendar_xml"):  # a calendar entry (ews_calendar_items.py)
        return item.calendar_xml(fields, extended_wanted)
    props = getattr(item, "props", {})
    kind = item_element(item)
    message = kind == "Message" or kind.startswith("Meeting")
    parts = []
    if "MimeContent" in fields and not props.get("no_mime"):
        parts.append(text("t:MimeContent", base64.b64encode(item.mime).decode("ascii"), {"CharacterSet": "UTF-8"}))
    parts.append(element("t:ItemId", "", {"Id": item.id, "ChangeKey": item.change_key}))
    if "ParentFolderId" in fields:
        parts.append(element("t:ParentFolderId", "", {"Id": item.folder.id, "ChangeKey": item.folder.change_key}))
    if "ItemClass" in fields:
        parts.append(text("t:ItemClass", item.item_class))
    if "Subject" in fields:
        parts.append(text("t:Subject", item.subject))
    if "Attachments" in fields and getattr(item, "attachment_list", None):
        parts.append(element("t:Attachments", "".join(
            element("t:FileAttachment", element("t:AttachmentId", "", {"Id": attachment_id}) +
                    text("t:Name", attachment.get("name", "")))
            for attachment_id, attachment in item.attachment_list)))
    if "DateTimeReceived" in fields:
        parts.append(text("t:DateTimeReceived", props.get("received", ews_mailbox.RECEIVED)))
    if "Size" in fields:
        parts.append(text("t:Size", len(item.mime)))
    if "Categories" in fields and props.get("categories"):
        parts.append(element("t:Categories", "".join(text("t:String", value) for value in props["categories"])))
    if "DateTimeSent" in fields:
        parts.append(text("t:DateTimeSent", getattr(item, "sent", ews_mailbox.RECEIVED)))
    if "DateTimeCreated" in fields:
        parts.append(text("t:DateTimeCreated", props.get("received", ews_mailbox.RECEIVED)))
    if "HasAttachments" in fields:
        parts.append(text("t:HasAttachments", "true" if item.has_attachments else "false"))
    parts.append(ews_mailbox.extended_xml(item.extended, extended_wanted))
    if "LastModifiedName" in fields and props.get("last_modified_name"):
        parts.append(text("t:LastModifiedName", props["last_modified_name"]))
    if message and "InternetMessageId" in fields and item.message_id:
        parts.append(text("t:InternetMessageId", item.message_id))
    if message and "IsRead" in fields:
        parts.append(text("t:IsRead", "true" if props.get("is_read") else "false"))
    return element("t:" + kind, "".join(parts))


def restriction_matches(restriction, item):
    """Whether the item passes a FindItem restriction of And, IsGreaterThan
    and IsLessThan on item:DateTimeSent (texts in the same UTC form compare
    as times) and IsEqualTo (ews_lookup_operations.py)."""
    if restriction is None:
        return True

    def holds(node):
        name = node.tag.split("}")[-1]
        if name == "And":
            return all(holds(child) for child in node if isinstance(child.tag, str))
        if name == "IsEqualTo":
            return ews_lookup_operations.is_equal_to(node, item)
        if name in ("IsGreaterThan", "IsLessThan", "IsGreaterThanOrEqualTo", "IsLessThanOrEqualTo"):
            constant = node.find(T + "FieldURIOrConstant/" + T + "Constant")
            value = constant.get("Value", "") if constant is not None else ""
            sent = getattr(item, "sent", ews_mailbox.RECEIVED)
            return {"IsGreaterThan": sent > value, "IsLessThan": sent < value,
                    "IsGreaterThanOrEqualTo": sent >= value, "IsLessThanOrEqualTo": sent <= value}[name]
        return True

    return all(holds(child) for child in restriction if isinstance(child.tag, str))


class ItemOperations(Operations):
    """The fake's operations, with the mail reader's item operations."""

    def FindItem(self, request, scripted):
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL | ITEM_FIELDS)
        fields.discard("MimeContent")  # FindItem never returns MIME content
        view = request.find(M + "IndexedPageItemView")
        restriction = request.find(M + "Restriction")
        messages = []
        for index, folder_id in enumerate(self.folder_ids(request, "ParentFolderIds")):
            folder, code = self.folder_of(folder_id)
            code = self.codes(scripted, index, code)
            if code != "NoError":
                messages.append(response_message("FindItem", code))
                continue
            found = [item for item in folder.items if restriction_matches(restriction, item)]
            page, attributes = paged(found, view)
            content = "".join(item_xml(item, fields, extended) for item in page)
            messages.append(response_message("FindItem", code, element(
                "m:RootFolder", element("t:Items", content), attributes)))
        return 200, response("FindItem", messages)

    def GetItem(self, request, scripted):
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL | ITEM_FIELDS)
        messages = []
        for index, item_id in enumerate(self.folder_ids(request, "ItemIds")):
            item = self.mailbox.item_by_id(item_id.get("Id"))
            found = "NoError" if item else "ErrorItemNotFound"
            if item is not None and getattr(item, "unavailable", 0):
                found = "ErrorMailboxStoreUnavailable"
                if item.unavailable > 0:
                    item.unavailable -= 1
            code = self.codes(scripted, index, found)
            content = item_xml(item, fields, extended) if code == "NoError" and item else ""
            messages.append(response_message("GetItem", code, element("m:Items", content)))
        return 200, response("GetItem", messages)

    def GetAttachment(self, request, scripted):
        attachments = {}
        for folder in self.mailbox.folders():
            for item in folder.items:
                for attachment_id, attachment in getattr(item, "attachment_list", []):
                    attachments[attachment_id] = attachment
        messages = []
        for index, wanted in enumerate(self.folder_ids(request, "AttachmentIds")):
            attachment = attachments.get(wanted.get("Id"))
            code = self.codes(scripted, index, "NoError" if attachment else "ErrorItemNotFound")
            content = ""
            if code == "NoError" and attachment:
                content = element("t:FileAttachment", element("t:AttachmentId", "", {"Id": wanted.get("Id")}) +
                                  text("t:Name", attachment.get("name", "")) +
                                  text("t:Content", attachment.get("content", "")))
            messages.append(response_message("GetAttachment", code, element("m:Attachments", content)))
        return 200, response("GetAttachment", messages)

    def ExpandDL(self, request, scripted):
        mailbox = request.find(M + "Mailbox")
        item_id = mailbox.find(T + "ItemId") if mailbox is not None else None
        item = self.mailbox.item_by_id(item_id.get("Id")) if item_id is not None else None
        code = self.codes(scripted, 0, "NoError" if item else "ErrorItemNotFound")
        if code != "NoError":
            return 200, response("ExpandDL", [response_message("ExpandDL", code)])
        members = getattr(item, "props", {}).get("members", [])
        content = "".join(element("t:Mailbox", text("t:Name", member.get("name", "")) +
                                  text("t:EmailAddress", member.get("address", "")) +
                                  text("t:RoutingType", "SMTP") + text("t:MailboxType", "Mailbox"))
                          for member in members)
        expansion = element("m:DLExpansion", content, {"TotalItemsInView": len(members),
                                                        "IncludesLastItemInRange": "true"})
        return 200, response("ExpandDL", [response_message("ExpandDL", code, expansion)])


def self_test(schema, mailbox):
    """Validates the item operations' requests and answers against the
    schema; returns 0 or 1."""
    from lxml import etree  # python3-lxml
    inbox = mailbox.folder_by_name("inbox")
    item = ews_mailbox.Item(mailbox, inbox, b"Subject: meeting\r\nFrom: Ann <ann@x.example>\r\n"
                                            b"Date: Tue, 02 Mar 2021 09:30:00 +0000\r\n\r\nbody\r\n")
    apply_sidecar(item, {"is_read": True, "categories": ["Red", "Blue"], "flag_status": 2, "last_verb": 261,
                         "comment": "c", "conversation_index": "AdqKHw==", "last_modified_name": "Bob",
                         "item_class": "IPM.Schedule.Meeting.Request",
                         "attachments": [{"name": "a.txt", "content": "YQ=="}],
                         "members": [{"name": "Ann", "address": "ann@x.example"}]})
    properties = "".join('<t:FieldURI FieldURI="%s"/>' % name for name in (
        "message:IsRead", "item:Categories", "item:DateTimeCreated", "item:DateTimeSent", "item:DateTimeReceived",
        "item:LastModifiedName", "item:Attachments")) + "".join(
        '<t:ExtendedFieldURI PropertyTag="%s" PropertyType="%s"/>' % (tag, kind) for tag, kind, _ in PROPERTIES)
    shape = ('<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:IncludeMimeContent>true</t:IncludeMimeContent>'
             '<t:AdditionalProperties>%s</t:AdditionalProperties></m:ItemShape>' % properties)
    requests = {
        "FindItem": ('<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape><m:IndexedPageItemView '
                     'MaxEntriesReturned="500" Offset="0" BasePoint="Beginning"/><m:Restriction><t:And>'
                     '<t:IsGreaterThan><t:FieldURI FieldURI="item:DateTimeSent"/><t:FieldURIOrConstant>'
                     '<t:Constant Value="2021-01-01T00:00:00Z"/></t:FieldURIOrConstant></t:IsGreaterThan>'
                     '<t:IsLessThan><t:FieldURI FieldURI="item:DateTimeSent"/><t:FieldURIOrConstant>'
                     '<t:Constant Value="2022-01-01T00:00:00Z"/></t:FieldURIOrConstant></t:IsLessThan></t:And>'
                     '</m:Restriction><m:ParentFolderIds><t:FolderId Id="%s"/></m:ParentFolderIds>' % inbox.id),
        "GetItem": shape + '<m:ItemIds><t:ItemId Id="%s" ChangeKey="%s"/></m:ItemIds>' % (item.id, item.change_key),
        "GetAttachment": '<m:AttachmentShape/><m:AttachmentIds><t:AttachmentId Id="%s"/></m:AttachmentIds>'
                         % item.attachment_list[0][0],
        "ExpandDL": '<m:Mailbox><t:ItemId Id="%s" ChangeKey="%s"/></m:Mailbox>' % (item.id, item.change_key),
    }
    operations = ItemOperations(mailbox)
    failed = 0
    for operation, inner in requests.items():
        request = etree.fromstring('<m:%s xmlns:m="%s" xmlns:t="%s"%s>%s</m:%s>' % (
            operation, ews_schema.MESSAGES, ews_schema.TYPES,
            ' Traversal="Shallow"' if operation == "FindItem" else "", inner, operation))
        problem = schema.element_error(request)
        if problem:
            print("%s request of the self-test: %s" % (operation, problem))
            failed = 1
            continue
        _, answer = getattr(operations, operation)(request, None)
        problem = schema.check_answer(answer.encode("utf-8"))
        print("%s (items): %s" % (operation, problem or "valid"))
        failed |= 1 if problem else 0
    return failed
