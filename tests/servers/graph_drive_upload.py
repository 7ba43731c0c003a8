"""Uploads into the Graph fake's OneDrive (fake_identity.py --seed), as a
client that detaches attachments uses them:

- POST users/<u>/drive/root:/<name>:/createUploadSession and
  users/<u>/drive/items/<folder id>:/<name>:/createUploadSession: the
  action's parameters are checked against Graph's published description
  (the Action of the fixtures' metadata bound to a driveItem; "item" as a
  driveItemUploadableProperties of the npm Graph types, graph_body_check.py);
  the name of the path and the item's "name" must agree. Answered 200 with
  an uploadSession whose uploadUrl (on this server, /upload/<session>)
  carries a "tempauth" of its own.
- PUT <uploadUrl>: one segment. Content-Range "bytes FIRST-LAST/TOTAL" must
  follow the bytes taken so far (no gap, no overlap), Content-Length and
  the body must have LAST-FIRST+1 bytes, TOTAL must stay the same, and
  every segment but the last must be a multiple of 320 KiB; a segment that
  breaks a rule gets 416 or 400 and nothing is kept. Segments before the
  last are answered 202 with nextExpectedRanges; the last creates the file
  (201, a driveItem with "id" and "webUrl"). With conflictBehavior
  "rename" a name in use gets " 1", " 2", ... before its extension; with
  "fail" (or none) 409 nameAlreadyExists.
- POST users/<u>/drive/items/<id>/invite: parameters checked as above
  ("recipients" as driveRecipient); answered 200 with one permission per
  recipient; the invitations are kept.

The bytes of every finished upload are written to the configuration's
"upload_folder" (default: "uploads" beside the request log) as
"<item id>.bin", and one JSON line per file appended to "uploads.jsonl"
there: {"id", "name", "parent", "size", "webUrl", "file", "segments":
[[first, last, total], ...]}; each invite to "invites.jsonl" there:
{"item", "name", "body"}. The "faults" of the configuration apply to PUT
too ("method": "PUT"); a fault with "drop": true closes the connection
after reading the segment, which is then not kept."""
import functools
import json
import os
import re
import socket
import threading
import urllib.parse
import xml.etree.ElementTree as ElementTree

import graph_body_check
import graph_mailbox
import oauth_service
import schema_check

SEGMENT_UNIT = 327680
SESSION = re.compile(r"/v1\.0/users/([^/]+)/drive/(?:root|items/([^/:]+)):/([^/]+):/createUploadSession")
INVITE = re.compile(r"/v1\.0/users/([^/]+)/drive/items/([^/]+)/invite")
UPLOAD = re.compile(r"/upload/([0-9a-f]+)")
RANGE = re.compile(r"bytes (\d+)-(\d+)/(\d+)")
EXPIRES = "2030-01-01T00:00:00Z"
EDM = "{http://docs.oasis-open.org/odata/ns/edm}"


def matches(raw_path):
    """True for the POSTs this module answers."""
    return SESSION.fullmatch(raw_path) is not None or INVITE.fullmatch(raw_path) is not None


@functools.lru_cache(maxsize=None)
def action_parameters(fixtures, action, binding):
    """{parameter: type} of the Action `action` bound to `binding`."""
    tree = ElementTree.parse(os.path.join(fixtures, "schemas", "msgraph", "v1.0-cleanMetadata.xml"))
    for element in tree.getroot().iter(EDM + "Action"):
        if element.get("Name") != action:
            continue
        parameters = {p.get("Name"): p.get("Type") for p in element.findall(EDM + "Parameter")}
        if parameters.pop("bindingParameter", None) == binding:
            return parameters
    return {}


def parameter_problems(action, binding, body):
    """Each member of the action's body that its published description does
    not name, or whose value its Graph type does not describe."""
    if not isinstance(body, dict):
        return ["the body of %s is not a JSON object" % action]
    parameters = action_parameters(schema_check.default_fixtures(), action, binding)
    problems = []
    for name, value in body.items():
        if name not in parameters:
            problems.append("%s is not a parameter of %s" % (name, action))
            continue
        type_text = parameters[name]
        inner = type_text[len("Collection("):-1] if type_text.startswith("Collection(") else type_text
        if not inner.startswith("graph."):
            continue
        values = value if type_text.startswith("Collection(") and isinstance(value, list) else [value]
        for index, element in enumerate(values):
            problems += ["%s[%d]: %s" % (name, index, problem) if len(values) > 1 else "%s: %s" % (name, problem)
                         for problem in graph_body_check.problems(inner[len("graph."):], element)]
    return problems


