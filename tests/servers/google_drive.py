"""The Google Drive of each account of the fake Google service (Debian's
Python, standard library only): files.list with Drive's query language and
paging, folder creation and multipart uploads through files.create, and
permissions.create.

Seed: SEED/<address>/drive.json, optional:

    {"files": [{"name", "mimeType", "trashed", "parents"}],   in creation order
     "no_google_account": ["address", ...]}

A seeded file without "parents" lies in the account's root; "mimeType"
defaults to "application/octet-stream". Every account has a Drive (an
empty one without drive.json), whose root id is "root-" and a number;
"root" in a query or a parents list names it.

files.list walks the files in creation order, pageSize (default 100, at
most 1000) of them per page, and answers those of the page that match q:
a page may hold fewer files than asked, or none, and still carry a
nextPageToken, as Drive's pages may. q takes terms joined by "and" (with
"not" and parentheses): name = / != / contains 'text', mimeType = / !=
'text', trashed = true / false, 'id' in parents; a literal is in single
quotes with \\' and \\\\ as its escapes. Anything else is refused with
400 "Invalid Value", as Drive refuses a query it cannot read.

files.create: JSON metadata alone (a folder or an empty file) or a
multipart upload (metadata and the file's bytes). A parent that is not a
folder of the account is answered 404 "File not found". The answer holds
kind, id, name and mimeType, as Drive's default fields do.

permissions.create: type "user" with an emailAddress and a role; for an
address of no_google_account with sendNotificationEmail other than true,
Drive's 400 "invalidSharingRequest" (it cannot share with an address that
has no Google account without telling its owner).

Seed, also: SEED/<address>/drive/, a folder tree that becomes the Drive's
folders and files (sorted by name, a folder's contents after it, every
file's creation time a fixed day plus its number in minutes). A file named
"<name>.gdoc", ".gsheet", ".gslides", ".gdraw", ".gform" or ".gsite" is a
native Google file "<name>" whose bytes are what its export gives.
drive/shared.json (not a file of the Drive): {"files": {"<path below
drive/>": {"owner": {"emailAddress", "displayName"}, "grants":
[{"emailAddress", "displayName", "role"}]}}, "trashed": ["<path>"]}: the
files named there are shared (their owner and grants answer
permissions.list) or lie in the trash.

Drive v2: about.get (rootFolderId), children.list of a folder (every child,
trashed ones included, in creation order; maxResults default 100, at most
1000, pageToken), files.get (title, id, createdDate, mimeType, shared,
labels.trashed). Drive v3: files.get with alt=media (a native file is
refused with 403 "fileNotDownloadable", as Drive refuses it), files.export
(the native file's bytes when mimeType is one Drive exports that type to;
forms and sites: application/zip; anything else 400 "badRequest"),
permissions.list.

--dump's "drive" member of each account: {"root", "files": [{"id", "name",
"parents", "mimeType", "sha1", "trashed"}], "permissions": [{"fileId",
"type", "role", "emailAddress", "notified"}]}; a folder's sha1 is null.
"""
import base64
import hashlib
import json
import os
import re
import struct
import time

FOLDER_TYPE = "application/vnd.google-apps.folder"
DEFAULT_PAGE = 100
LARGEST_PAGE = 1000
ROLES = ("owner", "organizer", "fileOrganizer", "writer", "commenter", "reader")
TOKEN_PREFIX = b"\xfb\xef\xbe"  # every page token holds "+" and "/"


class QueryError(Exception):
    pass


NATIVE_TYPES = {".gdoc": "application/vnd.google-apps.document",
                ".gsheet": "application/vnd.google-apps.spreadsheet",
                ".gslides": "application/vnd.google-apps.presentation",
                ".gdraw": "application/vnd.google-apps.drawing",
                ".gform": "application/vnd.google-apps.form",
                ".gsite": "application/vnd.google-apps.site"}
