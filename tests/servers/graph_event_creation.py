"""Events a Graph calendar writer creates in the Graph fake (fake_identity.py
--seed), kept so that the Graph calendar reader reads them back
(graph_events.py serves them as it serves seeded ones), with their
occurrences, changed and deleted occurrences and attachments (Debian's
Python with python3-dateutil):

- POST users/<u>/calendars/<c>/events, users/<u>/calendar/events,
  users/<u>/events (the body already checked against the npm Graph types'
  event, its attendees, patternedRecurrence and recurrenceRange): the
  event is stored; times are in "UTC" or in a zone named by its Windows id
  (CLDR's mapping in ../shared/fixtures) or IANA name (400 for any other;
  a date alone is that day's 00:00); a series recurs on the clock of its
  start's zone, as Graph's do (10:00 New York stays 10:00 New York across
  daylight-saving changes), its range's dates being dates of that zone;
  a recurrence Graph would refuse (a weekly or relative pattern
  without daysOfWeek, an absolute one without dayOfMonth, a yearly one
  without month, a range without its startDate, endDate or count) gets
  400. Answered 201 with the event and its new id.
- POST groups/<g>/calendar/events: the same into the calendar of a group
  the configuration's "groups" names (404 for others); GET there with a
  $filter as below.
- GET .../events?$filter=subject eq '<text>' and start/dateTime eq
  '<dateTime>' (the writer's look-ups): the stored events matching both.
- DELETE users/<u>/events/<instance id>: the occurrence is cancelled (it
  leaves the instance list and joins "cancelledOccurrences"); PATCH of an
  instance with "start" and "end" re-times it (type "exception").
- POST users/<u>/events/<id>/attachments: a fileAttachment (Base64 below
  3 MiB); .../attachments/createUploadSession: an "AttachmentItem"
  checked against the npm Graph types' attachmentItem, 201 with an
  uploadSession whose uploadUrl is /event-attachment-upload/<key> on this
  server, taking PUT segments as graph_message_creation.py's sessions do.
- POST users/<u>/translateExchangeIds: the body's members must be the
  parameters of Graph's translateExchangeIds action and its id types
  members of exchangeIdFormat, as Graph's published metadata
  (schemas/msgraph) names them (letter case ignored, as Graph reads
  them); an "ewsId" becomes its "restId" ("/" as "-", "+" as "_").

The configuration's "created_folder" (when set) receives each created
event as "event-<n>.json" (n counting from 1: {"id", "calendar" (the
calendar's id, or "group:<g>"), "event": the body as posted,
"attachments": [{"name", "size", "file"}], "cancelled": the original
starts of deleted occurrences, "exceptions": [{"original", "start",
"end"}] of re-timed ones, in UTC}, rewritten as attachments and occurrence
changes arrive) and each attachment's bytes as "event-<n>-<k>.bin".
"create_answers" ([{"subject": text, "drop": true | "delay": seconds,
"times": 1}], as graph_message_creation.py reads it) changes the answer
to the create of an event whose subject holds the text, after it is
stored."""
import base64
import functools
import datetime
import json
import os
import re
import threading
import urllib.parse
import xml.etree.ElementTree as ElementTree
import zoneinfo

import graph_body_check
import graph_events
import graph_mailbox
import graph_message_creation
import graph_messages
import schema_check

UPLOAD = re.compile(r"/event-attachment-upload/([0-9a-f]+)")
GROUP_CALENDAR = re.compile(r"/v1\.0/groups/([^/]+)/calendar/events")
LOOK_UP = re.compile(r"^subject eq '((?:[^']|'')*)' and start/dateTime eq '([^']*)'$")
EDM = "{http://docs.oasis-open.org/odata/ns/edm}"
RRULE_DAYS = {"sunday": "SU", "monday": "MO", "tuesday": "TU", "wednesday": "WE", "thursday": "TH",
              "friday": "FR", "saturday": "SA"}
INDEX_POSITIONS = {"first": 1, "second": 2, "third": 3, "fourth": 4, "last": -1}
RESPONSES = {"none": "none", "organizer": "organizer", "tentativelyaccepted": "tentativelyAccepted",
             "accepted": "accepted", "declined": "declined", "notresponded": "notResponded"}
lock = threading.Lock()


class Refused(Exception):
    pass


UTC = datetime.timezone.utc


