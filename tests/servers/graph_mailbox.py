"""The mailbox and drives that the Graph fake (fake_identity.py --seed
FOLDER) serves to its mailbox user (Debian's Python, standard library only).

The seed folder:
    mail/<folder>/.../*.eml   mail folders, their messages (name order) and
                              child folders; Inbox, Drafts, Sent Items and
                              Deleted Items always exist
    contacts/<folder>/*       contact folders, one contact a file (a .vcf file
                              and its side file: graph_contacts.py); "Contacts"
                              (wellKnownName "contacts") always exists
    calendars/<name>/*        calendars, one event a file (an .ics file and
                              its side file: graph_events.py); "Calendar"
                              always exists
    todo/<name>/*             To Do lists, one task a file (an .ics file and
                              its side file: graph_tasks.py); "Tasks" (the
                              default list) always exists
    drive/...                 the user's OneDrive: folders and files
    sites/<library>/...       the SharePoint site's document libraries
Every part may be missing. Ids are made up, stable for one run; the
configuration's "ids" ({"mail/Inbox/Sub": "id", "drive/Docs": "id", ...},
paths relative to the seed folder) gives a resource an id of its own, and
"overrides" ({path: {"omit": [members], "set": {member: value}}}) changes
what the answers say of it.

Served (GET, paged with "@odata.nextLink"; $top, $skip, $select, $count,
$search and $filter as Graph reads them, with or without the "$"):
    users/<u>/mailFolders[/<id or well-known name>[/childFolders|/messages]]
    users/<u>/mailFolders/inbox/messageRules (graph_message_rules.py)
    users/<u>/contactFolders[/<id>/contacts], users/<u>/calendars[/<id>/events]
    users/<u>/todo/lists[/<id>/tasks]
    users/<u>/drive/root/children, users/<u>/drive/items/<id>/children,
    users/<u>/drive/sharedWithMe (the configuration's "shared" driveItems),
    users/<u>/drives (the OneDrive); me/... as users/<the token's user>/...
    sites/<site host>/drives[/<id>/root/children|/<id>/items/<id>/children]
Taken (POST, after the body check): a message into a mail folder (Drafts by
default), an event into a calendar, a contact into a contact folder, a
mail folder (under the top folder, named by its id too), a drive folder
(with "@microsoft.graph.conflictBehavior" "rename" a name in use gets
" 1", " 2", ...), a calendar and a contact folder
(graph_folder_creation.py); messages a mail writer creates, with their
attachments, and group conversation posts (graph_message_creation.py);
events a calendar writer creates, their occurrences' changes and
attachments, group calendar events and id translations
(graph_event_creation.py); contacts and To Do tasks a contact or task
writer creates, with the tasks' attachments (graph_pim_creation.py).

Each answer names its Graph type, so the fake checks it against Graph's
published metadata (schema_check.py) before it is sent."""
import base64
import email
import email.policy
import email.utils
import os
import re
import threading
import urllib.parse

import graph_contacts
import graph_drive_files
import graph_event_creation
import graph_events
import graph_folder_creation
import graph_pim_creation
import graph_message_creation
import graph_message_rules
import graph_messages
import graph_tasks

# Times that never depend on the day a test runs.
RECEIVED = "2024-03-01T09:30:00Z"
CREATED = "2024-02-01T08:00:00Z"

MAIL_WELL_KNOWN = (("Inbox", "inbox"), ("Drafts", "drafts"), ("Sent Items", "sentitems"),
                   ("Deleted Items", "deleteditems"))
DEFAULT_TOP = 10
MOST_TOP = 1000


class Resource:
    """A folder, item, list or drive item: its seed path (for the
    configuration's ids and overrides), its id and name."""

    def __init__(self, mailbox, kind, seed_path, name):
        self.id = mailbox.make_id(kind, seed_path)
        self.seed_path = seed_path
        self.name = name
        self.children = []
        self.items = []


class Message:
    def __init__(self, mailbox, folder, seed_path, mime):
        self.id = mailbox.make_id("msg", seed_path)
        self.seed_path = seed_path
        self.source = None  # the seed file (graph_messages.py serves it)
        self.folder = folder
        folder.items.append(self)
        if mime is None:  # a message the client created: its members come from the body
            self.subject = self.message_id = ""
            self.received = RECEIVED
            return
        parsed = email.message_from_bytes(mime, policy=email.policy.default)
        self.subject = str(parsed.get("Subject", "") or "")
        self.message_id = str(parsed.get("Message-ID", "") or "")
        self.received = RECEIVED
        try:
            when = email.utils.parsedate_to_datetime(str(parsed.get("Date", "")))
            if when.tzinfo is not None:
                when = when.astimezone(email.utils.datetime.timezone.utc)
            self.received = when.strftime("%Y-%m-%dT%H:%M:%SZ")
        except (TypeError, ValueError, IndexError):
            pass