OPEN_XML = "application/vnd.openxmlformats-officedocument."
# The types Drive exports each native type to (about.exportFormats).
EXPORTS = {
    "application/vnd.google-apps.document": {
        OPEN_XML + "wordprocessingml.document", "application/vnd.oasis.opendocument.text", "application/rtf",
        "application/pdf", "text/plain", "text/html", "application/zip", "application/epub+zip"},
    "application/vnd.google-apps.spreadsheet": {
        OPEN_XML + "spreadsheetml.sheet", "application/x-vnd.oasis.opendocument.spreadsheet",
        "application/vnd.oasis.opendocument.spreadsheet", "application/pdf", "text/csv",
        "text/tab-separated-values", "application/zip"},
    "application/vnd.google-apps.presentation": {
        OPEN_XML + "presentationml.presentation", "application/vnd.oasis.opendocument.presentation",
        "application/pdf", "text/plain", "image/jpeg", "image/png", "image/svg+xml"},
    "application/vnd.google-apps.drawing": {"image/jpeg", "image/png", "image/svg+xml", "application/pdf"},
    "application/vnd.google-apps.form": {"application/zip"},
    "application/vnd.google-apps.site": {"application/zip"},
}
SEED_DAY = 1577880000  # 2020-01-01 12:00:00 UTC


class DriveFile:
    def __init__(self, file_id, name, mime_type, parents, data=None, trashed=False):
        self.id = file_id
        self.name = name
        self.mime_type = mime_type
        self.parents = list(parents)
        self.data = data
        self.trashed = trashed
        self.created = None
        self.owner = None
        self.grants = None

    def created_text(self):
        seconds = SEED_DAY + 60 * (self.created or 0)
        return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(seconds))

    def v2_resource(self):
        return {"kind": "drive#file", "id": self.id, "title": self.name, "mimeType": self.mime_type,
                "createdDate": self.created_text(), "shared": self.grants is not None,
                "labels": {"trashed": self.trashed, "starred": False, "hidden": False, "restricted": False,
                           "viewed": True},
                "parents": [{"kind": "drive#parentReference", "id": parent} for parent in self.parents]}

    def resource(self):
        return {"kind": "drive#file", "id": self.id, "name": self.name, "mimeType": self.mime_type}

    def listed(self):
        answer = {"kind": "drive#file", "id": self.id, "name": self.name, "mimeType": self.mime_type,
                  "parents": list(self.parents), "trashed": self.trashed}
        if self.data is not None:
            answer["size"] = str(len(self.data))
        answer["createdTime"] = self.created_text()
        answer["shared"] = self.grants is not None
        if self.owner is not None:
            answer["owners"] = [dict(self.owner, kind="drive#user")]
        return answer

    def dump(self):
        return {"id": self.id, "name": self.name, "parents": list(self.parents), "mimeType": self.mime_type,
                "sha1": hashlib.sha1(self.data).hexdigest() if self.data is not None else None,
                "size": len(self.data) if self.data is not None else None, "trashed": self.trashed}


class Drive:
    def __init__(self, number):
        self.number = number
        self.root_id = "root-%d" % number
        self.files = []        # creation order
        self.by_id = {}
        self.permissions = []
        self.no_google_account = set()
        self.serial = 0

    def new_id(self):
        self.serial += 1
        digest = hashlib.sha1(("%d/%d" % (self.number, self.serial)).encode("ascii")).digest()
        return "1" + base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")[:32]

    def parent_id(self, text):
        return self.root_id if text == "root" else text

    def add(self, name, mime_type, parents, data=None, trashed=False):
        drive_file = DriveFile(self.new_id(), name, mime_type, parents or [self.root_id], data, trashed)
        self.files.append(drive_file)
        self.by_id[drive_file.id] = drive_file
        return drive_file

    def is_folder(self, file_id):
        if file_id == self.root_id:
            return True
        found = self.by_id.get(file_id)
        return found is not None and found.mime_type == FOLDER_TYPE

    def dump(self):
        return {"root": self.root_id, "files": [drive_file.dump() for drive_file in self.files],
                "permissions": list(self.permissions)}


def read_drive(folder, number):
    drive = Drive(number)
    path = os.path.join(folder, "drive.json")
    if not os.path.exists(path):
        return drive
    with open(path, encoding="utf-8") as source:
        seed = json.load(source)
    for entry in seed.get("files", []):
        parents = [drive.parent_id(parent) for parent in entry.get("parents", [])]
        drive.add(entry["name"], entry.get("mimeType", "application/octet-stream"), parents, None,
                  bool(entry.get("trashed", False)))
    drive.no_google_account = {address.lower() for address in seed.get("no_google_account", [])}
    return drive