@functools.lru_cache(maxsize=None)
def windows_zones(fixtures):
    """CLDR's Windows zone id -> IANA name (the territory "001" rows)."""
    tree = ElementTree.parse(os.path.join(fixtures, "timezones", "windowsZones.xml"))
    return {zone.get("other"): zone.get("type").split()[0] for zone in tree.getroot().iter("mapZone")
            if zone.get("territory") == "001"}


def zone_of(name, member):
    """The zone of a dateTimeTimeZone's "timeZone": None for UTC."""
    name = str(name or "")
    if name.upper() == "UTC":
        return None
    iana = windows_zones(schema_check.default_fixtures()).get(name, name)
    try:
        return zoneinfo.ZoneInfo(iana)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        raise Refused("%s.timeZone %r names no time zone" % (member, name))


def parse_local(value, member):
    """(the wall-clock time as written, its zone or None for UTC)."""
    if not isinstance(value, dict):
        raise Refused("%s is missing" % member)
    zone = zone_of(value.get("timeZone"), member)
    text = str(value.get("dateTime", ""))
    for layout in ("%Y-%m-%dT%H:%M:%S", "%Y-%m-%d"):
        try:
            return datetime.datetime.strptime(text.split(".")[0], layout), zone
        except ValueError:
            pass
    raise Refused("%s.dateTime %r is not a date and time" % (member, text))


def to_utc(moment, zone):
    """A wall-clock time of `zone` (None: UTC) as a naive UTC datetime."""
    return moment.replace(tzinfo=zone).astimezone(UTC).replace(tzinfo=None) if zone else moment


def parse_time(value, member):
    """A dateTimeTimeZone of the body as a naive UTC datetime."""
    return to_utc(*parse_local(value, member))


def rule_text(recurrence, start):
    """(RRULE text, first occurrence, last moment or None) of a
    patternedRecurrence whose start's wall-clock time is `start`, or
    Refused as Graph refuses what it cannot expand."""
    pattern = recurrence.get("pattern") or {}
    span = recurrence.get("range") or {}
    kind = pattern.get("type")
    interval = int(pattern.get("interval") or 0)
    if interval < 1:
        raise Refused("recurrence.pattern.interval must be 1 or more")
    days = [str(day).lower() for day in pattern.get("daysOfWeek") or []]
    if any(day not in RRULE_DAYS for day in days):
        raise Refused("recurrence.pattern.daysOfWeek names no weekday")
    byday = ",".join(RRULE_DAYS[day] for day in days)
    position = INDEX_POSITIONS.get(str(pattern.get("index", "first")).lower(), 1)
    parts = ["INTERVAL=%d" % interval]
    if kind == "daily":
        parts.insert(0, "FREQ=DAILY")
    elif kind == "weekly":
        if not days:
            raise Refused("a weekly pattern needs daysOfWeek")
        parts[:0] = ["FREQ=WEEKLY"]
        parts += ["BYDAY=" + byday, "WKST=" + RRULE_DAYS.get(str(pattern.get("firstDayOfWeek", "sunday")).lower(),
                                                             "SU")]
    elif kind in ("absoluteMonthly", "absoluteYearly"):
        if not pattern.get("dayOfMonth"):
            raise Refused("an absolute pattern needs dayOfMonth")
        parts.insert(0, "FREQ=MONTHLY" if kind == "absoluteMonthly" else "FREQ=YEARLY")
        parts.append("BYMONTHDAY=%d" % int(pattern["dayOfMonth"]))
    elif kind in ("relativeMonthly", "relativeYearly"):
        if not days:
            raise Refused("a relative pattern needs daysOfWeek")
        parts.insert(0, "FREQ=MONTHLY" if kind == "relativeMonthly" else "FREQ=YEARLY")
        parts += ["BYDAY=" + byday, "BYSETPOS=%d" % position]
    else:
        raise Refused("recurrence.pattern.type %r is no pattern type" % kind)
    if kind in ("absoluteYearly", "relativeYearly"):
        if not pattern.get("month"):
            raise Refused("a yearly pattern needs month")
        parts.append("BYMONTH=%d" % int(pattern["month"]))
    try:
        first = datetime.datetime.strptime(str(span.get("startDate", "")), "%Y-%m-%d")
    except ValueError:
        raise Refused("recurrence.range.startDate is missing or no date")
    range_type = span.get("type")
    until = None
    if range_type == "endDate":
        try:
            last = datetime.datetime.strptime(str(span.get("endDate", "")), "%Y-%m-%d")
        except ValueError:
            raise Refused("an endDate range needs endDate")
        until = last.replace(hour=23, minute=59, second=59)
    elif range_type == "numbered":
        count = int(span.get("numberOfOccurrences") or 0)
        if count < 1:
            raise Refused("a numbered range needs numberOfOccurrences")
        parts.append("COUNT=%d" % count)
    elif range_type != "noEnd":
        raise Refused("recurrence.range.type %r is no range type" % range_type)
    return ";".join(parts), first.replace(hour=start.hour, minute=start.minute, second=start.second), until


