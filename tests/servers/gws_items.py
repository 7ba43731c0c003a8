"""The fake GroupWise server's items and attachments (groupwise_ws.py):
getItemRequest and getAttachmentRequest, answered from the .eml seeds of
its mailbox (gws_mailbox.py).

An item file becomes a Mail item: its subject (decoded and unfolded, as
GroupWise keeps it), sender, To and Cc recipients, Date (delivered), its first text/plain body as the message
part (the bytes as they are, in their charset), an HTML body as the
attachment "text.htm" (content type text/html), every other MIME part
with a file name as an attachment, an attached message (message/rfc822)
as an item reference (contentType "Mail", answered by getItemRequest in
turn), and the whole message as GroupWise's "Mime.822" attachment. An
item file with the header "X-Gws-Type: Appointment" is an Appointment
(its Date is also the startDate), one with "X-Gws-Type: Task" a Task
(X-Gws-Start-Date, X-Gws-Due-Date, X-Gws-Priority and
X-Gws-Task-Priority give its values); attached as a message each becomes
an item reference of that contentType. getAttachmentRequest of a task's
reference answers the task's elements without a part.

An attachment's MIME part may say "X-Gws-Code: 53505": every
getAttachmentRequest of it is answered with that status code. A charset
parameter of the part is given as <gwt:charset>, as newer servers give
it.

getAttachmentRequest answers the bytes from <offset> for <length> bytes
(-1: to the end) as one <gwm:part>, and no part at all once the offset
is past the data. getItemRequest takes <offset> and <length> as newer
servers do and answers the whole item whatever they say. An id the
server does not know is answered with the fake's own code 59921.
"""
import base64
import datetime
import email
import email.header
import email.policy
import email.utils
import os
import threading
from xml.sax.saxutils import escape

import gws_calendar_model
import gws_contact_model
import gws_mail_model
import gws_schema
import gws_task_model
from gws_sessions import envelope, status

UNKNOWN = 59921


