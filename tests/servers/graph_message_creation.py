"""Messages a Graph mail writer creates in the Graph fake (fake_identity.py
--seed), and posts into Microsoft 365 group conversations (Debian's
Python, standard library only):

- POST users/<u>/mailFolders/<f>/messages: the message (its body already
  checked against the npm Graph types' message) is stored in the folder,
  so that a Graph reader lists it and reads its MIME text ("$value",
  rebuilt with Python's email from the stored members and attachments)
  with its read state, categories, flag, own-item mark and conversation
  index; answered 201 with the message and its new id.
- GET users/<u>/mailFolders/<f>/messages?$filter=... naming
  internetMessageId or sentDateTime (the writer's look-ups): the stored
  messages with "sentDateTime" beside the other members, filtered as
  graph_mailbox.filter_test reads it.
- POST users/<u>/messages/<id>/attachments: a fileAttachment (checked as
  an attachment by the fake's body check); 201.
- POST users/<u>/messages/<id>/attachments/createUploadSession: the body's
  "AttachmentItem" checked against the npm Graph types' attachmentItem;
  201 with an uploadSession whose uploadUrl is /attachment-upload/<key> on
  this server. PUT segments there (Content-Range "bytes F-L/T", following
  on without gap or overlap, the length as the range says, at most 4 MiB):
  200 with nextExpectedRanges, the last 201 (the attachment is then in
  the message). The configuration's "faults" apply to these PUTs
  ("method": "PUT", "drop": true closes the connection unanswered).
- POST groups/<g>/conversations: checked against conversation; 201 with
  the conversation and an id; a group the configuration's "groups" does
  not name gets 404.

The configuration's "created_folder" (when set) receives each stored
message as "<n>.json" (n counting from 1 in the order they were made:
{"id", "folder", "message": the body as posted, "attachments": [{"name",
"contentType", "isInline", "contentId", "size", "file"}]}, rewritten as
attachments arrive), each attachment's bytes as "<n>-<k>.bin", the MIME
text as "<n>.eml", and each group post appended to "conversations.jsonl".

"create_answers" of the configuration, [{"subject": text, "drop": true |
"delay": seconds, "times": 1}], changes the answer to the create of a
message whose subject holds the text, after the message is stored: the
connection closed unanswered, or the answer held back that long."""
import base64
import email
import email.policy
import email.utils
import json
import os
import re
import threading
import time
import urllib.parse

import graph_body_check
import graph_mailbox
import graph_messages

SEGMENT_LIMIT = 4 * 1024 * 1024
EXPIRES = "2030-01-01T00:00:00Z"
UPLOAD = re.compile(r"/attachment-upload/([0-9a-f]+)")
RANGE = re.compile(r"bytes (\d+)-(\d+)/(\d+)")
GROUP = re.compile(r"/v1\.0/groups/([^/]+)/conversations")
lock = threading.Lock()


class HeldAnswer(graph_messages.RawBody):
    """A created message's answer, dropped or held back as the
    configuration's "create_answers" says (outside the mailbox lock)."""

    def __init__(self, value, drop=False, delay=0):
        super().__init__(json.dumps(value).encode("utf-8"), "application/json")
        self.drop = drop
        self.delay = delay

    def send(self, handler, status):
        if self.delay:
            time.sleep(self.delay)
        if self.drop:
            return handler.drop()
        return super().send(handler, status)


def created_folder(mailbox):
    folder = mailbox.config.get("created_folder")
    if folder:
        os.makedirs(folder, exist_ok=True)
    return folder


def error(status, code, message):
    return status, {"error": {"code": code, "message": message}}, None


def sent_text(value):
    """Graph's form of a date member ("2024-03-01T10:00:00Z")."""
    text = str(value or "")
    if len(text) < 19:
        return graph_mailbox.RECEIVED
    return text[:19] + "Z"


