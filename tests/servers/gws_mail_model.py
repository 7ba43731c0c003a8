"""The fake GroupWise server's mail items (groupwise_ws.py): the converter
that turns a seed message file of mail/<folder>/ into the Mail element a
getItemRequest answers, in the order of the published schema (Item,
ContainerItem, BoxEntry, Mail).

From the message file:
    Subject, Date (delivered), Message-ID (msgId), From (distribution/from),
    To, Cc and Bcc (recipients with distType TO, CC and BC), Importance or
    X-Priority (options/priority: High, Low or Standard),
    X-Gws-Read: 1 (status/read; unread otherwise),
    X-Gws-Categories: "Name; Name" (categories, as the ids of the user's
    category list, each with the instance part GroupWise adds after "@"),
    X-Gws-View: the item's view name (viewName, as older servers give it),
    the first text/plain body (a message part, Base64),
    a text/rtf body without a file name (a second message part,
    contentType "text/rtf"),
    a text/html body (the attachment "text.htm", as GroupWise keeps it),
    every other part with a file name (an attachment), an attached message
    (an item reference), and the whole message ("Mime.822").
The parts and attachments are the ones gws_items.py's Item collected; this
module only lays them out.
"""
import base64
import email.utils
from xml.sax.saxutils import escape

import gws_schema


def priority_of(message):
    importance = (message.get("Importance") or "").strip().lower()
    if importance in ("high", "low", "normal"):
        return {"high": "High", "low": "Low", "normal": "Standard"}[importance]
    x_priority = (message.get("X-Priority") or "").strip()[:1]
    if x_priority in ("1", "2"):
        return "High"
    if x_priority in ("4", "5"):
        return "Low"
    return None


def rtf_body(message):
    """The bytes of the first text/rtf part without a file name, or None."""
    for part in message.walk():
        if part.get_content_type() == "text/rtf" and part.get_filename() is None:
            return part.get_payload(decode=True) or b""
    return None


def category_ids(message, categories):
    names = [name.strip() for name in str(message.get("X-Gws-Categories") or "").split(";") if name.strip()]
    ids = []
    for name in names:
        if name in categories:
            ids.append("C%d@%d" % (categories.index(name) + 1, len(ids) + 1))
    return ids


def element(name, value):
    return "<gwt:%s>%s</gwt:%s>" % (name, escape(value), name)


def person(tag, name, address, dist=None):
    inner = element("displayName", name) + element("email", address)
    if dist:
        inner += element("distType", dist)
    return "<gwt:%s>%s</gwt:%s>" % (tag, inner, tag)


def mail_item_xml(item, container, categories):
    """The <gwm:item> of a Mail item of gws_items.py; `container` is its
    folder's id, `categories` the names of the user's category list."""
    message = item.message
    xml = [element("id", item.id), element("container", container)]
    ids = category_ids(message, categories)
    if ids:
        xml.append("<gwt:categories>%s</gwt:categories>" % "".join(element("category", i) for i in ids))
    if (message.get("X-Gws-Read") or "").strip() == "1":
        xml.append("<gwt:status><gwt:read>1</gwt:read></gwt:status>")
    msg_id = (message.get("Message-ID") or "").strip()
    if msg_id:
        xml.append(element("msgId", msg_id))
    xml.append(element("delivered", item.delivered or "2020-01-01T00:00:00Z"))
    xml.append(element("subject", item.subject))
    view = (message.get("X-Gws-View") or "").strip()
    recipients = [person("recipient", name, address, dist) for name, address, dist in item.recipients]
    for name, address in email.utils.getaddresses([str(value) for value in message.get_all("Bcc", [])]):
        recipients.append(person("recipient", name, address, "BC"))
    xml.append("<gwt:distribution>%s<gwt:recipients>%s</gwt:recipients></gwt:distribution>"
               % (person("from", item.sender[0], item.sender[1]), "".join(recipients)))
    parts = []
    if item.body is not None:
        parts.append('<gwt:part contentType="text/plain" length="%d">%s</gwt:part>'
                     % (len(item.body), base64.b64encode(item.body).decode("ascii")))
    rtf = rtf_body(message)
    if rtf is not None:
        parts.append('<gwt:part contentType="text/rtf" length="%d">%s</gwt:part>'
                     % (len(rtf), base64.b64encode(rtf).decode("ascii")))
    if parts:
        xml.append("<gwt:message>%s</gwt:message>" % "".join(parts))
    if item.attachments:
        listed = []
        for attachment in item.attachments:
            reference = ' itemReference="1"' if attachment.reference is not None else ""
            text = ("<gwt:id%s>%s</gwt:id><gwt:name>%s</gwt:name><gwt:contentType>%s</gwt:contentType>"
                    "<gwt:size>%d</gwt:size>" % (reference, escape(attachment.id), escape(attachment.name),
                                                 escape(attachment.content_type), len(attachment.data)))
            if attachment.charset:
                text += element("charset", attachment.charset)
            listed.append("<gwt:attachment>%s</gwt:attachment>" % text)
        xml.append("<gwt:attachments>%s</gwt:attachments>" % "".join(listed))
    priority = priority_of(message)
    if priority:
        xml.append("<gwt:options>%s</gwt:options>" % element("priority", priority))
    if view:
        # Not in the 2005 schema: older servers send it with the item.
        xml.append(element("viewName", view))
    return '<gwm:item xsi:type="gwt:Mail" xmlns:xsi="%s">%s</gwm:item>' % (gws_schema.XSI, "".join(xml))