class CreatedEvent(graph_events.Event):
    """An event the client created; graph_events.py serves it like a
    seeded one."""

    def __init__(self, resource, body, number, calendar_key):
        self.resource = resource
        self.body = body
        self.number = number
        self.calendar_key = calendar_key
        self.side = {"attachments": []}
        marker = graph_message_creation.property_value(body, "String 0x3004")
        if marker is not None:
            self.side["marker"] = marker
        self.all_day = bool(body.get("isAllDay"))
        local_start, self.zone = parse_local(body.get("start"), "start")
        self.start = to_utc(local_start, self.zone)
        self.end = parse_time(body.get("end"), "end") if body.get("end") else self.start
        self.exceptions = {}  # original start (naive UTC) -> (start, end)
        self.cancelled = set()
        self.deleted = False
        self.files = []
        self.rule = None
        self.until = None
        self.series_start = local_start  # wall-clock time of self.zone
        if body.get("recurrence"):
            self.rule, self.series_start, self.until = rule_text(body["recurrence"], local_start)

    def value(self, mailbox):
        body = self.body
        attendees = []
        for attendee in body.get("attendees") or []:
            entry = {"type": attendee.get("type", "required"),
                     "status": {"response": RESPONSES.get(str((attendee.get("status") or {}).get("response", "none"))
                                                          .lower(), "none"), "time": "0001-01-01T00:00:00Z"}}
            if attendee.get("emailAddress"):
                entry["emailAddress"] = attendee["emailAddress"]
            attendees.append(entry)
        recurrence = None
        if body.get("recurrence"):
            pattern = {"type": "daily", "interval": 1, "month": 0, "dayOfMonth": 0, "daysOfWeek": [],
                       "firstDayOfWeek": "sunday", "index": "first"}
            pattern.update(body["recurrence"].get("pattern") or {})
            pattern["daysOfWeek"] = [str(day).lower() for day in pattern.get("daysOfWeek") or []]
            span = {"type": "noEnd", "startDate": "", "endDate": "0001-01-01", "recurrenceTimeZone": "UTC",
                    "numberOfOccurrences": 0}
            span.update(body["recurrence"].get("range") or {})
            recurrence = {"pattern": pattern, "range": span}
        value = {
            "id": self.resource.id, "createdDateTime": graph_events.STAMP, "lastModifiedDateTime": graph_events.STAMP,
            "subject": str(body.get("subject", "")), "categories": list(body.get("categories") or []),
            "importance": body.get("importance", "normal"), "sensitivity": body.get("sensitivity", "normal"),
            "showAs": body.get("showAs", "busy"), "isReminderOn": bool(body.get("isReminderOn", False)),
            "reminderMinutesBeforeStart": int(body.get("reminderMinutesBeforeStart", 15)),
            "isAllDay": self.all_day, "start": graph_events.graph_time(self.start),
            "end": graph_events.graph_time(self.end),
            "location": {"displayName": str((body.get("location") or {}).get("displayName", ""))},
            "body": body.get("body") or {"contentType": "text", "content": ""}, "attendees": attendees,
            "isOrganizer": bool(body.get("isOrganizer", True)),
            "organizer": body.get("organizer") or {"emailAddress": {"name": "", "address": ""}},
            "recurrence": recurrence, "type": "seriesMaster" if recurrence else "singleInstance",
            "hasAttachments": bool(self.side["attachments"]), "isCancelled": False,
            "isOnlineMeeting": bool(body.get("isOnlineMeeting", False))}
        if body.get("onlineMeetingProvider"):
            value["onlineMeetingProvider"] = body["onlineMeetingProvider"]
        return value

    def originals(self, low, high):
        """The original starts (naive UTC) from `low` to before `high`."""
        if self.rule is None:
            return []
        from dateutil import rrule  # python3-dateutil
        zone = self.zone or UTC
        rule = rrule.rrulestr(self.rule, dtstart=self.series_start.replace(tzinfo=zone))
        if self.until is not None:
            rule = rule.replace(until=self.until.replace(tzinfo=zone))
        moments = [moment.astimezone(UTC).replace(tzinfo=None)
                   for moment in rule.between(low.replace(tzinfo=UTC), high.replace(tzinfo=UTC), inc=True)]
        return [moment for moment in moments if moment < high and moment not in self.cancelled]

    def instance(self, original):
        duration = self.end - self.start
        start, end = self.exceptions.get(original, (original, original + duration))
        return {"id": "%s-%s" % (self.resource.id, original.strftime("%Y%m%d%H%M")), "seriesMasterId": self.resource.id,
                "subject": str(self.body.get("subject", "")),
                "type": "exception" if original in self.exceptions else "occurrence", "isCancelled": False,
                "originalStart": original.strftime("%Y-%m-%dT%H:%M:%SZ"), "start": graph_events.graph_time(start),
                "end": graph_events.graph_time(end)}

    def occurrence(self, key):
        """The original start of the occurrence of instance id suffix `key`."""
        try:
            original = datetime.datetime.strptime(key, "%Y%m%d%H%M")
        except ValueError:
            return None
        low = original - datetime.timedelta(minutes=1)
        found = self.originals(low, original + datetime.timedelta(minutes=1))
        return original if original in found else None

    def save(self, mailbox):
        folder = graph_message_creation.created_folder(mailbox)
        if not folder:
            return
        stem = os.path.join(folder, "event-%d" % self.number)
        with open(stem + ".json", "w", encoding="utf-8") as out:
            json.dump({"id": self.resource.id, "calendar": self.calendar_key, "event": self.body,
                       "attachments": self.files,
                       "cancelled": [moment.strftime("%Y-%m-%dT%H:%M:%SZ") for moment in sorted(self.cancelled)],
                       "exceptions": [{"original": original.strftime("%Y-%m-%dT%H:%M:%SZ"),
                                       "start": start.strftime("%Y-%m-%dT%H:%M:%SZ"),
                                       "end": end.strftime("%Y-%m-%dT%H:%M:%SZ")}
                                      for original, (start, end) in sorted(self.exceptions.items())]}, out)

    def add_attachment(self, mailbox, name, data, content_type=None):
        self.side["attachments"].append({"name": name, "content": base64.b64encode(data).decode("ascii"),
                                         "content_type": content_type or "application/octet-stream"})
        entry = {"name": name, "size": len(data)}
        folder = graph_message_creation.created_folder(mailbox)
        if folder:
            path = os.path.join(folder, "event-%d-%d.bin" % (self.number, len(self.files) + 1))
            with open(path, "wb") as out:
                out.write(data)
            entry["file"] = path
        self.files.append(entry)
        self.save(mailbox)
        return {"@odata.type": "#microsoft.graph.fileAttachment", "id": "AAMkATT%d" % len(self.files), "name": name,
                "size": len(data), "isInline": False}


