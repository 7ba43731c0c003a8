"""The Graph fake's messages as a mail reader sees them (Debian's Python,
standard library only): the members of a listing beside the MIME text,
the MIME text itself, the message JSON that the TNEF check reads, and
deletion.

A seeded message "<name>.eml" may have a side file "<name>.eml.json":
    {"isRead": true | false | null,      null leaves the member out
     "categories": ["Red", "Blue"],
     "flagStatus": "flagged",            the "flag" member's flagStatus
     "marker": "text",                   extended property "String 0x3004"
     "conversationIndex": "Base64",      extended property "Binary 0x71"
     "tnef": true,                       "$value" answers 500 and the
                                         message JSON names application/ms-tnef
     "mime": "text"}                     "$value" answers this text in place
                                         of the file (a message that does not
                                         parse)

Served (within graph_mailbox.serve_user, the mailbox lock held):
    GET    messages/<id>/$value          the MIME text (message/rfc822)
    GET    messages/<id>                 the message JSON
    DELETE mailFolders/<f>/messages/<id> 204, the message is gone
A message list of graph_mailbox.mail_route gets its members here
(listed_value): "isRead", "categories", "flag" and, under
"$expand=singleValueExtendedProperties($filter=...)", the properties whose
ids the filter names."""
import json
import os
import re

# The ids of the extended properties the side file can give.
MARKER_ID = "String 0x3004"
CONVERSATION_INDEX_ID = "Binary 0x71"
EXPAND_ID = re.compile(r"id\s+eq\s+'((?:[^']|'')*)'")


class RawBody:
    """An answer that is not JSON: bytes with their content type, or cut
    off after `drop_after` bytes (a transfer that breaks)."""

    def __init__(self, data, content_type, drop_after=None):
        self.data = data
        self.content_type = content_type
        self.drop_after = drop_after

    def send(self, handler, status):
        handler.send_scripted(status, self.data, self.content_type, drop_after=self.drop_after)


def side_file(message):
    """The message's side file (an empty dict when it has none)."""
    cached = getattr(message, "side", None)
    if cached is not None:
        return cached
    message.side = {}
    source = getattr(message, "source", None)
    if source and os.path.isfile(source + ".json"):
        with open(source + ".json", encoding="utf-8") as side:
            message.side = json.load(side)
    return message.side


def extended_properties(message):
    side = side_file(message)
    found = []
    if "marker" in side:
        found.append({"id": MARKER_ID, "value": side["marker"]})
    if "conversationIndex" in side:
        found.append({"id": CONVERSATION_INDEX_ID, "value": side["conversationIndex"]})
    return found


def expanded_ids(request):
    """The property ids that the request's $expand asks for; None when it
    does not expand singleValueExtendedProperties."""
    expand = request.options.get("expand", "")
    if not expand.lower().startswith("singlevalueextendedproperties"):
        return None
    return {match.replace("''", "'") for match in EXPAND_ID.findall(expand)}


def listed_value(mailbox, message, request):
    """The message as a listing gives it."""
    value = mailbox.message_value(message)
    side = side_file(message)
    if "isRead" in side:
        if side["isRead"] is None:
            value.pop("isRead", None)
        else:
            value["isRead"] = bool(side["isRead"])
    value["categories"] = list(side.get("categories", []))
    value["flag"] = {"flagStatus": side.get("flagStatus", "notFlagged")}
    wanted = expanded_ids(request)
    if wanted is not None:
        value["singleValueExtendedProperties"] = [prop for prop in extended_properties(message)
                                                  if prop["id"] in wanted]
    return value


def find_message(mailbox, message_id):
    """The message of an id, through an index made at the first look-up
    (and again when an id is not in it: a message created since)."""
    index = getattr(mailbox, "message_index", None)
    if index is None or message_id not in index:
        index = mailbox.message_index = {message.id: message for folder in mailbox.mail_folders()
                                         for message in folder.items}
    message = index.get(message_id)
    return message if message is not None and not getattr(message, "deleted", False) else None


def not_found():
    return 404, {"error": {"code": "ErrorItemNotFound",
                           "message": "The specified object was not found in the store."}}, None


def serve(mailbox, request, rest):
    """A message request under users/<u>/; None when it is none."""
    names = [segment.lower() for segment in rest]
    if request.method == "GET" and len(rest) in (2, 3) and names[0] == "messages" and names[2:] in ([], ["$value"]):
        message = find_message(mailbox, rest[1])
        if message is None:
            return not_found()
        side = side_file(message)
        if names[2:] == ["$value"]:
            if side.get("tnef"):
                return 500, {"error": {"code": "ErrorInternalServerError",
                                       "message": "An internal server error occurred."}}, None
            if "mime" in side:
                return 200, RawBody(side["mime"].encode("utf-8"), "message/rfc822"), None
            source = getattr(message, "source", None)
            if not source:
                return not_found()
            with open(source, "rb") as mime:
                return 200, RawBody(mime.read(), "message/rfc822"), None
        value = mailbox.message_value(message)
        if side.get("tnef"):
            value["hasAttachments"] = True
            value["internetMessageHeaders"] = [{"name": "Content-Type", "value": "application/ms-tnef"}]
        return 200, value, "graph:message"
    if request.method == "DELETE" and len(rest) == 4 and names[0] == "mailfolders" and names[2] == "messages":
        folder = mailbox.mail_folder(rest[1])
        message = find_message(mailbox, rest[3])
        if folder is None or message is None or message.folder is not folder:
            return not_found()
        folder.items.remove(message)
        message.deleted = True
        return 204, RawBody(b"", "text/plain"), None
    return None