class Mailbox:
    def __init__(self, seed, config):
        self.config = config
        self.lock = threading.Lock()
        self.serial = 0
        self.ids = config.get("ids", {})
        self.overrides = config.get("overrides", {})
        self.root = Resource(self, "folder", "mail", "Top of Information Store")
        self.root.parent = None
        self.root.well_known = "msgfolderroot"
        self.contact_folders = []
        self.calendars = []
        self.lists = []
        self.drive = None
        self.libraries = []
        self._seed(seed)

    # ---- ids and seeding ----

    def make_id(self, kind, seed_path):
        if seed_path in self.ids:
            return self.ids[seed_path]
        self.serial += 1
        # Graph's ids are URL-safe Base64 texts; these carry the kind and a number.
        return "AAMk" + base64.urlsafe_b64encode(("qp-fake-%s-%06d" % (kind, self.serial)).encode("ascii")).decode(
            "ascii")

    def _names(self, folder):
        return sorted(os.listdir(folder)) if folder and os.path.isdir(folder) else []

    def _seed(self, seed):
        mail = os.path.join(seed, "mail") if seed else ""
        present = {name.lower(): name for name in self._names(mail) if os.path.isdir(os.path.join(mail, name))}
        for name, well_known in MAIL_WELL_KNOWN:
            folder = self._mail_folder(self.root, present.pop(name.lower(), name), mail)
            folder.well_known = well_known
        for name in sorted(present.values()):
            self._mail_folder(self.root, name, mail)
        for kind, top, default, store in (("contacts", "contacts", "Contacts", self.contact_folders),
                                          ("calendar", "calendars", "Calendar", self.calendars),
                                          ("list", "todo", "Tasks", self.lists)):
            folder = os.path.join(seed, top) if seed else ""
            names = [name for name in self._names(folder) if os.path.isdir(os.path.join(folder, name))]
            if default not in names:
                names.insert(0, default)
            for name in names:
                entry = Resource(self, kind, top + "/" + name, name)
                entry.default = name == default
                path = os.path.join(folder, name)
                for item in self._names(path):
                    if os.path.isfile(os.path.join(path, item)) and not item.endswith((".ics.json", ".vcf.json")):
                        entry.items.append(Resource(self, kind + "-item", "%s/%s/%s" % (top, name, item),
                                                    os.path.splitext(item)[0]))
                        if kind == "calendar":
                            graph_events.seed(entry.items[-1], os.path.join(path, item))
                        elif kind == "contacts":
                            graph_contacts.seed(entry.items[-1], os.path.join(path, item))
                        elif kind == "list":
                            graph_tasks.seed(entry.items[-1], os.path.join(path, item))
                store.append(entry)
        self.drive = self._drive(os.path.join(seed, "drive") if seed else "", "drive", "OneDrive", "business")
        sites = os.path.join(seed, "sites") if seed else ""
        for name in self._names(sites):
            if os.path.isdir(os.path.join(sites, name)):
                self.libraries.append(self._drive(os.path.join(sites, name), "sites/" + name, name,
                                                  "documentLibrary"))

    def _mail_folder(self, parent, name, mail_root):
        seed_path = parent.seed_path + "/" + name
        folder = Resource(self, "folder", seed_path, name)
        folder.parent = parent
        folder.well_known = None
        parent.children.append(folder)
        path = os.path.join(mail_root, *seed_path.split("/")[1:]) if mail_root else ""
        for entry in self._names(path):
            full = os.path.join(path, entry)
            if os.path.isdir(full):
                self._mail_folder(folder, entry, mail_root)
            elif entry.lower().endswith(".eml"):
                with open(full, "rb") as source:
                    Message(self, folder, seed_path + "/" + entry, source.read()).source = full
        return folder

    def _drive(self, path, seed_path, name, drive_type):
        drive = Resource(self, "drive", seed_path, name)
        drive.drive_type = drive_type
        drive.root = self._drive_item(drive, None, path, seed_path, "root", True)
        return drive

    def _drive_item(self, drive, parent, path, seed_path, name, is_folder):
        item = Resource(self, "item", seed_path + "#item" if parent is None else seed_path, name)
        item.drive = drive
        item.parent = parent
        item.is_folder = is_folder
        item.size = os.path.getsize(path) if not is_folder and os.path.isfile(path) else 0
        item.source = path if not is_folder and os.path.isfile(path) else None  # graph_drive_files.py
        if parent is not None:
            parent.children.append(item)
        if is_folder:
            for entry in self._names(path):
                full = os.path.join(path, entry)
                self._drive_item(drive, item, full, seed_path + "/" + entry, entry, os.path.isdir(full))
        return item

    # ---- look-ups ----

    def mail_folders(self, under=None):
        under = under or self.root
        for child in under.children:
            yield child
            yield from self.mail_folders(child)

    def mail_folder(self, key):
        if key.lower() == "msgfolderroot" or key == self.root.id:
            return self.root
        for folder in self.mail_folders():
            if folder.id == key or (folder.well_known and folder.well_known == key.lower()):
                return folder
        return None

    def drive_items(self, item):
        yield item
        for child in item.children:
            yield from self.drive_items(child)

    def drive_item(self, drive, key):
        return next((item for item in self.drive_items(drive.root) if item.id == key), None)

    # ---- representations ----

    def shaped(self, resource, value):
        change = self.overrides.get(resource.seed_path, {})
        for name in change.get("omit", []):
            value.pop(name, None)
        value.update(change.get("set", {}))
        return value

    def mail_folder_value(self, folder):
        return self.shaped(folder, {
            "id": folder.id, "displayName": folder.name,
            "parentFolderId": folder.parent.id if folder.parent else "",
            "childFolderCount": len(folder.children), "unreadItemCount": 0,
            "totalItemCount": len(folder.items), "isHidden": False})

    def message_value(self, message):
        return self.shaped(message, {
            "id": message.id, "subject": message.subject, "receivedDateTime": message.received,
            "parentFolderId": message.folder.id, "internetMessageId": message.message_id, "isRead": False})

    def contact_folder_value(self, folder):
        value = {"id": folder.id, "displayName": folder.name,
                 "parentFolderId": getattr(folder, "parent_id", self.root.id)}
        if folder.default:
            value["wellKnownName"] = "contacts"
        return self.shaped(folder, value)

    def calendar_value(self, calendar):
        return self.shaped(calendar, {
            "id": calendar.id, "name": calendar.name, "canEdit": True, "canShare": calendar.default,
            "isDefaultCalendar": calendar.default, "owner": {"name": "", "address": self.config.get("owner", "")}})

    def list_value(self, task_list):
        return self.shaped(task_list, {
            "id": task_list.id, "displayName": task_list.name, "isOwner": True, "isShared": False,
            "wellknownListName": "defaultList" if task_list.default else "none"})

    def item_value(self, kind, item):
        value = {"id": item.id}
        if kind == "event":
            value["subject"] = item.name
        elif kind == "contact":
            value["displayName"] = item.name
        else:
            value["title"] = item.name
            value["status"] = "notStarted"
        return self.shaped(item, value)

    def drive_value(self, drive):
        return self.shaped(drive, {"id": drive.id, "name": drive.name, "driveType": drive.drive_type,
                                   "createdDateTime": CREATED})

    def drive_item_value(self, item):
        value = {"id": item.id, "name": item.name, "createdDateTime": CREATED, "lastModifiedDateTime": CREATED,
                 "size": item.size, "parentReference": {"driveId": item.drive.id, "driveType": item.drive.drive_type}}
        if item.parent is not None:
            value["parentReference"]["id"] = item.parent.id
        if item.is_folder:
            value["folder"] = {"childCount": len(item.children)}
        else:
            value["file"] = {"mimeType": "application/octet-stream"}
            if item.drive.drive_type == "documentLibrary" and getattr(self, "download_base", None):
                value["@microsoft.graph.downloadUrl"] = graph_drive_files.download_url(self.download_base, item)
        return self.shaped(item, value)