class Uploads:
    def __init__(self, config, log_path):
        self.lock = threading.Lock()
        self.sessions = {}
        self.serial = 0
        self.folder = config.get("upload_folder") or os.path.join(os.path.dirname(log_path), "uploads")
        os.makedirs(self.folder, exist_ok=True)


def uploads_of(handler):
    state = handler.server.state
    with state.lock:
        if not hasattr(state, "uploads"):
            state.uploads = Uploads(state.config, handler.server.log_path)
        return state.uploads


def error(status, code, message):
    return status, {"error": {"code": code, "message": message}}, None, None


def answer_post(handler, body):
    """(status, JSON answer, body problem or None, answer type or None) of a
    createUploadSession or invite POST."""
    state = handler.server.state
    raw = urllib.parse.urlsplit(handler.path).path
    account = oauth_service.token_owner(handler)
    if account is None:
        return error(401, "InvalidAuthenticationToken", "Access token is empty or not one this service issued.")
    url = urllib.parse.urlsplit(handler.path)
    fault = state.faults.next("POST", urllib.parse.unquote(url.path), url.query)
    if fault:
        return int(fault.get("status", 500)), fault.get("json", {"error": {
            "code": "generalException", "message": "An unexpected error occurred."}}), None, None
    session = SESSION.fullmatch(raw)
    found = session or INVITE.fullmatch(raw)
    user = state.user(urllib.parse.unquote(found.group(1)))
    if user is None or user is not state.mailbox_user:
        return error(404, "itemNotFound", "The user has no drive here.")
    if not account.startswith("app:") and user is not state.user(account):
        return error(403, "accessDenied", "Access denied")
    try:
        parsed = json.loads(body or b"{}")
    except ValueError:
        return 400, {"error": {"code": "BadRequest", "message": "The body is not JSON."}}, "the body is not JSON", None
    action = "createUploadSession" if session else "invite"
    try:
        problems = parameter_problems(action, "graph.driveItem", parsed)
    except graph_body_check.TypesMissing as missing:
        problems = [str(missing)]
    if problems:
        problem = "; ".join(problems)
        return 400, {"error": {"code": "RequestBodyRead", "message": problem}}, problem, None
    mailbox = state.mailbox
    with mailbox.lock:
        if session:
            return create_session(handler, mailbox, session, parsed)
        return invite(handler, mailbox, urllib.parse.unquote(found.group(2)), parsed)


def create_session(handler, mailbox, match, body):
    folder_id = match.group(2)
    parent = mailbox.drive.root if folder_id is None else mailbox.drive_item(mailbox.drive,
                                                                               urllib.parse.unquote(folder_id))
    if parent is None or not parent.is_folder:
        return error(404, "itemNotFound", "The resource could not be found.")
    name = urllib.parse.unquote(match.group(3))
    item = body.get("item") or {}
    if "name" in item and item["name"] != name:
        problem = "item.name %r differs from the path's name %r" % (item["name"], name)
        return 400, {"error": {"code": "invalidRequest", "message": problem}}, problem, None
    uploads = uploads_of(handler)
    with uploads.lock:
        uploads.serial += 1
        key = os.urandom(8).hex()
        path = os.path.join(uploads.folder, "session-%s.part" % key)
        open(path, "wb").close()
        uploads.sessions[key] = {"parent": parent, "name": name, "path": path, "next": 0, "total": None,
                                 "segments": [], "conflict": item.get("@microsoft.graph.conflictBehavior", "fail"),
                                 "auth": os.urandom(6).hex()}
    url = "https://%s/upload/%s?tempauth=%s" % (handler.headers.get("Host", ""), key,
                                                uploads.sessions[key]["auth"])
    return 200, {"uploadUrl": url, "expirationDateTime": EXPIRES, "nextExpectedRanges": ["0-"]}, None, \
        "graph:uploadSession"


def invite(handler, mailbox, item_id, body):
    item = mailbox.drive_item(mailbox.drive, item_id)
    if item is None:
        return error(404, "itemNotFound", "The resource could not be found.")
    uploads = uploads_of(handler)
    with uploads.lock:
        with open(os.path.join(uploads.folder, "invites.jsonl"), "a", encoding="utf-8") as out:
            out.write(json.dumps({"item": item.id, "name": item.name, "body": body}) + "\n")
    value = []
    for index, recipient in enumerate(body.get("recipients", [])):
        value.append({"id": "perm-%s-%d" % (item.id[-6:], index), "roles": body.get("roles", []),
                      "invitation": {"email": recipient.get("email", ""),
                                     "signInRequired": bool(body.get("requireSignIn", False))}})
    return 200, {"value": value}, None, "graph:Collection(permission)"