def seed_tree(drive, folder):
    """The files of SEED/<address>/drive/ (see the module's text)."""
    root = os.path.join(folder, "drive")
    if not os.path.isdir(root):
        return
    shared = {}
    shared_path = os.path.join(root, "shared.json")
    if os.path.exists(shared_path):
        with open(shared_path, encoding="utf-8") as source:
            shared = json.load(source)
    sharing = shared.get("files", {})
    trashed = set(shared.get("trashed", []))

    def walk(path, relative, parent):
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            inner = relative + "/" + name if relative else name
            if not relative and name == "shared.json":
                continue
            if os.path.isdir(full):
                made = drive.add(name, FOLDER_TYPE, [parent])
                made.created = drive.serial
                walk(full, inner, made.id)
                continue
            with open(full, "rb") as source:
                data = source.read()
            stem, extension = os.path.splitext(name)
            mime_type = NATIVE_TYPES.get(extension)
            made = drive.add(stem if mime_type else name, mime_type or "application/octet-stream", [parent], data,
                             inner in trashed)
            made.created = drive.serial
            grant = sharing.get(inner)
            if grant is not None:
                made.owner = grant.get("owner") or {"emailAddress": "owner@example.net", "displayName": "Owner"}
                made.grants = list(grant.get("grants", []))

    walk(root, "", drive.root_id)


# ---- the query language ----

TOKEN = re.compile(r"\s*(?:(?P<string>'(?:[^'\\]|\\.)*')|(?P<op>!=|=|<=|>=|<|>)|(?P<paren>[()])|"
                   r"(?P<word>[A-Za-z_][A-Za-z0-9_]*))")


def tokens(text):
    out = []
    position = 0
    text = text.rstrip()
    while position < len(text):
        match = TOKEN.match(text, position)
        if not match or match.end() == position:
            raise QueryError("cannot read the query at '%s'" % text[position:position + 20])
        position = match.end()
        if match.group("string"):
            literal = match.group("string")[1:-1]
            if any(escaped not in "'\\" for escaped in re.findall(r"\\(.)", literal)):
                raise QueryError("a bad escape in %s" % match.group("string"))
            out.append(("string", re.sub(r"\\(.)", r"\1", literal)))
        elif match.group("op"):
            out.append(("op", match.group("op")))
        elif match.group("paren"):
            out.append(("paren", match.group("paren")))
        else:
            out.append(("word", match.group("word")))
    return out


class Parser:
    """q as a function of a DriveFile (and the Drive)."""

    def __init__(self, drive, text):
        self.drive = drive
        self.items = tokens(text)
        self.position = 0

    def peek(self):
        return self.items[self.position] if self.position < len(self.items) else (None, None)

    def take(self):
        item = self.peek()
        if item[0] is None:
            raise QueryError("the query ends early")
        self.position += 1
        return item

    def parse(self):
        if not self.items:
            return lambda drive_file: True
        test = self.disjunction()
        if self.position != len(self.items):
            raise QueryError("unexpected '%s'" % self.peek()[1])
        return test

    def disjunction(self):
        tests = [self.conjunction()]
        while self.peek() == ("word", "or"):
            self.take()
            tests.append(self.conjunction())
        return tests[0] if len(tests) == 1 else (lambda f: any(test(f) for test in tests))

    def conjunction(self):
        tests = [self.unary()]
        while self.peek() == ("word", "and"):
            self.take()
            tests.append(self.unary())
        return tests[0] if len(tests) == 1 else (lambda f: all(test(f) for test in tests))

    def unary(self):
        if self.peek() == ("word", "not"):
            self.take()
            inner = self.unary()
            return lambda f: not inner(f)
        if self.peek() == ("paren", "("):
            self.take()
            inner = self.disjunction()
            if self.take() != ("paren", ")"):
                raise QueryError("a parenthesis is not closed")
            return inner
        return self.term()

    def term(self):
        kind, value = self.take()
        if kind == "string":
            if self.take() != ("word", "in"):
                raise QueryError("a literal is followed by 'in'")
            if self.take() != ("word", "parents"):
                raise QueryError("'in' takes 'parents'")
            wanted = self.drive.parent_id(value)
            return lambda f: wanted in f.parents
        if kind != "word":
            raise QueryError("a term begins with a field, not '%s'" % value)
        kind2, operator = self.take()
        if value == "trashed":
            if kind2 != "op" or operator not in ("=", "!="):
                raise QueryError("trashed takes = or !=")
            literal = self.take()
            if literal not in (("word", "true"), ("word", "false")):
                raise QueryError("trashed is compared with true or false")
            flag = literal[1] == "true"
            return (lambda f: f.trashed == flag) if operator == "=" else (lambda f: f.trashed != flag)
        if value not in ("name", "mimeType"):
            raise QueryError("this fake does not take the field '%s'" % value)
        if (kind2, operator) == ("word", "contains") and value == "name":
            kind3, literal = self.take()
            if kind3 != "string":
                raise QueryError("contains takes a literal")
            return lambda f: literal.lower() in f.name.lower()
        if kind2 != "op" or operator not in ("=", "!="):
            raise QueryError("%s takes =, != or contains" % value)
        kind3, literal = self.take()
        if kind3 != "string":
            raise QueryError("%s is compared with a literal in single quotes" % value)
        field = (lambda f: f.name) if value == "name" else (lambda f: f.mime_type)
        return (lambda f: field(f) == literal) if operator == "=" else (lambda f: field(f) != literal)