# ---- queries ----

def options(query):
    """The query's options by name without a leading "$" (Graph takes both)."""
    found = {}
    for name, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
        found.setdefault(name[1:] if name.startswith("$") else name, value)
    return found


SEARCH_RECEIVED = re.compile(r'^"?received:(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\.(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"?$')


def search_filter(text):
    """A message test for a $search text: the KQL received range (its two
    ends included) or words the subject holds; None when the text is not a
    quoted KQL text Graph would take."""
    if not (len(text) >= 2 and text[0] == '"' and text[-1] == '"'):
        return None
    match = SEARCH_RECEIVED.match(text)
    if match:
        low, high = match.group(1) + "Z", match.group(2) + "Z"
        return lambda value: low <= value.get("receivedDateTime", "") <= high
    words = text[1:-1].lower().split()
    return lambda value: all(word in value.get("subject", "").lower() for word in words)


FILTER_TERM = re.compile(r"\s*(\w+)\s+(eq|ne|ge|gt|le|lt)\s+('(?:[^']|'')*'|[\w:.+-]+)\s*")


def filter_test(text):
    """A test for a $filter of comparisons joined by "and"; None when it is
    not one."""
    terms = []
    for part in re.split(r"\s+and\s+", text.strip()):
        match = FILTER_TERM.fullmatch(part)
        if not match:
            return None
        name, operator, literal = match.groups()
        if literal.startswith("'"):
            literal = literal[1:-1].replace("''", "'")
        elif literal in ("true", "false"):
            literal = literal == "true"
        terms.append((name, operator, literal))

    def compare(value):
        for name, operator, literal in terms:
            have = value.get(name)
            if have is None:
                return False
            if isinstance(literal, str) and not isinstance(have, str):
                have = str(have)
            outcome = {"eq": have == literal, "ne": have != literal}.get(operator)
            if outcome is None:
                try:
                    outcome = {"ge": have >= literal, "gt": have > literal, "le": have <= literal,
                               "lt": have < literal}[operator]
                except TypeError:
                    return False
            if not outcome:
                return False
        return True
    return compare


