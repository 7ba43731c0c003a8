"""Tasks of the Graph fake's To Do lists (graph_mailbox.py), read from .ics
files with python3-icalendar and answered as Graph v1.0 writes a
todoTask, with their attachments and DELETE.

A file "todo/<list>/<name>.ics" is one task, its first VTODO: SUMMARY
"title"; STATUS (NEEDS-ACTION "notStarted", IN-PROCESS "inProgress",
COMPLETED "completed"; X-STATUS names any of Graph's values, such as
"waitingOnOthers" or "deferred"); DTSTART, DUE and COMPLETED
"startDateTime", "dueDateTime", "completedDateTime" (UTC); PRIORITY (1-4
"high", 6-9 "low"); a VALARM with an absolute TRIGGER "isReminderOn" and
"reminderDateTime"; DESCRIPTION the text body.
A side file "<name>.ics.json" changes what Graph says of it:
    {"set": {member: value}, "omit": [member],
     "get_text": "text",                GET of the task answers this text
     "attachments": [{"name": "a.txt", "content": "<Base64>",
                      "content_type": "text/plain", "refuse": true}]}

Served (within graph_mailbox.serve_user, the mailbox lock held):
    GET    todo/lists/<l>/tasks/<t>                 the task ($select)
    DELETE todo/lists/<l>/tasks/<t>                 204, the task is gone
    GET    todo/lists/<l>/tasks/<t>/attachments     taskFileAttachments
    GET    todo/lists/<l>/tasks/<t>/attachments/<a>/$value"""
import base64
import datetime
import json
import os

import graph_messages

UTC = datetime.timezone.utc
STAMP = "2024-02-01T08:00:00Z"
STATUSES = {"NEEDS-ACTION": "notStarted", "IN-PROCESS": "inProgress", "COMPLETED": "completed"}


def graph_time(moment):
    if not isinstance(moment, datetime.datetime):
        moment = datetime.datetime(moment.year, moment.month, moment.day)
    if moment.tzinfo is not None:
        moment = moment.astimezone(UTC).replace(tzinfo=None)
    return {"dateTime": moment.strftime("%Y-%m-%dT%H:%M:%S.0000000"), "timeZone": "UTC"}


class Task:
    def __init__(self, resource, path):
        from icalendar import Calendar  # python3-icalendar, only where tasks are seeded
        with open(path, "rb") as source:
            calendar = Calendar.from_ical(source.read())
        todos = calendar.walk("VTODO")
        if not todos:
            raise ValueError("no VTODO in %s" % path)
        self.vtodo = todos[0]
        self.resource = resource
        self.side = {}
        if os.path.isfile(path + ".json"):
            with open(path + ".json", encoding="utf-8") as side:
                self.side = json.load(side)
        self.deleted = False

    def text(self, name):
        value = self.vtodo.get(name)
        return str(value) if value is not None else ""

    def value(self):
        vtodo = self.vtodo
        priority = int(vtodo.get("priority", 0) or 0)
        status = self.text("x-status") or STATUSES.get(self.text("status").upper(), "notStarted")
        value = {"id": self.resource.id, "createdDateTime": STAMP, "lastModifiedDateTime": STAMP,
                 "bodyLastModifiedDateTime": STAMP, "title": self.text("summary"), "status": status,
                 "importance": "high" if 1 <= priority <= 4 else "low" if priority >= 6 else "normal",
                 "isReminderOn": False, "categories": [],
                 "body": {"contentType": "text", "content": self.text("description")},
                 "hasAttachments": bool(self.side.get("attachments"))}
        for member, name in (("startDateTime", "dtstart"), ("dueDateTime", "due"),
                             ("completedDateTime", "completed")):
            if vtodo.get(name) is not None:
                value[member] = graph_time(vtodo.get(name).dt)
        for alarm in vtodo.walk("VALARM"):
            trigger = alarm.get("trigger")
            if trigger is not None and isinstance(trigger.dt, datetime.datetime):
                value["isReminderOn"] = True
                value["reminderDateTime"] = graph_time(trigger.dt)
        value.update(self.side.get("set", {}))
        for name in self.side.get("omit", []):
            value.pop(name, None)
        return value

    def attachments(self):
        return [dict(entry, id="AAMkTATT%d" % number) for number, entry in
                enumerate(self.side.get("attachments", []), 1)]


def seed(resource, path):
    """Makes the list item `resource` of the seed file `path` a task when
    it is an .ics file with a VTODO; any other file stays an item listed by
    name."""
    if not path.lower().endswith(".ics"):
        return
    try:
        resource.task = Task(resource, path)
    except (ValueError, AttributeError, IndexError):
        pass


def not_found():
    return 404, {"error": {"code": "ErrorItemNotFound", "message": "The specified object was not found in the store."}}, None


def serve(mailbox, request, rest):
    """A task request under users/<u>/; None when it is none."""
    names = [segment.lower() for segment in rest]
    if names[:2] != ["todo", "lists"] or len(rest) < 5 or names[3] != "tasks" or request.method not in (
            "GET", "DELETE"):
        return None
    task_list = next((entry for entry in mailbox.lists if entry.id == rest[2]), None)
    item = next((entry for entry in task_list.items if entry.id == rest[4]), None) if task_list else None
    task = getattr(item, "task", None) if item else None
    if task is None or task.deleted:
        return not_found()
    what = names[5:]
    if what == [] and request.method == "GET":
        if "get_text" in task.side:
            return 200, graph_messages.RawBody(task.side["get_text"].encode("utf-8"), "application/json"), None
        value = task.value()
        wanted = {name.strip().lower() for name in request.options.get("select", "").split(",") if name.strip()}
        if wanted:
            value = {key: item for key, item in value.items() if key.lower() in wanted or key == "id"}
        return 200, value, "graph:todoTask"
    if what == [] and request.method == "DELETE":
        task.deleted = True
        task_list.items.remove(item)
        return 204, graph_messages.RawBody(b"", "text/plain"), None
    if what[:1] == ["attachments"] and request.method == "GET":
        found = task.attachments()
        if len(what) == 1:
            values = [{"@odata.type": "#microsoft.graph.taskFileAttachment", "id": entry["id"],
                       "name": entry["name"], "contentType": entry.get("content_type", "application/octet-stream"),
                       "size": len(base64.b64decode(entry.get("content", ""))), "lastModifiedDateTime": STAMP}
                      for entry in found]
            wanted = {name.strip().lower() for name in request.options.get("select", "").split(",") if name.strip()}
            if wanted:
                values = [{key: item for key, item in value.items() if key.lower() in wanted or key in (
                    "id", "@odata.type")} for value in values]
            plain = type(request).__new__(type(request))
            plain.__dict__.update(request.__dict__)
            plain.options = {name: value for name, value in request.options.items() if name != "select"}
            return plain.page(values, "Collection(taskFileAttachment)")
        entry = next((entry for entry in found if entry["id"] == rest[6]), None)
        if entry is None or what[2:] != ["$value"]:
            return not_found()
        if entry.get("refuse"):
            return 500, {"error": {"code": "ErrorInternalServerError",
                                   "message": "An internal server error occurred."}}, None
        return 200, graph_messages.RawBody(base64.b64decode(entry.get("content", "")),
                                           entry.get("content_type", "application/octet-stream")), None
    return None
