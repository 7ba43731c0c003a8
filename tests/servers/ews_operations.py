"""The answers of the fake EWS server (fake_ews.py), as Exchange 2016
gives them, on one line: the envelope with the server's version, response
messages with their codes, SOAP faults (with a back-off hint, or the schema
validation's violation), and the operations on the mailbox (ews_mailbox.py)
that the fake answers: GetFolder, FindFolder, FindItem, GetItem,
CreateItem and CreateFolder. Each operation takes the request's Body child
and the test's scripted answer (its "codes" set the response code of each
item in turn) and gives (HTTP status, answer)."""
import base64
from xml.sax.saxutils import escape

import ews_mailbox
import ews_schema
from ews_mailbox import element, text

M = "{%s}" % ews_schema.MESSAGES
T = "{%s}" % ews_schema.TYPES
SERVER_VERSION = ('<h:ServerVersionInfo MajorVersion="15" MinorVersion="1" MajorBuildNumber="2507" '
                  'MinorBuildNumber="6" Version="V2017_07_11" xmlns:h="%s" xmlns="%s" '
                  'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
                  'xmlns:xsd="http://www.w3.org/2001/XMLSchema"/>' % (ews_schema.TYPES, ews_schema.TYPES))
MESSAGE_TEXTS = {
    "ErrorFolderNotFound": "The specified folder could not be found in the store.",
    "ErrorItemNotFound": "The specified object was not found in the store.",
    "ErrorFolderExists": "A folder with the specified name already exists.",
    "ErrorInvalidIdMalformed": "Id is malformed.",
    "ErrorInternalServerError": "An internal server error occurred. The operation failed.",
    "ErrorServerBusy": "The server cannot service this request right now. Try again later.",
    "ErrorNonExistentMailbox": "The SMTP address has no mailbox associated with it.",
}


# ---- envelopes ----

def envelope(body):
    return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="%s"><s:Header>%s</s:Header>'
            '<s:Body xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema">%s</s:Body></s:Envelope>'
            % (ews_schema.SOAP, SERVER_VERSION, body))


def response(operation, messages):
    return envelope('<m:%sResponse xmlns:m="%s" xmlns:t="%s"><m:ResponseMessages>%s</m:ResponseMessages>'
                    '</m:%sResponse>' % (operation, ews_schema.MESSAGES, ews_schema.TYPES, "".join(messages),
                                         operation))


def response_message(operation, code, content=""):
    """One response message: success with `content`, or an error with its
    text; `content` of an error keeps only what the schema lets follow
    (the caller passes the empty container)."""
    name = "m:%sResponseMessage" % operation
    if code == "NoError":
        return element(name, text("m:ResponseCode", "NoError") + content, {"ResponseClass": "Success"})
    return element(name, text("m:MessageText", MESSAGE_TEXTS.get(code, "The request failed: %s." % code)) +
                   text("m:ResponseCode", code) + text("m:DescriptiveLinkKey", 0) + content,
                   {"ResponseClass": "Error"})


def fault(faultcode, faultstring, response_code, back_off=None, violation=None):
    detail = (text("e:ResponseCode", response_code, {"xmlns:e": "http://schemas.microsoft.com/exchange/services/2006/errors"})
              + text("e:Message", faultstring.split(":")[0] + ("." if ":" in faultstring else ""),
                     {"xmlns:e": "http://schemas.microsoft.com/exchange/services/2006/errors"}))
    values = ""
    if back_off is not None:
        values += text("t:Value", back_off, {"Name": "BackOffMilliseconds"})
    if violation is not None:
        values += text("t:LineNumber", 1) + text("t:LinePosition", 1) + text("t:Violation", violation)
    if values:
        detail += element("t:MessageXml", values, {"xmlns:t": ews_schema.TYPES})
    return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="%s"><s:Body><s:Fault>'
            '<faultcode xmlns:a="%s">%s</faultcode><faultstring xml:lang="en-US">%s</faultstring>'
            '<detail>%s</detail></s:Fault></s:Body></s:Envelope>'
            % (ews_schema.SOAP, ews_schema.TYPES, faultcode, escape(faultstring), detail))