def selected(value, wanted):
    """The value with only the $select members (and its id)."""
    if not wanted:
        return value
    names = {name.strip().lower() for name in wanted.split(",") if name.strip()} | {"id"}
    return {key: item for key, item in value.items() if key.lower() in names}


class Request:
    """What a route needs of a request: method, the path's segments (each
    unescaped on its own, so an escaped "/" in an id stays in its segment),
    the raw path and query, the options and the body."""

    def __init__(self, method, raw_path, query, base_url, body=None):
        self.method = method
        self.raw_path = raw_path
        self.query = query
        self.base_url = base_url
        self.options = options(query)
        self.body = body

    def page(self, values, type_text, skip_name="$skip"):
        """One page of `values` (already shaped) by $top and $skip (or
        $skiptoken): {"value": [...]} with "@odata.count" under $count=true
        and "@odata.nextLink" while more follow."""
        try:
            top = min(max(int(self.options.get("top", DEFAULT_TOP)), 1), MOST_TOP)
            skip = max(int(self.options.get(skip_name.lstrip("$"), 0)), 0)
        except ValueError:
            return 400, bad_request("Invalid $top or $skip value."), None
        answer = {"@odata.context": self.base_url + "/v1.0/$metadata#Collection",
                  "value": [selected(value, self.options.get("select")) for value in values[skip:skip + top]]}
        if self.options.get("count", "").lower() == "true":
            answer["@odata.count"] = len(values)
        if skip + top < len(values):
            pairs = [(name, value) for name, value in urllib.parse.parse_qsl(self.query, keep_blank_values=True)
                     if name.lstrip("$") not in ("skip", "skiptoken")]
            pairs.append((skip_name, str(skip + top)))
            answer["@odata.nextLink"] = "%s%s?%s" % (self.base_url, self.raw_path, urllib.parse.urlencode(
                pairs, quote_via=urllib.parse.quote, safe="$,"))
        if type_text.startswith("beta:"):
            return 200, answer, "graph-beta:" + type_text[len("beta:"):]
        return 200, answer, "graph:" + type_text


def bad_request(message, code="BadRequest"):
    return {"error": {"code": code, "message": message}}


def not_found(what):
    return 404, {"error": {"code": "ErrorItemNotFound", "message": "The specified object was not found in the store"
                           " (%s)." % what}}, None


class Faults:
    """The configuration's "faults": [{"path": regex (searched in the
    unescaped path, with "?" and the raw query when there is one),
    "method": "GET", "after": K (let K matching requests through first),
    "times": N (default 1, 0 for every one), "status": 429, "json" |
    "body", "headers"}]."""

    def __init__(self, faults):
        self.lock = threading.Lock()
        self.entries = [[fault, 0] for fault in faults]

    def next(self, method, path, query):
        target = path + "?" + query if query else path
        with self.lock:
            for entry in self.entries:
                fault = entry[0]
                if fault.get("method", "GET") != method or not re.search(fault.get("path", ""), target):
                    continue
                entry[1] += 1
                seen, after, times = entry[1], int(fault.get("after", 0)), int(fault.get("times", 1))
                if seen > after and (times == 0 or seen <= after + times):
                    return fault
        return None


