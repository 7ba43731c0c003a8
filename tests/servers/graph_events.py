"""Events of the Graph fake's calendars (graph_mailbox.py), read from .ics
files with python3-icalendar and python3-dateutil and answered as Graph
v1.0 writes an event: single events and series masters with their
patternedRecurrence, the instances of a series between two dates
(occurrences, changed occurrences as "exception", cancelled ones with
"isCancelled"), the master's "cancelledOccurrences", attachments and
their bytes, and DELETE.

A file "calendars/<calendar>/<name>.ics" is one event: its VEVENT without
RECURRENCE-ID is the event, those with one its changed occurrences, and
its EXDATE values its cancelled occurrences. The members come from the
iCalendar properties: SUMMARY, DTSTART and DTEND (a date makes an all-day
event), LOCATION, DESCRIPTION (a text body), CATEGORIES, CLASS (PRIVATE
and CONFIDENTIAL "private"), PRIORITY (1-4 "high", 6-9 "low"),
X-MICROSOFT-CDO-BUSYSTATUS or TRANSP ("free" for TRANSPARENT), a VALARM's
TRIGGER (the reminder), ATTENDEE (ROLE=OPT-PARTICIPANT "optional",
CUTYPE=RESOURCE or ROOM "resource", else "required"; PARTSTAT ACCEPTED
"accepted", DECLINED "declined", TENTATIVE "tentativelyAccepted",
NEEDS-ACTION "notResponded", none "none"), ORGANIZER (without one the
mailbox user organises it: "isOrganizer") and RRULE (the six pattern
types, the three range types).

A side file "<name>.ics.json" changes what Graph says of it (every key
optional):
    {"set": {member: value},             members of the event's JSON set
     "omit": [member],                   members left out
     "marker": "text",                   extended property "String 0x3004"
     "cancelled_texts": ["text"],        more "cancelledOccurrences" texts
     "instances_omit": [member],         members left out of every instance
     "get_text": "text",                 GET of the event answers this text
                                         (status 200, not JSON)
     "attachments": [{"name": "a.txt", "content": "<Base64>",
                      "content_type": "text/plain", "refuse": true}]}
                                         "refuse": its "$value" answers 500

Served (within graph_mailbox.serve_user, the mailbox lock held):
    GET    events/<id>                   the event ($select, "*" for all;
                                         "cancelledOccurrences" only when
                                         selected; $expand of the marker)
    GET    events/<id>/instances?startDateTime=..&endDateTime=..
                                         the instances whose original start
                                         lies in the range, paged
    DELETE events/<id>                   204, the event is gone
    GET    calendars/<c>/events/<id>/attachments
    GET    calendars/<c>/events/<id>/attachments/<a>/$value"""
import base64
import copy
import datetime
import json
import os

import graph_messages

UTC = datetime.timezone.utc
DAY_NAMES = {"SU": "sunday", "MO": "monday", "TU": "tuesday", "WE": "wednesday", "TH": "thursday", "FR": "friday",
             "SA": "saturday"}
INDEX_NAMES = {1: "first", 2: "second", 3: "third", 4: "fourth", -1: "last", 5: "last"}
RESPONSES = {"ACCEPTED": "accepted", "DECLINED": "declined", "TENTATIVE": "tentativelyAccepted",
             "NEEDS-ACTION": "notResponded"}
BUSY = {"FREE": "free", "TENTATIVE": "tentative", "BUSY": "busy", "OOF": "oof"}
STAMP = "2024-02-01T08:00:00Z"


def graph_time(moment):
    """A dateTimeTimeZone in UTC, as Graph writes it without a Prefer header."""
    return {"dateTime": moment.strftime("%Y-%m-%dT%H:%M:%S.0000000"), "timeZone": "UTC"}


def naive_utc(value):
    """A DTSTART-like value as a naive UTC datetime (a date is 00:00)."""
    if isinstance(value, datetime.datetime):
        return value.astimezone(UTC).replace(tzinfo=None) if value.tzinfo else value
    return datetime.datetime(value.year, value.month, value.day)


def parse_window(text):
    """"2024-03-05T00:00:00.0000000" (a "Z" or fraction allowed) as a naive
    UTC datetime; None when it is none."""
    try:
        return datetime.datetime.strptime(text.rstrip("Z").split(".")[0], "%Y-%m-%dT%H:%M:%S")
    except ValueError:
        return None