def property_value(body, wanted):
    for prop in body.get("singleValueExtendedProperties") or []:
        if str(prop.get("id", "")).lower() == wanted.lower():
            return prop.get("value")
    return None


def address(value):
    inner = (value or {}).get("emailAddress") or {}
    return email.utils.formataddr((str(inner.get("name", "")), str(inner.get("address", ""))))


def mime_text(message):
    """The message as MIME, the way Exchange gives it back."""
    body = message.graph
    out = email.message.EmailMessage(policy=email.policy.SMTP)
    out["Subject"] = str(body.get("subject", ""))
    if body.get("sender"):
        out["From"] = address(body["sender"])
    for member, header in (("toRecipients", "To"), ("ccRecipients", "Cc"), ("bccRecipients", "Bcc")):
        recipients = [address(value) for value in body.get(member) or []]
        if recipients:
            out[header] = ", ".join(recipients)
    when = email.utils.datetime.datetime.strptime(message.sent, "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=email.utils.datetime.timezone.utc)
    out["Date"] = email.utils.format_datetime(when)
    if message.message_id:
        out["Message-ID"] = message.message_id
    content = body.get("body") or {}
    if str(content.get("contentType", "")).lower() == "html":
        out.set_content(str(content.get("content", "")), subtype="html")
    else:
        out.set_content(str(content.get("content", "")))
    for attachment in message.attachments:
        data = attachment["data"]
        kind = attachment.get("contentType") or "application/octet-stream"
        inline = attachment.get("isInline")
        cid = "<%s>" % attachment["contentId"] if attachment.get("contentId") else None
        if kind.lower() == "message/rfc822":
            out.add_attachment(email.message_from_bytes(data, policy=email.policy.SMTP),
                               disposition="inline" if inline else "attachment", filename=attachment["name"],
                               cid=cid)
        else:
            maintype, _, subtype = kind.partition("/")
            out.add_attachment(data, maintype=maintype, subtype=subtype or "octet-stream",
                               disposition="inline" if inline else "attachment", filename=attachment["name"],
                               cid=cid)
    return out.as_bytes().decode("utf-8", "replace")


def refresh(mailbox, message):
    """The message's side members (graph_messages.side_file) and files."""
    body = message.graph
    marker = property_value(body, "String 0x3004")
    index = property_value(body, "Binary 0x0071")
    flags = property_value(body, "Integer 0x0E07")
    side = {"isRead": str(flags) == "1" if flags is not None else False,
            "categories": list(body.get("categories") or []),
            "flagStatus": ((body.get("flag") or {}).get("flagStatus") or "notFlagged"),
            "mime": mime_text(message)}
    if marker is not None:
        side["marker"] = marker
    if index is not None:
        side["conversationIndex"] = index
    message.side = side
    folder = created_folder(mailbox)
    if not folder:
        return
    stem = os.path.join(folder, str(message.number))
    listed = []
    for k, attachment in enumerate(message.attachments, 1):
        path = "%s-%d.bin" % (stem, k)
        if not os.path.exists(path):
            with open(path, "wb") as out:
                out.write(attachment["data"])
        listed.append({key: value for key, value in attachment.items() if key != "data"} | {"file": path})
    with open(stem + ".json", "w", encoding="utf-8") as out:
        json.dump({"id": message.id, "folder": message.folder.id, "message": body, "attachments": listed}, out)
    with open(stem + ".eml", "w", encoding="utf-8", newline="") as out:
        out.write(side["mime"])


def create(mailbox, request, folder):
    body = request.body or {}
    message = graph_mailbox.Message(mailbox, folder, None, None)
    message.graph = body
    message.subject = str(body.get("subject", ""))
    message.message_id = str(body.get("internetMessageId", ""))
    message.sent = sent_text(body.get("sentDateTime"))
    message.received = sent_text(body.get("receivedDateTime"))
    message.attachments = []
    mailbox.created_count = getattr(mailbox, "created_count", 0) + 1
    message.number = mailbox.created_count
    refresh(mailbox, message)
    value = mailbox.message_value(message)
    value["sentDateTime"] = message.sent
    for entry in mailbox.config.get("create_answers", []):
        if entry.get("subject", "") in message.subject and int(entry.get("times", 1)) > 0:
            entry["times"] = int(entry.get("times", 1)) - 1
            return 201, HeldAnswer(value, bool(entry.get("drop")), float(entry.get("delay", 0))), None
    return 201, value, "graph:message"


def look_up(mailbox, request, folder):
    test = graph_mailbox.filter_test(request.options["filter"])
    if test is None:
        return 400, graph_mailbox.bad_request("Invalid $filter: " + request.options["filter"]), None
    values = []
    for message in folder.items:
        value = graph_messages.listed_value(mailbox, message, request)
        value["sentDateTime"] = getattr(message, "sent", message.received)
        if test(value):
            values.append(value)
    return request.page(values, "Collection(message)")


def created_message(mailbox, message_id):
    message = graph_messages.find_message(mailbox, message_id)
    return message if message is not None and hasattr(message, "graph") else None


def add_attachment(mailbox, message, body, data):
    message.attachments.append({"name": str(body.get("name", "")), "contentType": body.get("contentType"),
                                "isInline": bool(body.get("isInline", False)), "contentId": body.get("contentId"),
                                "size": len(data), "data": data})
    refresh(mailbox, message)
    return {"@odata.type": "#microsoft.graph.fileAttachment", "id": "att-%d" % len(message.attachments),
            "name": str(body.get("name", "")), "size": len(data), "isInline": bool(body.get("isInline", False))}


def create_session(mailbox, request, message):
    body = request.body or {}
    item = body.get("AttachmentItem")
    problems = ["%s is not a parameter of createUploadSession" % key for key in body if key != "AttachmentItem"]
    if not isinstance(item, dict):
        problems.append("AttachmentItem is missing")
    else:
        problems += graph_body_check.problems("attachmentItem", item)
    if problems:
        return error(400, "RequestBodyRead", "; ".join(problems))
    with lock:
        key = os.urandom(8).hex()
        sessions = mailbox.__dict__.setdefault("attachment_sessions", {})
        sessions[key] = {"message": message, "item": item, "data": bytearray(), "total": int(item.get("size", 0))}
    url = "%s/attachment-upload/%s?authtoken=%s" % (request.base_url, key, os.urandom(6).hex())
    return 201, {"uploadUrl": url, "expirationDateTime": EXPIRES, "nextExpectedRanges": ["0-"]}, \
        "graph:uploadSession"


def serve(mailbox, request, rest):
    """A request of a mail writer under users/<u>/; None when it is none."""
    names = [segment.lower() for segment in rest]
    if len(rest) == 3 and names[0] == "mailfolders" and names[2] == "messages":
        folder = mailbox.mail_folder(rest[1])
        if folder is None:
            return None
        if request.method == "POST":
            return create(mailbox, request, folder)
        filter_text = request.options.get("filter", "")
        if request.method == "GET" and ("internetmessageid" in filter_text.lower()
                                        or "sentdatetime" in filter_text.lower()):
            return look_up(mailbox, request, folder)
        return None
    if request.method == "POST" and len(rest) >= 3 and names[0] == "messages" and names[2] == "attachments":
        message = created_message(mailbox, rest[1])
        if message is None:
            return graph_messages.not_found()
        if names[3:] == ["createuploadsession"]:
            return create_session(mailbox, request, message)
        if len(rest) != 3:
            return None
        body = request.body or {}
        try:
            data = base64.b64decode(str(body.get("contentBytes", "")), validate=True)
        except ValueError:
            return error(400, "ErrorInvalidRequest", "contentBytes is not Base64")
        if len(data) >= 3 * 1024 * 1024:
            return error(413, "ErrorRequestEntityTooLarge", "An attachment of this size needs an upload session.")
        return 201, add_attachment(mailbox, message, body, data), "graph:fileAttachment"
    return None


def is_upload(path):
    return UPLOAD.fullmatch(path) is not None


def put(handler):
    """One segment of an attachment upload session."""
    state = handler.server.state
    url = urllib.parse.urlsplit(handler.path)
    length = int(handler.headers.get("Content-Length") or 0)
    data = handler.rfile.read(length) if length else b""
    handler.record(b"", {"length": len(data)})
    fault = state.faults.next("PUT", url.path, url.query)
    if fault and fault.get("drop"):
        return handler.drop()
    if fault:
        return handler.send(int(fault.get("status", 500)), fault.get("json", {"error": {
            "code": "ErrorInternalServerError", "message": "An internal server error occurred."}}))
    mailbox = state.mailbox
    key = UPLOAD.fullmatch(url.path).group(1)
    with mailbox.lock:
        session = getattr(mailbox, "attachment_sessions", {}).get(key)
        if session is None:
            return handler.send(404, {"error": {"code": "ErrorItemNotFound", "message": "The upload session was not "
                                                "found."}})
        found = RANGE.fullmatch(handler.headers.get("Content-Range", ""))
        problem = None
        if not found:
            problem = "Content-Range is not 'bytes first-last/total'"
        else:
            first, last, total = (int(value) for value in found.groups())
            if total != session["total"]:
                problem = "the total %d differs from the session's size %d" % (total, session["total"])
            elif first != len(session["data"]):
                problem = "the segment starts at %d, expected %d" % (first, len(session["data"]))
            elif last < first or last >= total or len(data) != last - first + 1:
                problem = "the segment holds %d bytes, its range %d-%d" % (len(data), first, last)
            elif len(data) > SEGMENT_LIMIT:
                problem = "a segment of %d bytes is above 4 MiB" % len(data)
        if problem:
            return handler.send(416, {"error": {"code": "ErrorInvalidRange", "message": problem}})
        session["data"] += data
        if len(session["data"]) < session["total"]:
            return handler.send(200, {"expirationDateTime": EXPIRES,
                                      "nextExpectedRanges": ["%d-" % len(session["data"])]})
        del mailbox.attachment_sessions[key]
        add_attachment(mailbox, session["message"], session["item"], bytes(session["data"]))
    handler.send_response(201)
    handler.send_header("Location", "https://%s/attachments/%s" % (handler.headers.get("Host", ""), key))
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def is_group_post(path):
    return GROUP.fullmatch(path) is not None


def post_group(handler, body):
    """(status, answer) of a group conversation POST; the body is parsed JSON."""
    state = handler.server.state
    group = urllib.parse.unquote(GROUP.fullmatch(urllib.parse.urlsplit(handler.path).path).group(1))
    try:
        problems = graph_body_check.problems("conversation", body)
    except graph_body_check.TypesMissing as missing:
        problems = [str(missing)]
    if problems:
        return 400, {"error": {"code": "RequestBodyRead", "message": "; ".join(problems)}}, "; ".join(problems)
    if group not in state.config.get("groups", []):
        return 404, {"error": {"code": "Request_ResourceNotFound", "message": "Resource '%s' does not exist." %
                               group}}, None
    with lock:
        serial = getattr(state, "conversation_count", 0) + 1
        state.conversation_count = serial
        folder = created_folder(state.mailbox)
        if folder:
            with open(os.path.join(folder, "conversations.jsonl"), "a", encoding="utf-8") as out:
                out.write(json.dumps({"group": group, "conversation": body}) + "\n")
    return 201, {"id": "conv-%06d" % serial, "topic": str(body.get("topic", "")), "hasAttachments": False,
                 "lastDeliveredDateTime": graph_mailbox.RECEIVED, "preview": "", "uniqueSenders": []}, None