def lower(segments):
    return [segment.lower() for segment in segments]


def serve_user(mailbox, request, rest):
    """A request under users/<the mailbox user>/: (status, JSON value or
    None, type text or None) or None when no route takes it."""
    names = lower(rest)
    with mailbox.lock:
        created = (graph_event_creation.serve(mailbox, request, rest) or graph_message_creation.serve(mailbox, request, rest)
                   or graph_pim_creation.serve(mailbox, request, rest)
                   or graph_folder_creation.serve(mailbox, request, rest) or graph_messages.serve(mailbox, request, rest)
                   or graph_drive_files.serve(mailbox, request, rest))
        if created:
            return created
        found = graph_contacts.serve(mailbox, request, rest) or graph_tasks.serve(mailbox, request, rest)
        if found:
            return found
        rules = graph_message_rules.serve(mailbox, request, rest)
        if rules:
            return rules
        if names[:1] == ["mailfolders"]:
            return mail_route(mailbox, request, rest[1:])
        if names == ["messages"] and request.method == "POST":
            return create_message(mailbox, request, mailbox.mail_folder("drafts"))
        if names[:1] == ["contactfolders"]:
            return item_folder_route(mailbox, request, rest[1:], mailbox.contact_folders, "contact",
                                     "contactFolder", "contacts", mailbox.contact_folder_value)
        if names == ["contacts"] and request.method == "POST":
            return create_item(mailbox, request, mailbox.contact_folders[0], "contact")
        event = graph_events.serve(mailbox, request, rest)
        if event:
            return event
        if names[:1] == ["calendars"]:
            return item_folder_route(mailbox, request, rest[1:], mailbox.calendars, "event", "calendar", "events",
                                     mailbox.calendar_value)
        if names in (["events"], ["calendar", "events"]) and request.method == "POST":
            return create_item(mailbox, request, mailbox.calendars[0], "event")
        if names[:2] == ["todo", "lists"]:
            return item_folder_route(mailbox, request, rest[2:], mailbox.lists, "todoTask", "todoTaskList", "tasks",
                                     mailbox.list_value)
        if names == ["drives"] and request.method == "GET":
            return request.page([mailbox.drive_value(mailbox.drive)], "Collection(drive)", "$skiptoken")
        if names[:1] == ["drive"]:
            return drive_route(mailbox, request, mailbox.drive, rest[1:], names[1:] == ["sharedwithme"])
    return None


def serve_site(mailbox, request, site, rest):
    """A request under sites/<site host>/."""
    if site.lower() != mailbox.config.get("site", "").lower():
        return 404, {"error": {"code": "itemNotFound", "message": "Requested site could not be found"}}, None
    names = lower(rest)
    with mailbox.lock:
        if names == ["drives"] and request.method == "GET":
            return request.page([mailbox.drive_value(drive) for drive in mailbox.libraries], "Collection(drive)",
                                "$skiptoken")
        if names[:1] == ["drives"] and len(rest) > 1:
            drive = next((drive for drive in mailbox.libraries if drive.id == rest[1]), None)
            if drive is None:
                return 404, {"error": {"code": "itemNotFound", "message": "The drive does not exist."}}, None
            return drive_route(mailbox, request, drive, rest[2:], False)
    return None


def mail_route(mailbox, request, rest):
    if not rest:
        if request.method == "POST":
            return create_mail_folder(mailbox, request, mailbox.root)
        return request.page([mailbox.mail_folder_value(folder) for folder in mailbox.root.children],
                            "Collection(mailFolder)")
    folder = mailbox.mail_folder(rest[0])
    if folder is None:
        return not_found("mail folder")
    what = lower(rest[1:])
    if not what and request.method == "GET":
        return 200, selected(mailbox.mail_folder_value(folder), request.options.get("select")), "graph:mailFolder"
    if what == ["childfolders"]:
        if request.method == "POST":
            return create_mail_folder(mailbox, request, folder)
        return request.page([mailbox.mail_folder_value(child) for child in folder.children],
                            "Collection(mailFolder)")
    if what == ["messages"]:
        if request.method == "POST":
            return create_message(mailbox, request, folder)
        values = [graph_messages.listed_value(mailbox, message, request) for message in folder.items]
        for option, make in (("search", search_filter), ("filter", filter_test)):
            if option in request.options:
                test = make(request.options[option])
                if test is None:
                    return 400, bad_request("Invalid $%s: %s" % (option, request.options[option])), None
                values = [value for value in values if test(value)]
        return request.page(values, "Collection(message)")
    return None