def schema_fault(message):
    return fault("a:ErrorSchemaValidation", "The request failed schema validation: " + message,
                 "ErrorSchemaValidation", violation=message)


# ---- requests ----

def shape_fields(shape, default, every):
    """(field names, extended property keys, MIME wanted) of a FolderShape
    or ItemShape."""
    fields = set()
    extended = []
    mime = False
    if shape is not None:
        base = shape.findtext(T + "BaseShape") or "IdOnly"
        fields |= {"Default": default, "AllProperties": every}.get(base, set())
        mime = (shape.findtext(T + "IncludeMimeContent") or "").lower() == "true"
        for uri in shape.iter(T + "FieldURI"):
            fields.add(uri.get("FieldURI", "").split(":", 1)[-1])
        for uri in shape.iter(T + "ExtendedFieldURI"):
            extended.append(ews_mailbox.extended_key(dict(uri.attrib)))
    if mime:
        fields.add("MimeContent")
    return fields, extended


class Operations:
    """The operations the fake answers; each gives (HTTP status, answer)."""

    def __init__(self, mailbox):
        self.mailbox = mailbox

    def codes(self, scripted, index, found):
        codes = scripted.get("codes") if scripted else None
        if codes:
            return codes[min(index, len(codes) - 1)]
        return found

    def folder_of(self, element_):
        """The folder a FolderId or DistinguishedFolderId names, or the
        response code that says why none."""
        if element_.tag == T + "DistinguishedFolderId":
            # A delegate's request names the mailbox: it must be this one.
            address = element_.findtext(T + "Mailbox/" + T + "EmailAddress")
            if address is not None and address.strip().lower() != self.mailbox.address.lower():
                return None, "ErrorNonExistentMailbox"
            folder = self.mailbox.folder_by_name(element_.get("Id"))
        else:
            folder = self.mailbox.folder_by_id(element_.get("Id"))
            if folder is None and not element_.get("Id", "").startswith("cXAtZmFrZS"):
                return None, "ErrorInvalidIdMalformed"
        return folder, "NoError" if folder else "ErrorFolderNotFound"

    def folder_ids(self, request, name):
        holder = request.find(M + name)
        return [child for child in (holder if holder is not None else []) if isinstance(child.tag, str)]

    def GetFolder(self, request, scripted):
        fields, extended = shape_fields(request.find(M + "FolderShape"), ews_mailbox.FOLDER_DEFAULT,
                                        ews_mailbox.FOLDER_ALL)
        messages = []
        for index, folder_id in enumerate(self.folder_ids(request, "FolderIds")):
            folder, code = self.folder_of(folder_id)
            code = self.codes(scripted, index, code)
            content = ews_mailbox.folder_xml(folder, fields, extended) if code == "NoError" else ""
            messages.append(response_message("GetFolder", code, element("m:Folders", content)))
        return 200, response("GetFolder", messages)

    def FindFolder(self, request, scripted):
        fields, extended = shape_fields(request.find(M + "FolderShape"), ews_mailbox.FOLDER_DEFAULT,
                                        ews_mailbox.FOLDER_ALL)
        deep = request.get("Traversal") == "Deep"
        view = request.find(M + "IndexedPageFolderView")
        messages = []
        for index, folder_id in enumerate(self.folder_ids(request, "ParentFolderIds")):
            parent, code = self.folder_of(folder_id)
            code = self.codes(scripted, index, code)
            if code != "NoError":
                messages.append(response_message("FindFolder", code))
                continue
            found = list(parent.descendants()) if deep else list(parent.children)
            page, attributes = paged(found, view)
            content = "".join(ews_mailbox.folder_xml(folder, fields, extended) for folder in page)
            messages.append(response_message("FindFolder", code, element(
                "m:RootFolder", element("t:Folders", content), attributes)))
        return 200, response("FindFolder", messages)

    def FindItem(self, request, scripted):
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL)
        fields.discard("MimeContent")  # FindItem never returns MIME content
        view = request.find(M + "IndexedPageItemView")
        messages = []
        for index, folder_id in enumerate(self.folder_ids(request, "ParentFolderIds")):
            folder, code = self.folder_of(folder_id)
            code = self.codes(scripted, index, code)
            if code != "NoError":
                messages.append(response_message("FindItem", code))
                continue
            page, attributes = paged(list(folder.items), view)
            content = "".join(ews_mailbox.item_xml(item, fields, extended) for item in page)
            messages.append(response_message("FindItem", code, element(
                "m:RootFolder", element("t:Items", content), attributes)))
        return 200, response("FindItem", messages)

    def GetItem(self, request, scripted):
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL)
        messages = []
        for index, item_id in enumerate(self.folder_ids(request, "ItemIds")):
            item = self.mailbox.item_by_id(item_id.get("Id"))
            code = self.codes(scripted, index, "NoError" if item else "ErrorItemNotFound")
            content = ews_mailbox.item_xml(item, fields, extended) if code == "NoError" and item else ""
            messages.append(response_message("GetItem", code, element("m:Items", content)))
        return 200, response("GetItem", messages)

    def CreateItem(self, request, scripted):
        target = request.find(M + "SavedItemFolderId")
        folder, code = (self.mailbox.folder_by_name("drafts"), "NoError") if target is None else \
            self.folder_of(next(child for child in target if isinstance(child.tag, str)))
        items = request.find(M + "Items")
        messages = []
        for index, new in enumerate(child for child in (items if items is not None else []) if isinstance(child.tag, str)):
            item_code = self.codes(scripted, index, code)
            content = ""
            if item_code == "NoError":
                item = ews_mailbox.Item(self.mailbox, folder, mime_of(new), new.findtext(T + "ItemClass") or "IPM.Note")
                for prop in new.findall(T + "ExtendedProperty"):
                    uri = prop.find(T + "ExtendedFieldURI")
                    item.extended[ews_mailbox.extended_key(dict(uri.attrib))] = (dict(uri.attrib),
                                                                                prop.findtext(T + "Value") or "")
                content = element("t:Message", element("t:ItemId", "", {"Id": item.id, "ChangeKey": item.change_key}))
            messages.append(response_message("CreateItem", item_code, element("m:Items", content)))
        return 200, response("CreateItem", messages)

    def CreateFolder(self, request, scripted):
        parent_holder = request.find(M + "ParentFolderId")
        parent, code = self.folder_of(next(child for child in parent_holder if isinstance(child.tag, str)))
        folders = request.find(M + "Folders")
        messages = []
        for index, new in enumerate(child for child in folders if isinstance(child.tag, str)):
            name = new.findtext(T + "DisplayName") or ""
            folder_code = code
            if code == "NoError" and any(child.name.lower() == name.lower() for child in parent.children):
                folder_code = "ErrorFolderExists"
            folder_code = self.codes(scripted, index, folder_code)
            content = ""
            if folder_code == "NoError":
                folder = ews_mailbox.Folder(self.mailbox, name, parent,
                                            folder_class=new.findtext(T + "FolderClass") or "IPF.Note")
                content = ews_mailbox.folder_xml(folder, set())
            messages.append(response_message("CreateFolder", folder_code, element("m:Folders", content)))
        return 200, response("CreateFolder", messages)


def paged(found, view):
    offset = int(view.get("Offset", "0")) if view is not None else 0
    limit = int(view.get("MaxEntriesReturned", "0") or 0) if view is not None else 0
    page = found[offset:offset + limit] if limit else found[offset:]
    last = offset + len(page) >= len(found)
    return page, {"IndexedPagingOffset": offset + len(page), "TotalItemsInView": len(found),
                  "IncludesLastItemInRange": "true" if last else "false"}


def mime_of(new):
    """The MIME content of a new item: its MimeContent, or a message made
    from its subject and body."""
    content = new.findtext(T + "MimeContent")
    if content:
        return base64.b64decode(content)
    body = new.find(T + "Body")
    subtype = "html" if body is not None and body.get("BodyType") == "HTML" else "plain"
    return ("Subject: %s\r\nMIME-Version: 1.0\r\nContent-Type: text/%s; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n%s\r\n"
            % (new.findtext(T + "Subject") or "", subtype, (body.text if body is not None else "") or "")).encode()