def gws_date(value):
    try:
        when = email.utils.parsedate_to_datetime(value)
    except (TypeError, ValueError, IndexError):
        return None
    if when.tzinfo is not None:
        when = when.astimezone(datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def header_text(value):
    """A header's text as a GroupWise item holds it: encoded words decoded,
    folded lines joined."""
    if value is None:
        return ""
    try:
        text = str(email.header.make_header(email.header.decode_header(str(value))))
    except (LookupError, UnicodeError, ValueError):
        text = str(value)
    return " ".join(text.split())


def leaf_parts(message):
    """The parts of a message in order, an attached message as one part
    (its own parts are its item's)."""
    if message.is_multipart() and message.get_content_type() != "message/rfc822":
        for part in message.get_payload():
            yield from leaf_parts(part)
    else:
        yield message


class Attachment:
    def __init__(self, attachment_id, name, content_type, data, charset=None, code=0, reference=None):
        self.id = attachment_id
        self.name = name
        self.content_type = content_type
        self.data = data
        self.charset = charset
        self.code = code
        self.reference = reference  # the Item of an item reference


class Item:
    def __init__(self, item_id, message, store, container=None):
        self.id = item_id
        self.container = container
        kind = (message.get("X-Gws-Type") or "").strip()
        self.kind = kind if kind in ("Appointment", "Task") else "Mail"
        self.message = message
        self.subject = header_text(message.get("Subject"))
        sender = email.utils.getaddresses([str(message.get("From") or "")])
        self.sender = sender[0] if sender else ("", "")
        self.recipients = []
        for header, dist in (("To", "TO"), ("Cc", "CC")):
            for name, address in email.utils.getaddresses([str(value) for value in message.get_all(header, [])]):
                self.recipients.append((name, address, dist))
        self.delivered = gws_date(message.get("Date"))
        self.body = None
        self.attachments = []
        number = 0
        for part in leaf_parts(message):
            content_type = part.get_content_type()
            filename = part.get_filename()
            if content_type == "message/rfc822":
                inner = part.get_payload()[0] if isinstance(part.get_payload(), list) else part.get_payload()
                number += 1
                reference = store.add_item("R%d-%s" % (number, item_id), inner)
                name = filename or str(inner.get("Subject") or "Forwarded message")
                attachment = Attachment(reference.id, name, reference.kind, inner.as_bytes(), reference=reference)
                if reference.kind == "Task":
                    store.attachments[reference.id] = attachment
                self.attachments.append(attachment)
                continue
            if part.get_content_maintype() == "multipart":
                continue
            data = part.get_payload(decode=True) or b""
            if filename is None and content_type == "text/plain" and self.body is None:
                self.body = data
                continue
            if filename is None and content_type == "text/html":
                filename = "text.htm"
            if filename is None:
                continue
            number += 1
            code = int(part.get("X-Gws-Code") or 0)
            attachment = Attachment("A%d-%s" % (number, item_id), filename, content_type, data,
                                    part.get_content_charset(), code)
            store.attachments[attachment.id] = attachment
            self.attachments.append(attachment)
        mime = Attachment("A0-%s" % item_id, "Mime.822", "message/rfc822", message.as_bytes())
        store.attachments[mime.id] = mime
        self.attachments.append(mime)

    def task_xml(self):
        """What getAttachmentRequest answers for a task attached as an item
        reference: the task's own elements, no part."""
        header = self.message.get
        values = [("subject", self.subject), ("displayName", self.sender[0]),
                  ("assignedDate", (self.delivered or "")[:10]), ("startDate", header("X-Gws-Start-Date")),
                  ("dueDate", header("X-Gws-Due-Date")), ("priority", header("X-Gws-Priority")),
                  ("taskPriority", header("X-Gws-Task-Priority"))]
        return "".join("<gwt:%s>%s</gwt:%s>" % (name, escape(str(value)), name) for name, value in values
                       if value)

    def xml(self):
        parts = ["<gwt:id>%s</gwt:id>" % escape(self.id)]
        if self.delivered:
            parts.append("<gwt:delivered>%s</gwt:delivered>" % self.delivered)
        parts.append("<gwt:subject>%s</gwt:subject>" % escape(self.subject))
        recipients = "".join(
            "<gwt:recipient><gwt:displayName>%s</gwt:displayName><gwt:email>%s</gwt:email>"
            "<gwt:distType>%s</gwt:distType></gwt:recipient>" % (escape(name), escape(address), dist)
            for name, address, dist in self.recipients)
        parts.append("<gwt:distribution><gwt:from><gwt:displayName>%s</gwt:displayName><gwt:email>%s</gwt:email>"
                     "</gwt:from><gwt:recipients>%s</gwt:recipients></gwt:distribution>"
                     % (escape(self.sender[0]), escape(self.sender[1]), recipients))
        if self.body is not None:
            parts.append('<gwt:message><gwt:part contentType="text/plain" length="%d">%s</gwt:part></gwt:message>'
                         % (len(self.body), base64.b64encode(self.body).decode("ascii")))
        if self.attachments:
            listed = []
            for attachment in self.attachments:
                reference = ' itemReference="1"' if attachment.reference is not None else ""
                text = ("<gwt:id%s>%s</gwt:id><gwt:name>%s</gwt:name><gwt:contentType>%s</gwt:contentType>"
                        "<gwt:size>%d</gwt:size>" % (reference, escape(attachment.id), escape(attachment.name),
                                                     escape(attachment.content_type), len(attachment.data)))
                if attachment.charset:
                    text += "<gwt:charset>%s</gwt:charset>" % escape(attachment.charset)
                listed.append("<gwt:attachment>%s</gwt:attachment>" % text)
            parts.append("<gwt:attachments>%s</gwt:attachments>" % "".join(listed))
        if self.kind == "Appointment" and self.delivered:
            parts.append("<gwt:startDate>%s</gwt:startDate>" % self.delivered)
        return '<gwm:item xsi:type="gwt:%s" xmlns:xsi="%s">%s</gwm:item>' % (self.kind, gws_schema.XSI, "".join(parts))


class ItemStore:
    """Every item of the seed and its attachments, read once on first use."""

    def __init__(self, seed, mailbox):
        self.seed = seed
        self.mailbox = mailbox
        self.items = {}
        self.attachments = {}
        self.lock = threading.Lock()
        self.loaded = False

    def add_item(self, item_id, message, container=None):
        item = Item(item_id, message, self, container)
        self.items[item_id] = item
        return item

    def load(self):
        with self.lock:
            if self.loaded:
                return
            self.loaded = True
            for relative, listed in sorted(self.mailbox.items_by_path.items()):
                path = os.path.join(self.seed, "mail", relative) if listed.kind == "Mail" else \
                    os.path.join(self.seed, relative)
                if not os.path.isfile(path):
                    continue
                with open(path, "rb") as source:
                    message = email.message_from_binary_file(source, policy=email.policy.compat32)
                self.add_item(listed.id, message, listed.container if listed.kind == "Mail" else None)
            self.attachments.update(getattr(self.mailbox, "calendar_attachments", {}))


def child_text(element, name, default=None):
    for child in element:
        if isinstance(child.tag, str) and child.tag.rpartition("}")[2] == name:
            return (child.text or "").strip()
    return default


def number(text, default):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


class ItemMethods:
    """getItemRequest and getAttachmentRequest; needs self.item_store."""

    def getItemRequest(self, method, user, session):
        self.item_store.load()
        appointment = getattr(self.mailbox, "appointments", {}).get(child_text(method, "id", ""))
        if appointment is not None:
            # A calendar item of an .ics seed (gws_calendar_model.py).
            return 200, envelope("getItemResponse", gws_calendar_model.appointment_xml(appointment) + status(0))
        task = getattr(self.mailbox, "tasks", {}).get(child_text(method, "id", ""))
        if task is not None:
            # A task of an .ics seed (gws_task_model.py).
            return 200, envelope("getItemResponse", gws_task_model.task_xml(task) + status(0))
        contact = getattr(self.mailbox, "contacts", {}).get(child_text(method, "id", ""))
        if contact is not None:
            # An address-book entry of a .vcf seed (gws_contact_model.py).
            return 200, envelope("getItemResponse",
                                 gws_contact_model.entry_xml(contact, self.mailbox.contact_names()) + status(0))
        item = self.item_store.items.get(child_text(method, "id", ""))
        if item is None:
            return 200, envelope("getItemResponse", status(UNKNOWN, "No such item"))
        if item.kind == "Mail" and item.container is not None:
            # A mail item of a folder: its whole Mail element (gws_mail_model.py).
            categories = getattr(getattr(self, "users", None), "categories", [])
            return 200, envelope("getItemResponse",
                                 gws_mail_model.mail_item_xml(item, item.container, categories) + status(0))
        return 200, envelope("getItemResponse", item.xml() + status(0))

    def getAttachmentRequest(self, method, user, session):
        self.item_store.load()
        attachment = self.item_store.attachments.get(child_text(method, "id", ""))
        if attachment is None:
            return 200, envelope("getAttachmentResponse", status(UNKNOWN, "No such attachment"))
        if attachment.code:
            return 200, envelope("getAttachmentResponse", status(attachment.code, "Attachment unavailable"))
        if attachment.reference is not None:
            return 200, envelope("getAttachmentResponse", attachment.reference.task_xml() + status(0))
        offset = max(0, number(child_text(method, "offset"), 0))
        length = number(child_text(method, "length"), -1)
        data = attachment.data[offset:] if length < 0 else attachment.data[offset:offset + length]
        if not data:
            return 200, envelope("getAttachmentResponse", status(0))
        part = '<gwm:part length="%d" offset="%d">%s</gwm:part>' % (len(data), offset,
                                                                      base64.b64encode(data).decode("ascii"))
        return 200, envelope("getAttachmentResponse", part + status(0))

