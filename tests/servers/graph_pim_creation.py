"""Contacts and To Do tasks a Graph contact or task writer creates in the
Graph fake (fake_identity.py --seed), kept so that the Graph contact and
task readers read them back (graph_contacts.py and graph_tasks.py serve
them as they serve seeded ones), with the tasks' attachments (Debian's
Python, standard library only):

- POST users/<u>/contacts, users/<u>/contactFolders/<f>/contacts (the
  body already checked against the npm Graph types' contact): the contact
  is stored, its "displayName" made of its given name and surname as
  Exchange makes it; its extended property "String 0x3004" is the marker
  the reader's delete mode reads. A birthday that is no
  "yyyy-mm-ddT00:00:00Z" date gets 400. Answered 201 with the contact.
- GET .../contacts?$filter=givenName eq '<text>' [and surname eq
  '<text>'], surname eq '<text>', or emailAddresses/any(a:a/address eq
  '<text>') (the writer's look-ups): the matching stored contacts.
- POST users/<u>/todo/lists/<l>/tasks (checked against todoTask): the task
  is stored; a status To Do does not know, or a dateTimeTimeZone whose
  timeZone is not "UTC" or whose dateTime is no date and time, gets 400.
  Answered 201 with the task.
- GET .../tasks?$filter=title eq '<text>': the matching stored tasks.
- POST .../tasks/<t>/attachments: a taskFileAttachment (checked against
  the npm types' attachmentBase; Base64 below 3 MiB, else 413);
  .../attachments/createUploadSession: {"attachmentInfo"} checked against
  attachmentInfo, 201 with an uploadSession whose segments go to the
  event attachments' upload URL of graph_event_creation.py (the same PUT
  checks), the finished file added to the task.

The configuration's "created_folder" (when set) receives each created
contact as "contact-<n>.json" ({"id", "folder", "contact": the body}) and
each task as "task-<n>.json" ({"id", "list", "task": the body,
"attachments": [{"name", "size", "file"}]}, rewritten as attachments
arrive) with each attachment's bytes as "task-<n>-<k>.bin".
"create_answers" ([{"subject": text, "drop": true | "delay": seconds,
"times": 1}], as graph_message_creation.py reads it) changes the answer to
the create of a contact whose display name, or a task whose title, holds
the text, after it is stored."""
import base64
import datetime
import json
import os
import re

import graph_body_check
import graph_mailbox
import graph_message_creation

STAMP = "2024-02-01T08:00:00Z"
TASK_STATUSES = ("notStarted", "inProgress", "completed", "waitingOnOthers", "deferred")
CONTACT_MEMBERS = ("givenName", "surname", "middleName", "birthday", "jobTitle", "companyName", "department",
                   "manager", "assistantName", "businessHomePage", "spouseName", "mobilePhone", "personalNotes",
                   "homeAddress", "businessAddress")
ADDRESS_FILTER = re.compile(r"^emailAddresses/any\(a:a/address eq '((?:[^']|'')*)'\)$")
BIRTHDAY = re.compile(r"^\d{4}-\d\d-\d\dT00:00:00Z$")


class Refused(Exception):
    pass


def error(status, code, message):
    return status, {"error": {"code": code, "message": message}}, None


def held(mailbox, value, name, type_text):
    """The create's answer, or the configuration's dropped or delayed one."""
    for entry in mailbox.config.get("create_answers", []):
        if entry.get("subject", "\0") in name and int(entry.get("times", 1)) > 0:
            entry["times"] = int(entry.get("times", 1)) - 1
            return 201, graph_message_creation.HeldAnswer(value, bool(entry.get("drop")),
                                                          float(entry.get("delay", 0))), None
    return 201, value, type_text


def page_of(request, values, type_text):
    plain = graph_mailbox.Request(request.method, request.raw_path, request.query, request.base_url, request.body)
    plain.options = {name: value for name, value in request.options.items() if name != "select"}
    return plain.page([graph_mailbox.selected(value, request.options.get("select")) for value in values], type_text)


# ---- contacts ----

class CreatedContact:
    """A contact the client created; graph_contacts.py serves it."""

    def __init__(self, resource, body, number, folder_id):
        self.resource = resource
        self.body = body
        self.number = number
        self.folder_id = folder_id
        self.deleted = False
        self.side = {}
        marker = graph_message_creation.property_value(body, "String 0x3004")
        if marker is not None:
            self.side["marker"] = marker
        birthday = body.get("birthday")
        if birthday is not None and not BIRTHDAY.match(str(birthday)):
            raise Refused("birthday %r is no date" % birthday)
        if birthday is not None:
            try:
                datetime.datetime.strptime(str(birthday), "%Y-%m-%dT%H:%M:%SZ")
            except ValueError:
                raise Refused("birthday %r is no date" % birthday)

    def display_name(self):
        return " ".join(str(self.body.get(name)) for name in ("givenName", "surname") if self.body.get(name))

    def value(self):
        value = {"id": self.resource.id, "createdDateTime": STAMP, "lastModifiedDateTime": STAMP,
                 "displayName": self.display_name(), "parentFolderId": self.folder_id,
                 "homePhones": list(self.body.get("homePhones") or []),
                 "businessPhones": list(self.body.get("businessPhones") or []),
                 "emailAddresses": [dict(entry) for entry in self.body.get("emailAddresses") or []]}
        for name in CONTACT_MEMBERS:
            if name in self.body:
                value[name] = self.body[name]
        if self.body.get("businessHomePage"):
            # beta's contact gives the business home page as a work website
            # (graph_contacts.contact_answer keeps it for beta only)
            value["websites"] = [{"type": "work", "address": self.body["businessHomePage"], "displayName": ""}]
        return value

    def save(self, mailbox):
        folder = graph_message_creation.created_folder(mailbox)
        if folder:
            with open(os.path.join(folder, "contact-%d.json" % self.number), "w", encoding="utf-8") as out:
                json.dump({"id": self.resource.id, "folder": self.folder_id, "contact": self.body}, out)