# ---- page tokens ----

def page_token(drive, query, offset):
    key = hashlib.sha256(("%s\n%s" % (drive.root_id, query)).encode("utf-8")).digest()[:6]
    return base64.b64encode(TOKEN_PREFIX + key + struct.pack(">I", offset)).decode("ascii")


def token_offset(drive, query, token):
    try:
        data = base64.b64decode(token.encode("ascii"), validate=True)
    except (ValueError, UnicodeEncodeError):
        return None
    key = hashlib.sha256(("%s\n%s" % (drive.root_id, query)).encode("utf-8")).digest()[:6]
    if len(data) != 13 or data[:3] != TOKEN_PREFIX or data[3:9] != key:
        return None
    return struct.unpack(">I", data[9:])[0]


# ---- the operations: (status, JSON answer or error (message, reason)) ----

def files_list(drive, query):
    """query: name -> [values]."""
    q = (query.get("q") or [""])[0]
    try:
        test = Parser(drive, q).parse()
    except QueryError as error:
        return 400, ("Invalid Value: %s" % error, "invalid")
    size = DEFAULT_PAGE
    given = (query.get("pageSize") or [""])[0]
    if given:
        size = int(given)
        if not 1 <= size <= LARGEST_PAGE:
            return 400, ("Invalid value for pageSize: %d" % size, "invalid")
    offset = 0
    token = (query.get("pageToken") or [""])[0]
    if token:
        offset = token_offset(drive, q, token)
        if offset is None:
            return 400, ("Invalid Value", "invalid")
    window = drive.files[offset:offset + size]
    answer = {"kind": "drive#fileList", "incompleteSearch": False,
              "files": [drive_file.listed() for drive_file in window if test(drive_file)]}
    if offset + size < len(drive.files):
        answer["nextPageToken"] = page_token(drive, q, offset + size)
    return 200, answer


def files_create(drive, metadata, media):
    """metadata: the JSON body or part; media: (type, bytes) or None."""
    name = metadata.get("name")
    if not isinstance(name, str) or not name:
        name = "Untitled"
    parents = [drive.parent_id(parent) for parent in metadata.get("parents") or []]
    if len(parents) > 1:
        return 403, ("Increasing the number of parents is not allowed", "cannotAddParent")
    for parent in parents:
        if not drive.is_folder(parent):
            return 404, ("File not found: %s." % parent, "notFound")
    mime_type = metadata.get("mimeType")
    if media is not None:
        data = media[1]
        if not mime_type:
            mime_type = media[0] if media[0] and media[0] != "application/octet-stream" else \
                "application/octet-stream"
    else:
        data = None if mime_type == FOLDER_TYPE else b""
        mime_type = mime_type or "application/octet-stream"
    if data is not None and mime_type == FOLDER_TYPE:
        return 400, ("A folder holds no content", "badContent")
    drive_file = drive.add(name, mime_type, parents, data)
    return 200, drive_file.resource()


