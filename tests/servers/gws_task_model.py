"""The fake GroupWise server's tasks (groupwise_ws.py): the VTODOs of
tasks/*.ics seeds, read with python3-icalendar, and the Task element a
getItemRequest answers, in the order of the published schema (Item,
ContainerItem, BoxEntry, Mail, CalendarItem, Task).

Each VTODO becomes one task of the Checklist folder: SUMMARY (subject),
ORGANIZER (distribution/from), DESCRIPTION (the message part,
text/plain), PRIORITY (options/priority: 1-4 High, 5 Standard, 6-9 Low),
UID (iCalId), DTSTART (startDate), DUE (dueDate), CREATED or DTSTAMP
(created, and assignedDate as its day), STATUS:COMPLETED or COMPLETED
(completed 1). A file that icalendar cannot read, or that holds no VTODO,
gives no task.
"""
import base64
import datetime
from xml.sax.saxutils import escape

import icalendar  # python3-icalendar

import gws_schema

UTC = datetime.timezone.utc
DEFAULT_CREATED = "2020-01-01T00:00:00Z"


class Task:
    def __init__(self):
        self.id = None
        self.container = None
        self.subject = ""
        self.organizer = None   # (name, address)
        self.description = None
        self.priority = None
        self.uid = ""
        self.start = None       # a date
        self.due = None
        self.created = DEFAULT_CREATED
        self.completed = False


def day_of(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(UTC)
        return value.date()
    return value if isinstance(value, datetime.date) else None


def priority_of(number):
    try:
        number = int(number)
    except (TypeError, ValueError):
        return None
    if 1 <= number <= 4:
        return "High"
    if number == 5:
        return "Standard"
    if 6 <= number <= 9:
        return "Low"
    return None


def task_of(todo):
    task = Task()
    task.subject = str(todo.get("SUMMARY", ""))
    organizer = todo.get("ORGANIZER")
    if organizer is not None:
        address = str(organizer)
        address = address[7:] if address.lower().startswith("mailto:") else address
        task.organizer = (str(organizer.params.get("CN", "")), address)
    if todo.get("DESCRIPTION") is not None:
        task.description = str(todo.get("DESCRIPTION"))
    task.priority = priority_of(todo.get("PRIORITY"))
    task.uid = str(todo.get("UID", ""))
    for name, attribute in (("DTSTART", "start"), ("DUE", "due")):
        if todo.get(name) is not None:
            setattr(task, attribute, day_of(todo.decoded(name)))
    for name in ("CREATED", "DTSTAMP"):
        if todo.get(name) is not None:
            created = todo.decoded(name)
            if isinstance(created, datetime.datetime):
                if created.tzinfo is None:
                    created = created.replace(tzinfo=UTC)
                task.created = created.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%SZ")
                break
    task.completed = str(todo.get("STATUS", "")).upper() == "COMPLETED" or todo.get("COMPLETED") is not None
    return task


def read_ics(path):
    """The tasks of an .ics file, or [] when icalendar cannot read it."""
    try:
        with open(path, "rb") as source:
            calendar = icalendar.Calendar.from_ical(source.read())
    except (ValueError, OSError):
        return []
    return [task_of(todo) for todo in calendar.walk("VTODO")]


def element(name, value):
    return "<gwt:%s>%s</gwt:%s>" % (name, escape(str(value)), name)


def task_xml(t):
    """The <gwm:item> of a Task."""
    xml = [element("id", t.id), element("container", t.container), element("created", t.created),
           element("delivered", t.created), element("subject", t.subject)]
    if t.organizer:
        xml.append("<gwt:distribution><gwt:from>%s%s</gwt:from></gwt:distribution>"
                   % (element("displayName", t.organizer[0]), element("email", t.organizer[1])))
    if t.description is not None:
        body = t.description.encode("utf-8")
        xml.append('<gwt:message><gwt:part contentType="text/plain" length="%d">%s</gwt:part></gwt:message>'
                   % (len(body), base64.b64encode(body).decode("ascii")))
    if t.priority:
        xml.append("<gwt:options>%s</gwt:options>" % element("priority", t.priority))
    if t.uid:
        xml.append(element("iCalId", t.uid))
    if t.start is not None:
        xml.append(element("startDate", t.start.isoformat()))
    if t.due is not None:
        xml.append(element("dueDate", t.due.isoformat()))
    xml.append(element("assignedDate", t.created[:10]))
    if t.completed:
        xml.append(element("completed", 1))
    return '<gwm:item xsi:type="gwt:Task" xmlns:xsi="%s">%s</gwm:item>' % (gws_schema.XSI, "".join(xml))