def error(status, code, message):
    return status, {"error": {"code": code, "message": message}}, None


def create(mailbox, request, calendar, calendar_key):
    body = request.body or {}
    mailbox.created_events = getattr(mailbox, "created_events", 0) + 1
    resource = graph_mailbox.Resource(mailbox, "calendar-item", None, str(body.get("subject", "")))
    try:
        event = CreatedEvent(resource, body, mailbox.created_events, calendar_key)
    except (Refused, ValueError) as refused:
        return error(400, "ErrorInvalidRequest", str(refused))
    resource.event = event
    calendar.items.append(resource)
    mailbox.event_index = None  # graph_events.find_event indexes again
    event.save(mailbox)
    value = event.value(mailbox)
    for entry in mailbox.config.get("create_answers", []):
        if entry.get("subject", "") in value["subject"] and int(entry.get("times", 1)) > 0:
            entry["times"] = int(entry.get("times", 1)) - 1
            return 201, graph_message_creation.HeldAnswer(value, bool(entry.get("drop")),
                                                          float(entry.get("delay", 0))), None
    return 201, value, "graph:event"


def look_up(mailbox, request, calendar):
    match = LOOK_UP.match(request.options.get("filter", ""))
    if not match:
        return 400, graph_mailbox.bad_request("Invalid $filter: " + request.options.get("filter", "")), None
    subject, start = match.group(1).replace("''", "'"), match.group(2)
    values = []
    for item in calendar.items:
        event = getattr(item, "event", None)
        if event is None or event.deleted:
            continue
        value = event.value(mailbox)
        if value["subject"] == subject and value["start"]["dateTime"] == start:
            values.append(graph_events.selected(value, request))
    plain = graph_mailbox.Request(request.method, request.raw_path, request.query, request.base_url, request.body)
    plain.options = {name: value for name, value in request.options.items() if name != "select"}
    return plain.page(values, "Collection(event)")