def create_contact(mailbox, request, folder):
    body = request.body or {}
    mailbox.created_contacts = getattr(mailbox, "created_contacts", 0) + 1
    resource = graph_mailbox.Resource(mailbox, "contacts-item", None, "")
    try:
        contact = CreatedContact(resource, body, mailbox.created_contacts, folder.id)
    except Refused as refused:
        return error(400, "ErrorInvalidRequest", str(refused))
    resource.name = contact.display_name()
    resource.contact = contact
    folder.items.append(resource)
    contact.save(mailbox)
    value = contact.value()
    value.pop("websites", None)  # v1.0's contact has none
    return held(mailbox, value, contact.display_name(), "graph:contact")


def look_up_contacts(mailbox, request, folder):
    text = request.options.get("filter", "")
    match = ADDRESS_FILTER.match(text)
    if match:
        wanted = match.group(1).replace("''", "'").lower()
        test = lambda value: any(str(entry.get("address", "")).lower() == wanted  # noqa: E731
                                 for entry in value.get("emailAddresses") or [])
    else:
        test = graph_mailbox.filter_test(text)
    if test is None:
        return 400, graph_mailbox.bad_request("Invalid $filter: " + text), None
    values = []
    for item in folder.items:
        contact = getattr(item, "contact", None)
        if contact is not None and not contact.deleted:
            value = contact.value()
            if test(value):
                values.append(value)
    return page_of(request, values, "Collection(contact)")


# ---- tasks ----

def task_time(value, member):
    """A dateTimeTimeZone of the body in Graph's answer form."""
    if not isinstance(value, dict) or str(value.get("timeZone", "")).upper() != "UTC":
        raise Refused("%s.timeZone: the fake takes UTC only" % member)
    text = str(value.get("dateTime", ""))
    try:
        moment = datetime.datetime.strptime(text.split(".")[0], "%Y-%m-%dT%H:%M:%S")
    except ValueError:
        raise Refused("%s.dateTime %r is not a date and time" % (member, text))
    return {"dateTime": moment.strftime("%Y-%m-%dT%H:%M:%S.0000000"), "timeZone": "UTC"}


class CreatedTask:
    """A task the client created; graph_tasks.py serves it."""

    def __init__(self, resource, body, number, list_id):
        self.resource = resource
        self.body = body
        self.number = number
        self.list_id = list_id
        self.deleted = False
        self.side = {}
        self.stored = []  # the attachments: {"name", "content" (Base64), "content_type"}
        self.files = []
        status = body.get("status", "notStarted")
        if status not in TASK_STATUSES:
            raise Refused("status %r is not a taskStatus" % status)
        self.times = {}
        for member in ("startDateTime", "dueDateTime", "completedDateTime", "reminderDateTime"):
            if body.get(member) is not None:
                self.times[member] = task_time(body[member], member)

    def value(self):
        body = self.body
        value = {"id": self.resource.id, "createdDateTime": STAMP, "lastModifiedDateTime": STAMP,
                 "bodyLastModifiedDateTime": STAMP, "title": str(body.get("title", "")),
                 "status": body.get("status", "notStarted"), "importance": body.get("importance", "normal"),
                 "isReminderOn": bool(body.get("isReminderOn", False)), "categories": [],
                 "body": body.get("body") or {"contentType": "text", "content": ""},
                 "hasAttachments": bool(self.stored)}
        value.update(self.times)
        return value

    def attachments(self):
        return [dict(entry, id="AAMkTATT%d" % number) for number, entry in enumerate(self.stored, 1)]

    def save(self, mailbox):
        folder = graph_message_creation.created_folder(mailbox)
        if folder:
            with open(os.path.join(folder, "task-%d.json" % self.number), "w", encoding="utf-8") as out:
                json.dump({"id": self.resource.id, "list": self.list_id, "task": self.body,
                           "attachments": self.files}, out)

    def add_attachment(self, mailbox, name, data, content_type=None):
        self.stored.append({"name": name, "content": base64.b64encode(data).decode("ascii"),
                            "content_type": content_type or "application/octet-stream"})
        entry = {"name": name, "size": len(data)}
        folder = graph_message_creation.created_folder(mailbox)
        if folder:
            path = os.path.join(folder, "task-%d-%d.bin" % (self.number, len(self.files) + 1))
            with open(path, "wb") as out:
                out.write(data)
            entry["file"] = path
        self.files.append(entry)
        self.save(mailbox)
        return {"@odata.type": "#microsoft.graph.taskFileAttachment", "id": "AAMkTATT%d" % len(self.stored),
                "name": name, "contentType": content_type or "application/octet-stream", "size": len(data),
                "lastModifiedDateTime": STAMP}