def permissions_create(drive, file_id, query, body):
    drive_file = drive.by_id.get(file_id)
    if drive_file is None:
        return 404, ("File not found: %s." % file_id, "notFound")
    kind = body.get("type")
    role = body.get("role")
    address = body.get("emailAddress") or ""
    if kind not in ("user", "group", "domain", "anyone"):
        return 400, ("The permission type field is required.", "required")
    if role not in ROLES:
        return 400, ("The permission role field is required.", "required")
    if kind in ("user", "group") and "@" not in address:
        return 400, ("The permission emailAddress field is not valid.", "invalid")
    notify = (query.get("sendNotificationEmail") or ["true"])[0].lower() == "true"
    if address.lower() in drive.no_google_account and not notify:
        return 400, ("Bad Request. User message: \"You are trying to invite %s. Since there is no Google account "
                     "associated with this email address, you must check the 'Notify people' box to invite this "
                     "recipient.\"" % address, "invalidSharingRequest")
    permission_id = "%020d" % (len(drive.permissions) + 1)
    drive.permissions.append({"fileId": file_id, "type": kind, "role": role, "emailAddress": address,
                              "notified": notify})
    return 200, {"kind": "drive#permission", "id": permission_id, "type": kind, "role": role}


# ---- Drive v2 and the downloads ----

def about_get(drive):
    return 200, {"kind": "drive#about", "rootFolderId": drive.root_id}


def children_list(drive, folder_id, query):
    folder_id = drive.parent_id(folder_id)
    if not drive.is_folder(folder_id):
        return 404, ("File not found: %s" % folder_id, "notFound")
    size = int((query.get("maxResults") or ["100"])[0] or "100")
    if not 0 <= size:
        return 400, ("Invalid value for maxResults", "invalid")
    size = min(size or 100, LARGEST_PAGE)
    children = [drive_file for drive_file in drive.files if folder_id in drive_file.parents]
    offset = 0
    token = (query.get("pageToken") or [""])[0]
    if token:
        offset = token_offset(drive, "children " + folder_id, token)
        if offset is None:
            return 400, ("Invalid Value", "invalid")
    answer = {"kind": "drive#childList", "items": [
        {"kind": "drive#childReference", "id": child.id,
         "selfLink": "https://www.googleapis.com/drive/v2/files/%s/children/%s" % (folder_id, child.id),
         "childLink": "https://www.googleapis.com/drive/v2/files/%s" % child.id}
        for child in children[offset:offset + size]]}
    if offset + size < len(children):
        answer["nextPageToken"] = page_token(drive, "children " + folder_id, offset + size)
    return 200, answer


def file_v2(drive, file_id):
    drive_file = drive.by_id.get(drive.parent_id(file_id))
    if drive_file is None:
        return 404, ("File not found: %s" % file_id, "notFound")
    return 200, drive_file.v2_resource()


def file_media(drive, file_id):
    """(status, bytes or error)."""
    drive_file = drive.by_id.get(file_id)
    if drive_file is None:
        return 404, ("File not found: %s." % file_id, "notFound")
    if drive_file.mime_type.startswith("application/vnd.google-apps."):
        return 403, ("Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                     "fileNotDownloadable")
    return 200, drive_file.data or b""


def file_export(drive, file_id, query):
    drive_file = drive.by_id.get(file_id)
    if drive_file is None:
        return 404, ("File not found: %s." % file_id, "notFound")
    wanted = (query.get("mimeType") or [""])[0]
    if wanted not in EXPORTS.get(drive_file.mime_type, ()):
        return 400, ("The requested conversion is not supported.", "badRequest")
    return 200, drive_file.data or b""


def permissions_list(drive, file_id):
    drive_file = drive.by_id.get(file_id)
    if drive_file is None:
        return 404, ("File not found: %s." % file_id, "notFound")
    permissions = []
    if drive_file.owner is not None:
        permissions.append({"kind": "drive#permission", "id": "owner", "type": "user", "role": "owner",
                            "emailAddress": drive_file.owner.get("emailAddress", ""),
                            "displayName": drive_file.owner.get("displayName", ""), "deleted": False})
    for number, grant in enumerate(drive_file.grants or []):
        permissions.append({"kind": "drive#permission", "id": "%020d" % (number + 1), "type": "user",
                            "role": grant.get("role", "reader"), "emailAddress": grant.get("emailAddress", ""),
                            "displayName": grant.get("displayName", ""), "deleted": False})
    for grant in drive.permissions:
        if grant["fileId"] == file_id:
            permissions.append({"kind": "drive#permission", "id": "g", "type": grant["type"],
                                "role": grant["role"], "emailAddress": grant["emailAddress"], "deleted": False})
    return 200, {"kind": "drive#permissionList", "permissions": permissions}
