"""The task lists and tasks of each account of the fake Google service
(Debian's Python with python3-icalendar): the Tasks API's tasklists.list
and tasks.list with paging, tasks.insert and tasks.delete.

Seed, per account (optional):

    SEED/<address>/tasks/<list title>.ics   VTODOs read with
                                            python3-icalendar; the lists in
                                            file-name order, the first
                                            one the account's default list

A file name ending in "~<n>" before ".ics" names a list of the same title
as the file without it ("Dup~2.ics" is a second list "Dup"). An account
without a seed has one empty list, "My Tasks". A VTODO becomes a
task as Google keeps one: SUMMARY the title, DESCRIPTION the notes, STATUS
COMPLETED the status "completed" (any other "needsAction"), COMPLETED the
completion time in UTC, DUE the due date (Google keeps its date only, at
00:00 UTC), and "X-GOOGLE-HIDDEN:TRUE" a hidden task (a completed task that
a clear of the list hid), listed only with showHidden.

Paging as the Tasks API pages: 20 lists or tasks a page unless maxResults
says otherwise, 100 at most; a page with nothing on it has no "items"
member. tasks.insert puts the task first in its list (no "previous"
parameter), as Google does; "@default" names the account's default list.

Each function takes the account's TaskLists and the verdict and gives
(status, value): the answer, or (message, reason) for an error.
"""
import base64
import datetime
import hashlib
import os
import re

import icalendar

DEFAULT_PAGE = 20
LARGEST_PAGE = 100
TITLE_LIMIT = 1024
NOTES_LIMIT = 8192
STATUSES = ("needsAction", "completed")
RFC3339 = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$")


class SeedError(Exception):
    pass