class Event:
    def __init__(self, resource, path):
        from icalendar import Calendar  # python3-icalendar, only where calendars are seeded
        with open(path, "rb") as source:
            calendar = Calendar.from_ical(source.read())
        self.resource = resource
        self.side = {}
        if os.path.isfile(path + ".json"):
            with open(path + ".json", encoding="utf-8") as side:
                self.side = json.load(side)
        master, self.exceptions = None, {}
        for vevent in calendar.walk("VEVENT"):
            if vevent.get("recurrence-id") is None:
                master = master or vevent
            else:
                self.exceptions[naive_utc(vevent.get("recurrence-id").dt)] = vevent
        if master is None:
            raise ValueError("no VEVENT without RECURRENCE-ID in %s" % path)
        self.vevent = master
        self.all_day = not isinstance(master.get("dtstart").dt, datetime.datetime)
        self.start = naive_utc(master.get("dtstart").dt)
        end = master.get("dtend")
        self.end = naive_utc(end.dt) if end is not None else self.start + datetime.timedelta(
            days=1 if self.all_day else 0)
        self.cancelled = set()
        exdates = master.get("exdate")
        for exdate in (exdates if isinstance(exdates, list) else [exdates] if exdates is not None else []):
            self.cancelled.update(naive_utc(value.dt) for value in exdate.dts)
        self.rule = master.get("rrule")
        self.deleted = False

    # ---- the event ----

    def recurrence(self):
        if self.rule is None:
            return None
        rule = self.rule
        freq = rule["FREQ"][0]
        interval = int(rule.get("INTERVAL", [1])[0])
        days = [str(day) for day in rule.get("BYDAY", [])]
        positions = [int(value) for value in rule.get("BYSETPOS", [])]
        pattern = {"interval": interval, "month": 0, "dayOfMonth": 0, "daysOfWeek": [], "firstDayOfWeek": "sunday",
                   "index": "first"}

        def weekdays(texts):
            return [DAY_NAMES[text[-2:]] for text in texts]
        if freq == "DAILY":
            pattern["type"] = "daily"
        elif freq == "WEEKLY":
            pattern["type"] = "weekly"
            pattern["daysOfWeek"] = weekdays(days) or [DAY_NAMES[("MO", "TU", "WE", "TH", "FR", "SA", "SU")[
                self.start.weekday()]]]
        elif freq in ("MONTHLY", "YEARLY"):
            yearly = freq == "YEARLY"
            if yearly:
                pattern["month"] = int(rule.get("BYMONTH", [self.start.month])[0])
            if days:
                pattern["type"] = "relativeYearly" if yearly else "relativeMonthly"
                pattern["daysOfWeek"] = weekdays(days)
                index = positions[0] if positions else int(days[0][:-2] or 1)
                pattern["index"] = INDEX_NAMES.get(index, "first")
            else:
                pattern["type"] = "absoluteYearly" if yearly else "absoluteMonthly"
                pattern["dayOfMonth"] = int(rule.get("BYMONTHDAY", [self.start.day])[0])
        span = {"type": "noEnd", "startDate": self.start.strftime("%Y-%m-%d"), "endDate": "0001-01-01",
                "recurrenceTimeZone": "UTC", "numberOfOccurrences": 0}
        if "UNTIL" in rule:
            span["type"] = "endDate"
            span["endDate"] = rule["UNTIL"][0].strftime("%Y-%m-%d")
        elif "COUNT" in rule:
            span["type"] = "numbered"
            span["numberOfOccurrences"] = int(rule["COUNT"][0])
        return {"pattern": pattern, "range": span}

    def attendees(self):
        found = []
        values = self.vevent.get("attendee")
        for attendee in (values if isinstance(values, list) else [values] if values is not None else []):
            params = attendee.params
            kind = "optional" if params.get("ROLE") == "OPT-PARTICIPANT" else "resource" if params.get(
                "CUTYPE") in ("RESOURCE", "ROOM") else "required"
            found.append({"type": kind, "status": {"response": RESPONSES.get(params.get("PARTSTAT"), "none"),
                                                   "time": "0001-01-01T00:00:00Z"},
                          "emailAddress": {"name": str(params.get("CN", "")),
                                           "address": str(attendee).split(":", 1)[-1]}})
        return found

    def reminder(self):
        for alarm in self.vevent.walk("VALARM"):
            trigger = alarm.get("trigger")
            if trigger is not None and isinstance(trigger.dt, datetime.timedelta):
                return True, int(-trigger.dt.total_seconds() // 60)
        return False, 15

    def text(self, name):
        value = self.vevent.get(name)
        return str(value) if value is not None else ""

    def value(self, mailbox):
        vevent = self.vevent
        categories = vevent.get("categories")
        names = [] if categories is None else [name.decode("utf-8") for name in categories.to_ical().split(b",")]
        priority = int(vevent.get("priority", 0) or 0)
        busy = BUSY.get(self.text("x-microsoft-cdo-busystatus").upper()) or (
            "free" if self.text("transp").upper() == "TRANSPARENT" else "busy")
        reminder_on, minutes = self.reminder()
        organizer = vevent.get("organizer")
        recurrence = self.recurrence()
        value = {
            "id": self.resource.id, "createdDateTime": STAMP, "lastModifiedDateTime": STAMP,
            "subject": self.text("summary"), "categories": names,
            "importance": "high" if 1 <= priority <= 4 else "low" if priority >= 6 else "normal",
            "sensitivity": "private" if self.text("class").upper() in ("PRIVATE", "CONFIDENTIAL") else "normal",
            "showAs": busy, "isReminderOn": reminder_on, "reminderMinutesBeforeStart": minutes,
            "isAllDay": self.all_day, "start": graph_time(self.start), "end": graph_time(self.end),
            "location": {"displayName": self.text("location")},
            "body": {"contentType": "text", "content": self.text("description")},
            "attendees": self.attendees(), "isOrganizer": organizer is None,
            "organizer": {"emailAddress": {"name": str(organizer.params.get("CN", "")) if organizer else "",
                                           "address": str(organizer).split(":", 1)[-1] if organizer else ""}},
            "recurrence": recurrence, "type": "seriesMaster" if recurrence else "singleInstance",
            "hasAttachments": bool(self.side.get("attachments")), "isCancelled": False}
        value.update(self.side.get("set", {}))
        for name in self.side.get("omit", []):
            value.pop(name, None)
        return value

    # ---- occurrences ----

    def originals(self, low, high):
        """The original starts of the series from `low` up to (not including) `high`."""
        if self.rule is None:
            return []
        from dateutil import rrule  # python3-dateutil
        text = self.rule.to_ical().decode("ascii")
        parts = []
        for part in text.split(";"):
            name, _, value = part.partition("=")
            if name == "UNTIL":
                value = value.rstrip("Z")
                if "T" not in value:
                    value += "T235959"
            parts.append(name + "=" + value)
        rule = rrule.rrulestr(";".join(parts), dtstart=self.start)
        return [moment for moment in rule.between(low, high, inc=True) if moment < high]

    def instance(self, original):
        duration = self.end - self.start
        changed = self.exceptions.get(original)
        value = {"id": "%s-%s" % (self.resource.id, original.strftime("%Y%m%d%H%M")), "seriesMasterId": self.resource.id,
                 "subject": self.text("summary"), "type": "occurrence", "isCancelled": original in self.cancelled,
                 "originalStart": original.strftime("%Y-%m-%dT%H:%M:%SZ"), "start": graph_time(original),
                 "end": graph_time(original + duration)}
        if changed is not None:
            start = naive_utc(changed.get("dtstart").dt)
            end = changed.get("dtend")
            value.update({"type": "exception", "start": graph_time(start),
                          "end": graph_time(naive_utc(end.dt) if end is not None else start + duration)})
            if changed.get("summary") is not None:
                value["subject"] = str(changed.get("summary"))
        for name in self.side.get("instances_omit", []):
            value.pop(name, None)
        return value

    def cancelled_texts(self):
        return ["OID.%s.%s" % (self.resource.id, day.strftime("%Y-%m-%d")) for day in sorted(self.cancelled)] + list(
            self.side.get("cancelled_texts", []))


def seed(resource, path):
    """Makes the calendar item `resource` of the seed file `path` an event
    when the file is an .ics file with a VEVENT; any other file stays an
    item that lists with its name alone."""
    if not path.lower().endswith(".ics"):
        return
    try:
        resource.event = Event(resource, path)
    except (ValueError, AttributeError, IndexError):
        pass


def find_event(mailbox, event_id):
    """The calendar and event of an id, through an index made at the first
    look-up (and again when an id is not in it)."""
    index = getattr(mailbox, "event_index", None)
    if index is None or event_id not in index:
        index = mailbox.event_index = {item.id: (calendar, item.event) for calendar in mailbox.calendars
                                       for item in calendar.items if getattr(item, "event", None) is not None}
    calendar, event = index.get(event_id, (None, None))
    return (calendar, event) if event is not None and not event.deleted else (None, None)


def not_found():
    return 404, {"error": {"code": "ErrorItemNotFound", "message": "The specified object was not found in the store."}}, None


def selected(value, request):
    wanted = request.options.get("select", "")
    if wanted.strip() == "*":
        return value
    names = {name.strip().lower() for name in wanted.split(",") if name.strip()}
    return {key: item for key, item in value.items() if not names or key.lower() in names or key == "id"}


def event_answer(mailbox, event, request):
    side = event.side
    if "get_text" in side:
        return 200, graph_messages.RawBody(side["get_text"].encode("utf-8"), "application/json"), None
    value = event.value(mailbox)
    wanted = {name.strip().lower() for name in request.options.get("select", "").split(",")}
    if "*" in wanted or "cancelledoccurrences" in wanted:
        value["cancelledOccurrences"] = event.cancelled_texts()
    ids = graph_messages.expanded_ids(request)
    value = selected(value, request)
    if ids is not None:
        value["singleValueExtendedProperties"] = [{"id": graph_messages.MARKER_ID, "value": side["marker"]}] if (
            "marker" in side and graph_messages.MARKER_ID in ids) else []
    return 200, value, "graph:event"


def instances_answer(event, request):
    low = parse_window(request.options.get("startDateTime", ""))
    high = parse_window(request.options.get("endDateTime", ""))
    if low is None or high is None:
        return 400, {"error": {"code": "ErrorInvalidParameter",
                               "message": "This request requires a time window specified by the query string "
                                          "parameters StartDateTime and EndDateTime."}}, None
    values = [selected(event.instance(original), request) for original in event.originals(low, high)]
    # "*" selects every member: the page selects nothing more.
    plain = copy.copy(request)
    plain.options = {name: value for name, value in request.options.items() if name != "select"}
    return plain.page(values, "Collection(event)")


def attachments(event):
    return [dict(entry, id="AAMkATT%d" % number) for number, entry in
            enumerate(event.side.get("attachments", []), 1)]


def serve(mailbox, request, rest):
    """An event request under users/<u>/; None when it is none."""
    names = [segment.lower() for segment in rest]
    if len(rest) >= 2 and names[0] == "events":
        calendar, event = find_event(mailbox, rest[1])
        if names[2:] == [] and request.method == "GET":
            return event_answer(mailbox, event, request) if event else not_found()
        if names[2:] == [] and request.method == "DELETE":
            if event is None:
                return not_found()
            event.deleted = True
            calendar.items.remove(event.resource)
            return 204, graph_messages.RawBody(b"", "text/plain"), None
        if names[2:] == ["instances"] and request.method == "GET":
            return instances_answer(event, request) if event else not_found()
        return None
    if len(rest) >= 5 and names[0] == "calendars" and names[2] == "events" and names[4] == "attachments" and \
            request.method == "GET":
        calendar, event = find_event(mailbox, rest[3])
        if event is None or calendar.id != rest[1]:
            return not_found()
        found = attachments(event)
        if len(rest) == 5:
            values = [{"@odata.type": "#microsoft.graph.fileAttachment", "id": entry["id"], "name": entry["name"],
                       "contentType": entry.get("content_type", "application/octet-stream"),
                       "size": len(base64.b64decode(entry.get("content", ""))), "isInline": False,
                       "lastModifiedDateTime": STAMP} for entry in found]
            return request.page(values, "Collection(fileAttachment)")
        entry = next((entry for entry in found if entry["id"] == rest[5]), None)
        if entry is None or names[6:] != ["$value"]:
            return not_found()
        if entry.get("refuse"):
            return 500, {"error": {"code": "ErrorInternalServerError",
                                   "message": "An internal server error occurred."}}, None
        return 200, graph_messages.RawBody(base64.b64decode(entry.get("content", "")),
                                           entry.get("content_type", "application/octet-stream")), None
    return None