def item_folder_route(mailbox, request, rest, folders, item_type, folder_type, items_name, folder_value):
    if not rest and request.method == "GET":
        type_text = "Collection(%s)" % folder_type
        if folder_type == "contactFolder":
            type_text = "beta:" + type_text  # "wellKnownName" is a member of beta's contactFolder
        return request.page([folder_value(folder) for folder in folders], type_text)
    folder = next((folder for folder in folders if rest and folder.id == rest[0]), None)
    if folder is None:
        return not_found(folder_type)
    if lower(rest[1:]) == [items_name]:
        kind = {"contact": "contact", "event": "event"}.get(item_type, "task")
        if request.method == "POST":
            return create_item(mailbox, request, folder, item_type)
        return request.page([mailbox.item_value(kind, item) for item in folder.items], "Collection(%s)" % item_type)
    return None


def drive_route(mailbox, request, drive, rest, shared):
    names = lower(rest)
    if shared and request.method == "GET":
        return request.page(list(mailbox.config.get("shared", [])), "Collection(driveItem)", "$skiptoken")
    if names[:1] == ["root"]:
        item, what = drive.root, names[1:]
    elif names[:1] == ["items"] and len(rest) > 1:
        item, what = mailbox.drive_item(drive, rest[1]), names[2:]
    else:
        return None
    if item is None:
        return 404, {"error": {"code": "itemNotFound", "message": "The resource could not be found."}}, None
    if what == [] and request.method == "GET":
        return 200, selected(mailbox.drive_item_value(item), request.options.get("select")), "graph:driveItem"
    if what == ["children"]:
        if request.method == "POST":
            return create_drive_folder(mailbox, request, item)
        return request.page([mailbox.drive_item_value(child) for child in item.children],
                            "Collection(driveItem)", "$skiptoken")
    return None


# ---- writes (bodies checked before they come here) ----

def create_message(mailbox, request, folder):
    body = request.body or {}
    message = Message(mailbox, folder, None, None)
    message.subject = str(body.get("subject", ""))
    message.message_id = str(body.get("internetMessageId", ""))
    message.received = str(body.get("receivedDateTime", RECEIVED))
    return 201, mailbox.message_value(message), "graph:message"


def create_item(mailbox, request, folder, item_type):
    body = request.body or {}
    kind = {"contact": "contact", "event": "event"}.get(item_type, "task")
    name = body.get({"contact": "displayName", "event": "subject"}.get(kind, "title"), "")
    item = Resource(mailbox, kind, None, str(name))
    folder.items.append(item)
    return 201, mailbox.item_value(kind, item), "graph:" + item_type


def create_mail_folder(mailbox, request, parent):
    name = str((request.body or {}).get("displayName", ""))
    if any(child.name.lower() == name.lower() for child in parent.children):
        return 409, {"error": {"code": "ErrorFolderExists", "message": "A folder with the specified name already "
                                                                        "exists."}}, None
    folder = Resource(mailbox, "folder", None, name)
    folder.parent = parent
    folder.well_known = None
    parent.children.append(folder)
    return 201, mailbox.mail_folder_value(folder), "graph:mailFolder"


def create_drive_folder(mailbox, request, parent):
    body = request.body or {}
    name = str(body.get("name", ""))
    if "folder" not in body or not name:
        return 400, bad_request("A folder needs a name and a folder facet.", "invalidRequest"), None
    taken = {child.name.lower() for child in parent.children}
    if name.lower() in taken:
        if body.get("@microsoft.graph.conflictBehavior") != "rename":
            return 409, {"error": {"code": "nameAlreadyExists", "message": "Name already exists"}}, None
        number = 1
        while ("%s %d" % (name, number)).lower() in taken:
            number += 1
        name = "%s %d" % (name, number)
    item = Resource(mailbox, "item", None, name)
    item.drive = parent.drive
    item.parent = parent
    item.is_folder = True
    item.size = 0
    parent.children.append(item)
    return 201, mailbox.drive_item_value(item), "graph:driveItem"