def create_task(mailbox, request, task_list):
    body = request.body or {}
    mailbox.created_tasks = getattr(mailbox, "created_tasks", 0) + 1
    resource = graph_mailbox.Resource(mailbox, "list-item", None, str(body.get("title", "")))
    try:
        task = CreatedTask(resource, body, mailbox.created_tasks, task_list.id)
    except Refused as refused:
        return error(400, "ErrorInvalidRequest", str(refused))
    resource.task = task
    task_list.items.append(resource)
    task.save(mailbox)
    return held(mailbox, task.value(), task.value()["title"], "graph:todoTask")


def look_up_tasks(request, task_list):
    test = graph_mailbox.filter_test(request.options.get("filter", ""))
    if test is None:
        return 400, graph_mailbox.bad_request("Invalid $filter: " + request.options.get("filter", "")), None
    values = [item.task.value() for item in task_list.items
              if getattr(item, "task", None) is not None and not item.task.deleted]
    return page_of(request, [value for value in values if test(value)], "Collection(todoTask)")


def task_session(mailbox, request, task):
    body = request.body or {}
    info = body.get("attachmentInfo")
    problems = ["%s is not a parameter of createUploadSession" % key for key in body if key != "attachmentInfo"]
    if not isinstance(info, dict):
        problems.append("attachmentInfo is missing")
    else:
        problems += graph_body_check.problems("attachmentInfo", info)
        if info.get("attachmentType") != "file":
            problems.append("attachmentInfo.attachmentType must be \"file\"")
    if problems:
        return error(400, "RequestBodyRead", "; ".join(problems))
    key = os.urandom(8).hex()
    sessions = mailbox.__dict__.setdefault("event_attachment_sessions", {})
    # The segments take graph_event_creation.py's PUT: the finished file
    # goes to the session's "event", here the task.
    sessions[key] = {"event": task, "item": info, "data": bytearray(), "total": int(info.get("size", 0))}
    url = "%s/event-attachment-upload/%s?authtoken=%s" % (request.base_url, key, os.urandom(6).hex())
    return 201, {"uploadUrl": url, "expirationDateTime": graph_message_creation.EXPIRES,
                 "nextExpectedRanges": ["0-"]}, "graph:uploadSession"


def task_attachment(mailbox, request, task):
    body = request.body or {}
    try:
        data = base64.b64decode(str(body.get("contentBytes", "")), validate=True)
    except ValueError:
        return error(400, "ErrorInvalidRequest", "contentBytes is not Base64")
    if len(data) >= 3 * 1024 * 1024:
        return error(413, "ErrorRequestEntityTooLarge", "An attachment of this size needs an upload session.")
    return 201, task.add_attachment(mailbox, str(body.get("name", "")), data, body.get("contentType")), \
        "graph:taskFileAttachment"


def serve(mailbox, request, rest):
    """A request of a contact or task writer under users/<u>/; None when it
    is none."""
    names = [segment.lower() for segment in rest]
    folder = None
    if names == ["contacts"]:
        folder = next((entry for entry in mailbox.contact_folders if entry.default), mailbox.contact_folders[0])
    elif len(rest) == 3 and names[0] == "contactfolders" and names[2] == "contacts":
        folder = next((entry for entry in mailbox.contact_folders if entry.id == rest[1]), None)
    if folder is not None:
        if request.method == "POST":
            return create_contact(mailbox, request, folder)
        if request.method == "GET" and "filter" in request.options:
            return look_up_contacts(mailbox, request, folder)
        return None
    if names[:2] != ["todo", "lists"] or len(rest) < 4 or names[3] != "tasks":
        return None
    task_list = next((entry for entry in mailbox.lists if entry.id == rest[2]), None)
    if task_list is None:
        return None
    if len(rest) == 4:
        if request.method == "POST":
            return create_task(mailbox, request, task_list)
        if request.method == "GET" and "filter" in request.options:
            return look_up_tasks(request, task_list)
        return None
    if len(rest) >= 6 and names[5] == "attachments" and request.method == "POST":
        item = next((entry for entry in task_list.items if entry.id == rest[4]), None)
        task = getattr(item, "task", None) if item else None
        if not isinstance(task, CreatedTask) or task.deleted:
            return graph_tasks_not_found()
        if names[6:] == ["createuploadsession"]:
            return task_session(mailbox, request, task)
        if len(rest) == 6:
            return task_attachment(mailbox, request, task)
    return None


def graph_tasks_not_found():
    return 404, {"error": {"code": "ErrorItemNotFound", "message": "The specified object was not found in the "
                           "store."}}, None