def created_event(mailbox, event_id):
    _, event = graph_events.find_event(mailbox, event_id)
    return event if isinstance(event, CreatedEvent) else None


def instance_of(mailbox, instance_id):
    """(event, original start) of an instance id; (None, None) when none."""
    event_id, _, key = instance_id.rpartition("-")
    event = created_event(mailbox, event_id) if event_id else None
    original = event.occurrence(key) if event else None
    return (event, original) if original is not None else (None, None)


def change_instance(mailbox, request, event, original):
    if request.method == "DELETE":
        event.cancelled.add(original)
        event.exceptions.pop(original, None)
        event.save(mailbox)
        return 204, graph_messages.RawBody(b"", "text/plain"), None
    body = request.body or {}
    unknown = [key for key in body if key not in ("start", "end")]
    if unknown:
        return error(400, "ErrorInvalidRequest", "the fake re-times occurrences only, not %s" % ", ".join(unknown))
    duration = event.end - event.start
    start, end = event.exceptions.get(original, (original, original + duration))
    try:
        if "start" in body:
            start = parse_time(body["start"], "start")
        if "end" in body:
            end = parse_time(body["end"], "end")
    except Refused as refused:
        return error(400, "ErrorInvalidRequest", str(refused))
    event.exceptions[original] = (start, end)
    event.save(mailbox)
    return 200, event.instance(original), "graph:event"


def create_session(mailbox, request, event):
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
        sessions = mailbox.__dict__.setdefault("event_attachment_sessions", {})
        sessions[key] = {"event": event, "item": item, "data": bytearray(), "total": int(item.get("size", 0))}
    url = "%s/event-attachment-upload/%s?authtoken=%s" % (request.base_url, key, os.urandom(6).hex())
    return 201, {"uploadUrl": url, "expirationDateTime": graph_message_creation.EXPIRES,
                 "nextExpectedRanges": ["0-"]}, "graph:uploadSession"


@functools.lru_cache(maxsize=None)
def translate_action(fixtures):
    """(parameter names, exchangeIdFormat members) of Graph's metadata."""
    tree = ElementTree.parse(os.path.join(fixtures, "schemas", "msgraph", "v1.0-cleanMetadata.xml"))
    parameters, formats = None, None
    for element in tree.getroot().iter():
        if element.tag == EDM + "Action" and element.get("Name") == "translateExchangeIds":
            parameters = [p.get("Name") for p in element.findall(EDM + "Parameter")
                          if p.get("Name") != "bindingParameter"]
        if element.tag == EDM + "EnumType" and element.get("Name") == "exchangeIdFormat":
            formats = [m.get("Name") for m in element.findall(EDM + "Member")]
    return tuple(parameters or ()), tuple(formats or ())


def translate(request):
    body = request.body or {}
    parameters, formats = translate_action(schema_check.default_fixtures())
    names = {name.lower(): name for name in parameters}
    problems = ["%s is not a parameter of translateExchangeIds" % key for key in body if key.lower() not in names]
    given = {names[key.lower()]: value for key, value in body.items() if key.lower() in names}
    problems += ["%s is missing" % name for name in parameters if name not in given]
    for name in ("SourceIdType", "TargetIdType"):
        if name in given and given[name] not in formats:
            problems.append("%s %r is not an exchangeIdFormat" % (name, given[name]))
    if problems:
        return error(400, "RequestBodyRead", "; ".join(problems))
    if given["SourceIdType"] != "ewsId" or given["TargetIdType"] != "restId":
        return error(400, "ErrorInvalidRequest", "the fake translates ewsId to restId only")
    values = [{"sourceId": source, "targetId": str(source).replace("/", "-").replace("+", "_")}
              for source in given.get("InputIds") or []]
    return 200, {"value": values}, "graph:Collection(convertIdResult)"