def stamp(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def parse_time(text):
    """The UTC datetime of an RFC 3339 date-time text, or None."""
    match = RFC3339.match(text or "")
    if not match:
        return None
    zone = match.group(8)
    offset = datetime.timedelta(0)
    if zone != "Z":
        offset = datetime.timedelta(hours=int(zone[1:3]), minutes=int(zone[4:6]))
        if zone[0] == "-":
            offset = -offset
    try:
        moment = datetime.datetime(*(int(match.group(i)) for i in range(1, 7)),
                                   tzinfo=datetime.timezone(offset))
    except ValueError:
        return None
    return moment.astimezone(datetime.timezone.utc)


class TaskLists:
    def __init__(self, number):
        self.number = number
        self.next_id = 1
        self.lists = []  # [{"id", "title", "updated", "tasks": [Task]}], the default list first

    def new_id(self):
        digest = hashlib.sha1(("%d/%d" % (self.number, self.next_id)).encode()).digest()[:12]
        self.next_id += 1
        return base64.urlsafe_b64encode(digest).decode().rstrip("=")

    def add_list(self, title):
        task_list = {"id": self.new_id(), "title": title, "updated": "2024-01-01T00:00:00.000Z", "tasks": []}
        self.lists.append(task_list)
        return task_list

    def find(self, list_id):
        if list_id == "@default":
            return self.lists[0] if self.lists else None
        for task_list in self.lists:
            if task_list["id"] == list_id:
                return task_list
        return None

    def new_task(self, task_list, fields, first=False):
        task = {"kind": "tasks#task", "id": self.new_id()}
        task.update(fields)
        task["etag"] = '"%s"' % hashlib.sha1(task["id"].encode()).hexdigest()[:16]
        task["updated"] = "2024-01-01T00:00:00.000Z"
        task["selfLink"] = "https://www.googleapis.com/tasks/v1/lists/%s/tasks/%s" % (task_list["id"], task["id"])
        if first:
            task_list["tasks"].insert(0, task)
        else:
            task_list["tasks"].append(task)
        return dict(task, position="%020d" % (0 if first else len(task_list["tasks"]) - 1))

    def list_value(self, task_list):
        return {"kind": "tasks#taskList", "id": task_list["id"], "etag": '"%s"' % task_list["id"][:8],
                "title": task_list["title"], "updated": task_list["updated"],
                "selfLink": "https://www.googleapis.com/tasks/v1/users/@me/lists/" + task_list["id"]}

    def dump(self):
        return {"taskLists": [{"id": t["id"], "title": t["title"], "tasks": list(t["tasks"])} for t in self.lists]}


def todo_fields(todo):
    """The members of the task a VTODO seeds."""
    fields = {"title": str(todo.get("SUMMARY", "")), "status": "needsAction"}
    if todo.get("DESCRIPTION") is not None:
        fields["notes"] = str(todo.get("DESCRIPTION"))
    if str(todo.get("STATUS", "")).upper() == "COMPLETED":
        fields["status"] = "completed"
    if todo.get("COMPLETED") is not None:
        moment = todo.decoded("COMPLETED")
        if moment.tzinfo is None:
            moment = moment.replace(tzinfo=datetime.timezone.utc)
        fields["completed"] = stamp(moment)
    if todo.get("DUE") is not None:
        due = todo.decoded("DUE")
        fields["due"] = "%04d-%02d-%02dT00:00:00.000Z" % (due.year, due.month, due.day)
    if str(todo.get("X-GOOGLE-HIDDEN", "")).upper() == "TRUE":
        fields["hidden"] = True
    return fields


def read_tasks(folder, number):
    lists = TaskLists(number)
    seed = os.path.join(folder, "tasks")
    if os.path.isdir(seed):
        for file_name in sorted(os.listdir(seed)):
            if not file_name.lower().endswith(".ics"):
                continue
            path = os.path.join(seed, file_name)
            with open(path, "rb") as source:
                try:
                    calendar = icalendar.Calendar.from_ical(source.read())
                except ValueError as error:
                    raise SeedError("%s: %s" % (path, error))
            task_list = lists.add_list(re.sub(r"~[0-9]+$", "", file_name[:-4]))
            for todo in calendar.walk("VTODO"):
                lists.new_task(task_list, todo_fields(todo))
    if not lists.lists:
        lists.add_list("My Tasks")
    return lists


def page_token(offset):
    return base64.urlsafe_b64encode(b"\x7a\x5c" + offset.to_bytes(4, "big")).decode().rstrip("=")


def token_offset(token):
    try:
        data = base64.urlsafe_b64decode(token + "=" * (-len(token) % 4))
    except ValueError:
        return None
    if len(data) != 6 or data[:2] != b"\x7a\x5c":
        return None
    return int.from_bytes(data[2:], "big")


def first(query, name, default=""):
    return (query.get(name) or [default])[0]


def page(query, values, kind, present=lambda value: value):
    """One page of `values`, each as `present` gives it: (status, answer)."""
    size = DEFAULT_PAGE
    given = first(query, "maxResults")
    if given:
        size = int(given)
        if size < 0:
            return 400, ("Invalid value for maxResults: " + given, "invalid")
        size = min(size or DEFAULT_PAGE, LARGEST_PAGE)
    offset = 0
    token = first(query, "pageToken")
    if token:
        offset = token_offset(token)
        if offset is None or offset > len(values):
            return 400, ("Invalid page token.", "invalid")
    answer = {"kind": kind, "etag": '"p%d"' % offset}
    if values[offset:offset + size]:
        answer["items"] = [present(value) for value in values[offset:offset + size]]
    if offset + size < len(values):
        answer["nextPageToken"] = page_token(offset + size)
    return 200, answer


def tasklists_list(lists, verdict):
    return page(verdict.query, [lists.list_value(t) for t in lists.lists], "tasks#taskLists")


def tasks_list(lists, verdict):
    task_list = lists.find(verdict.path_values.get("tasklist", ""))
    if task_list is None:
        return 404, ("Task list not found.", "notFound")
    query = verdict.query
    hidden = first(query, "showHidden", "false").lower() == "true"
    completed = first(query, "showCompleted", "true").lower() == "true"
    shown = [(place, t) for place, t in enumerate(task_list["tasks"])
             if (hidden or not t.get("hidden")) and (completed or t.get("status") != "completed")]
    # A task's position is its place in the list, given as it is listed.
    return page(query, shown, "tasks#tasks", lambda shown_task: dict(shown_task[1], position="%020d" % shown_task[0]))


def tasks_insert(lists, verdict):
    task_list = lists.find(verdict.path_values.get("tasklist", ""))
    if task_list is None:
        return 404, ("Task list not found.", "notFound")
    body = verdict.body
    if not isinstance(body, dict):
        return 400, ("A Task body is required.", "invalid")
    fields = {"title": body.get("title", ""), "status": body.get("status") or "needsAction"}
    if len(fields["title"]) > TITLE_LIMIT:
        return 400, ("Invalid value for: title is longer than %d characters" % TITLE_LIMIT, "invalid")
    if fields["status"] not in STATUSES:
        return 400, ("Invalid value for: status must be needsAction or completed", "invalid")
    if body.get("notes") is not None:
        if len(body["notes"]) > NOTES_LIMIT:
            return 400, ("Invalid value for: notes are longer than %d characters" % NOTES_LIMIT, "invalid")
        fields["notes"] = body["notes"]
    if body.get("due") is not None:
        if parse_time(body["due"]) is None:
            return 400, ("Invalid value for: due is not an RFC 3339 timestamp", "invalid")
        # Google keeps the date as written and drops the time.
        fields["due"] = body["due"][:10] + "T00:00:00.000Z"
    if fields["status"] == "completed":
        if body.get("completed") is not None:
            moment = parse_time(body["completed"])
            if moment is None:
                return 400, ("Invalid value for: completed is not an RFC 3339 timestamp", "invalid")
            fields["completed"] = stamp(moment)
        else:
            fields["completed"] = stamp(datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc))
    return 200, lists.new_task(task_list, fields, first=True)


def tasks_delete(lists, verdict):
    task_list = lists.find(verdict.path_values.get("tasklist", ""))
    if task_list is None:
        return 404, ("Task list not found.", "notFound")
    wanted = verdict.path_values.get("task", "")
    for index, task in enumerate(task_list["tasks"]):
        if task["id"] == wanted:
            del task_list["tasks"][index]
            return 204, None
    return 404, ("Task not found.", "notFound")


ROUTES = {
    "tasks.tasklists.list": tasklists_list,
    "tasks.tasks.list": tasks_list,
    "tasks.tasks.insert": tasks_insert,
    "tasks.tasks.delete": tasks_delete,
}