def free_name(parent, name):
    taken = {child.name.lower() for child in parent.children}
    if name.lower() not in taken:
        return name
    stem, dot, extension = name.rpartition(".")
    if not dot or not stem:
        stem, extension = name, ""
    number = 1
    while True:
        candidate = "%s %d%s" % (stem, number, "." + extension if extension else "")
        if candidate.lower() not in taken:
            return candidate
        number += 1


def web_url(state, item):
    names = []
    node = item
    while node is not None and node.parent is not None:
        names.append(node.name)
        node = node.parent
    owner = (state.mailbox_user or {}).get("userPrincipalName", "user").replace("@", "_").replace(".", "_")
    return "https://contoso-my.sharepoint.com/personal/%s/Documents/%s" % (
        owner, "/".join(urllib.parse.quote(name, safe="") for name in reversed(names)))


def drop(handler):
    handler.close_connection = True
    try:
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def put(handler):
    """Takes one segment of an upload session."""
    state = handler.server.state
    url = urllib.parse.urlsplit(handler.path)
    length = int(handler.headers.get("Content-Length") or 0)
    data = handler.rfile.read(length) if length else b""
    content_range = handler.headers.get("Content-Range", "")
    handler.record(b"", {"length": len(data)})
    fault = state.faults.next("PUT", url.path, url.query)
    if fault and fault.get("drop"):
        return drop(handler)
    if fault:
        return handler.send(int(fault.get("status", 500)), fault.get("json", {"error": {
            "code": "generalException", "message": "An unexpected error occurred."}}))
    match = UPLOAD.fullmatch(url.path)
    uploads = uploads_of(handler)
    with uploads.lock:
        session = uploads.sessions.get(match.group(1)) if match else None
        auth = urllib.parse.parse_qs(url.query).get("tempauth", [""])[0]
        if session is None or auth != session["auth"]:
            return handler.send(404, {"error": {"code": "itemNotFound", "message": "The upload session was not "
                                                "found."}})
        found = RANGE.fullmatch(content_range)
        if not found:
            return handler.send(400, {"error": {"code": "invalidRequest", "message": "Content-Range %r is not "
                                                "'bytes first-last/total'" % content_range}})
        first, last, total = (int(value) for value in found.groups())
        problem = None
        if session["total"] is not None and total != session["total"]:
            problem = "the total %d differs from the earlier %d" % (total, session["total"])
        elif first != session["next"]:
            problem = "the segment starts at %d, expected %d" % (first, session["next"])
        elif last < first or last >= total:
            problem = "the range %d-%d does not fit a file of %d bytes" % (first, last, total)
        elif len(data) != last - first + 1 or length != len(data):
            problem = "the segment holds %d bytes, its range %d" % (len(data), last - first + 1)
        elif last + 1 < total and len(data) % SEGMENT_UNIT:
            problem = "a segment before the last of %d bytes is no multiple of 320 KiB" % len(data)
        if problem:
            return handler.send(416, {"error": {"code": "invalidRange", "message": problem}})
        with open(session["path"], "ab") as out:
            out.write(data)
        session["total"] = total
        session["next"] = last + 1
        session["segments"].append([first, last, total])
        if last + 1 < total:
            return handler.answer_checked((202, {"expirationDateTime": EXPIRES,
                                                 "nextExpectedRanges": ["%d-" % (last + 1)]}, "graph:uploadSession"))
        del uploads.sessions[match.group(1)]
    return finish(handler, uploads, session)


def finish(handler, uploads, session):
    state = handler.server.state
    mailbox = state.mailbox
    with mailbox.lock:
        parent = session["parent"]
        name = session["name"]
        if name.lower() in {child.name.lower() for child in parent.children}:
            if session["conflict"] != "rename":
                os.remove(session["path"])
                return handler.send(409, {"error": {"code": "nameAlreadyExists", "message": "Name already exists"}})
            name = free_name(parent, name)
        item = graph_mailbox.Resource(mailbox, "item", None, name)
        item.drive = parent.drive
        item.parent = parent
        item.is_folder = False
        item.size = session["total"]
        parent.children.append(item)
        value = mailbox.drive_item_value(item)
        value["webUrl"] = web_url(state, item)
    with uploads.lock:
        stored = os.path.join(uploads.folder, "%s.bin" % item.id)
        os.replace(session["path"], stored)
        with open(os.path.join(uploads.folder, "uploads.jsonl"), "a", encoding="utf-8") as out:
            out.write(json.dumps({"id": item.id, "name": name, "parent": parent.id, "size": item.size,
                                  "webUrl": value["webUrl"], "file": stored, "segments": session["segments"]})
                      + "\n")
    handler.answer_checked((201, value, "graph:driveItem"))