def serve(mailbox, request, rest):
    """A request of a calendar writer under users/<u>/; None when it is none."""
    names = [segment.lower() for segment in rest]
    if names == ["translateexchangeids"] and request.method == "POST":
        return translate(request)
    calendar = None
    if names in (["calendar", "events"], ["events"]):
        calendar = next((entry for entry in mailbox.calendars if entry.default), mailbox.calendars[0])
    elif len(rest) == 3 and names[0] == "calendars" and names[2] == "events":
        calendar = next((entry for entry in mailbox.calendars if entry.id == rest[1]), None)
        if calendar is None:
            return None
    if calendar is not None:
        if request.method == "POST":
            return create(mailbox, request, calendar, calendar.id)
        if request.method == "GET" and "start/datetime" in request.options.get("filter", "").lower():
            return look_up(mailbox, request, calendar)
        return None
    if len(rest) == 2 and names[0] == "events" and request.method in ("DELETE", "PATCH"):
        event, original = instance_of(mailbox, rest[1])
        if event is not None:
            return change_instance(mailbox, request, event, original)
        return None
    if len(rest) >= 3 and names[0] == "events" and names[2] == "attachments" and request.method == "POST":
        event = created_event(mailbox, rest[1])
        if event is None:
            return None
        if names[3:] == ["createuploadsession"]:
            return create_session(mailbox, request, event)
        if len(rest) != 3:
            return None
        body = request.body or {}
        try:
            data = base64.b64decode(str(body.get("contentBytes", "")), validate=True)
        except ValueError:
            return error(400, "ErrorInvalidRequest", "contentBytes is not Base64")
        if len(data) >= 3 * 1024 * 1024:
            return error(413, "ErrorRequestEntityTooLarge", "An attachment of this size needs an upload session.")
        return 201, event.add_attachment(mailbox, str(body.get("name", "")), data, body.get("contentType")), \
            "graph:fileAttachment"
    return None


def is_group_calendar(path):
    return GROUP_CALENDAR.fullmatch(path) is not None


def serve_group(state, method, url, body):
    """(status, value, type text) of a group calendar's events."""
    mailbox = state.mailbox
    group = urllib.parse.unquote(GROUP_CALENDAR.fullmatch(url.path).group(1))
    if group not in state.config.get("groups", []):
        return 404, {"error": {"code": "Request_ResourceNotFound", "message": "Resource '%s' does not exist." %
                               group}}, None
    request = graph_mailbox.Request(method, url.path, url.query, "", body)
    with mailbox.lock:
        calendars = mailbox.__dict__.setdefault("group_calendars", {})
        if group not in calendars:
            calendars[group] = graph_mailbox.Resource(mailbox, "group-calendar", None, group)
        calendar = calendars[group]
        if method == "POST":
            return create(mailbox, request, calendar, "group:" + group)
        if method == "GET" and "filter" in request.options:
            return look_up(mailbox, request, calendar)
    return 405, {"error": {"code": "ErrorInvalidRequest", "message": "Not served by the fake."}}, None


def is_upload(path):
    return UPLOAD.fullmatch(path) is not None


def put(handler):
    """One segment of an event attachment's upload session."""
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
        session = getattr(mailbox, "event_attachment_sessions", {}).get(key)
        if session is None:
            return handler.send(404, {"error": {"code": "ErrorItemNotFound",
                                                "message": "The upload session was not found."}})
        found = graph_message_creation.RANGE.fullmatch(handler.headers.get("Content-Range", ""))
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
            elif len(data) > graph_message_creation.SEGMENT_LIMIT:
                problem = "a segment of %d bytes is above 4 MiB" % len(data)
        if problem:
            return handler.send(416, {"error": {"code": "ErrorInvalidRange", "message": problem}})
        session["data"] += data
        if len(session["data"]) < session["total"]:
            return handler.send(200, {"expirationDateTime": graph_message_creation.EXPIRES,
                                      "nextExpectedRanges": ["%d-" % len(session["data"])]})
        del mailbox.event_attachment_sessions[key]
        item = session["item"]
        session["event"].add_attachment(mailbox, str(item.get("name", "")), bytes(session["data"]),
                                        item.get("contentType"))
    handler.send_response(201)
    handler.send_header("Location", "https://%s/attachments/%s" % (handler.headers.get("Host", ""), key))
    handler.send_header("Content-Length", "0")
    handler.end_headers()
