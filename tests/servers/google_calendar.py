"""The calendars of each account of the fake Google service, and the
customer's resource calendars (Debian's Python with python3-icalendar and
python3-dateutil): calendarList.list with paging, acl.list, events.list as
the event counts read it (series, changed and cancelled instances with
recurringEventId, singleEvents expansion) and the Admin SDK's
resources.calendars.list with paging.

Seed, per account (all optional):

    SEED/<address>/calendars/<summary>.ics   one calendar per file
    SEED/<address>/calendars.json
        {"primary": SUMMARY,                    the primary calendar (its id
                                                is the address)
         "accessRole": {SUMMARY: ROLE},         owner when not named
         "order": [SUMMARY, ...],               list order (default: the
                                                primary, then by summary)
         "ids": {SUMMARY: ID},                  (default: a group calendar id,
                                                "<hex>@group.calendar.google.com")
         "acl": {SUMMARY: [[SCOPE, ROLE], ...]}, the access rules, SCOPE as
                                                Google writes a rule's id
                                                ("user:ann@example.org")
         "omit": {SUMMARY: [MEMBER, ...]}}      members left out of the
                                                calendar's list entry
    SEED/resources.json  [{"resourceName", "resourceType", "resourceEmail",
                           ...CalendarResource members}]
    SEED/resources/<resourceEmail>.ics        a resource calendar's events

A calendar's timeZone is its X-WR-TIMEZONE ("UTC" without one). Without
"acl" an owned calendar's rules name the account as owner; acl.list of a
calendar the account does not own is refused 403, as Google refuses it.

events.list without singleEvents: the single events and series masters
(with "recurrence": the RRULE, EXDATE and RDATE lines as the file writes
them), each changed instance (RECURRENCE-ID) as an event with
recurringEventId and originalStartTime; a changed instance with
STATUS:CANCELLED is a cancelled instance (id, status, recurringEventId and
originalStartTime alone). With singleEvents=true: the single events and
every instance of each series (RRULE and RDATE less EXDATE and cancelled
instances; changed instances in their own times), each with
recurringEventId; an endless series gives at most EXPANSION_LIMIT
instances. events.instances lists one series' instances so; events.delete
removes an event (a series with its instances).

An event's members beside its times, from its VEVENT: description
(DESCRIPTION), location, status (STATUS, lower case; "confirmed"),
sequence, visibility (CLASS PRIVATE or CONFIDENTIAL: "private"),
transparency (TRANSP TRANSPARENT: "transparent"), creator and organizer
(ORGANIZER), attendees (ATTENDEE: email, displayName from CN,
responseStatus from PARTSTAT, optional for ROLE=OPT-PARTICIPANT, resource
for CUTYPE ROOM or RESOURCE, organizer for the organizer's address),
reminders (each VALARM's TRIGGER before the start as an override, method
"email" for ACTION:EMAIL, else "popup"; without VALARM useDefault),
conferenceData (X-GOOGLE-CONFERENCE: a video entry point),
extendedProperties (X-PRIVATE-PROPERTY and X-SHARED-PROPERTY lines,
"name=value") and attachments (ATTACH: a value that names a file below the
account's seed folder becomes a Drive file, fileUrl
"https://drive.google.com/open?id=<fileId>", its bytes served by
drive.files.get with alt=media; any other value is a link, fileUrl alone;
the title is the X-FILENAME parameter or the value's last path segment).
calendars.json may give "defaultReminders": {SUMMARY: [{"method",
"minutes"}]} for the calendar list entries.

Each function takes the calendars (Directory), the verdict and the account
and gives (status, value): the answer, or (message, reason) for an error.
"""
import base64
import datetime
import hashlib
import json
import os
import struct

import icalendar
from dateutil import rrule

DEFAULT_LIST_PAGE = 100
LARGEST_LIST_PAGE = 250
DEFAULT_EVENT_PAGE = 250
LARGEST_EVENT_PAGE = 2500
DEFAULT_RESOURCE_PAGE = 100
LARGEST_RESOURCE_PAGE = 500
EXPANSION_LIMIT = 730
TOKEN_PREFIX = b"\xfb\xef\xbe"


class SeedError(Exception):
    pass


def page_token(key, offset):
    return base64.b64encode(TOKEN_PREFIX + key + struct.pack(">I", offset)).decode("ascii")


def token_offset(key, token):
    try:
        data = base64.b64decode(token.encode("ascii"), validate=True)
    except (ValueError, UnicodeEncodeError):
        return None
    if len(data) != 13 or data[:3] != TOKEN_PREFIX or data[3:9] != key:
        return None
    return struct.unpack(">I", data[9:])[0]


def listing_key(*parts):
    return hashlib.sha256(json.dumps(parts).encode("utf-8")).digest()[:6]


def event_id(uid):
    """Google's event ids are base32hex; a hex digest is one."""
    return hashlib.sha1(uid.encode("utf-8")).hexdigest()[:26]


def stamp(value):
    if isinstance(value, datetime.datetime):
        return value.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    return value.strftime("%Y%m%d")


def google_time(value, zone):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            return {"dateTime": value.isoformat(), "timeZone": zone}
        return {"dateTime": value.isoformat().replace("+00:00", "Z"), "timeZone": zone}
    return {"date": value.isoformat()}


def values_of(prop):
    """The dates of an EXDATE or RDATE property (one or several lines)."""
    found = []
    for line in prop if isinstance(prop, list) else [prop]:
        for item in getattr(line, "dts", []):
            found.append(item.dt)
    return found


class Calendar:
    def __init__(self, calendar_id, summary, zone, role, primary):
        self.id = calendar_id
        self.summary = summary
        self.time_zone = zone
        self.access_role = role
        self.primary = primary
        self.acl = []            # [(scope id, role)]
        self.omit = []
        self.default_reminders = []
        self.events = []         # listed without singleEvents
        self.instances = []      # listed with singleEvents=true
        self.files = {}          # Drive file id -> bytes of the events' attachments

    def entry(self):
        entry = {"kind": "calendar#calendarListEntry", "etag": '"%s"' % event_id(self.id), "id": self.id,
                 "summary": self.summary, "timeZone": self.time_zone, "accessRole": self.access_role,
                 "defaultReminders": list(self.default_reminders)}
        if self.primary:
            entry["primary"] = True
        for member in self.omit:
            entry.pop(member, None)
        return entry


def read_events(calendar, path):
    with open(path, "rb") as source:
        try:
            parsed = icalendar.Calendar.from_ical(source.read())
        except ValueError as error:
            raise SeedError("%s: %s" % (path, error))
    zone = str(parsed.get("X-WR-TIMEZONE", "")) or calendar.time_zone
    calendar.time_zone = zone
    masters = {}
    changed = []
    singles = []
    for event in parsed.walk("VEVENT"):
        uid = str(event.get("UID", "")) or "%s-%d" % (os.path.basename(path), len(singles) + len(changed))
        if event.get("RECURRENCE-ID") is not None:
            changed.append((uid, event))
        elif event.get("RRULE") is not None or event.get("RDATE") is not None:
            masters[uid] = event
        else:
            singles.append((uid, event))

    seed_folder = os.path.dirname(os.path.dirname(path))

    def resource(uid, event, identifier):
        start = event.decoded("DTSTART")
        end = event.decoded("DTEND") if event.get("DTEND") is not None else start
        item = {"kind": "calendar#event", "id": identifier, "status": "confirmed",
                "summary": str(event.get("SUMMARY", "")), "iCalUID": uid,
                "start": google_time(start, zone), "end": google_time(end, zone)}
        item.update(event_members(event, start, calendar, seed_folder))
        return item

    for uid, event in singles:
        item = resource(uid, event, event_id(uid))
        calendar.events.append(item)
        calendar.instances.append(item)
    for uid, event in sorted(masters.items()):
        master_id = event_id(uid)
        master = resource(uid, event, master_id)
        master["recurrence"] = [line for line in event.to_ical().decode("utf-8").replace("\r\n ", "")
                                .split("\r\n") if line.split(":")[0].split(";")[0] in ("RRULE", "EXDATE", "RDATE")]
        calendar.events.append(master)
        start = event.decoded("DTSTART")
        end = event.decoded("DTEND") if event.get("DTEND") is not None else start
        length = end - start
        overrides = {stamp(e.decoded("RECURRENCE-ID")): e for u, e in changed if u == uid}
        excluded = {stamp(value) for value in values_of(event.get("EXDATE", []))}
        cancelled = {key for key, override in overrides.items()
                     if str(override.get("STATUS", "")).upper() == "CANCELLED"}
        for key, override in sorted(overrides.items()):
            original = google_time(override.decoded("RECURRENCE-ID"), zone)
            if key in cancelled:
                calendar.events.append({"kind": "calendar#event", "id": "%s_%s" % (master_id, key),
                                        "status": "cancelled", "recurringEventId": master_id,
                                        "originalStartTime": original})
                continue
            item = resource(uid, override, "%s_%s" % (master_id, key))
            item["recurringEventId"] = master_id
            item["originalStartTime"] = original
            calendar.events.append(item)
        for occurrence in occurrences(event, start):
            key = stamp(occurrence)
            if key in excluded or key in cancelled:
                continue
            if key in overrides:
                item = resource(uid, overrides[key], "%s_%s" % (master_id, key))
            else:
                item = resource(uid, event, "%s_%s" % (master_id, key))
                item["start"] = google_time(occurrence, zone)
                item["end"] = google_time(occurrence + length, zone)
            item["recurringEventId"] = master_id
            item["originalStartTime"] = google_time(occurrence, zone)
            calendar.instances.append(item)


RESPONSES = {"ACCEPTED": "accepted", "DECLINED": "declined", "TENTATIVE": "tentative"}


def address_of(value):
    text = str(value)
    return text[7:] if text.lower().startswith("mailto:") else text


def lines_of(event, name):
    value = event.get(name)
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def event_members(event, start, calendar, seed_folder):
    """The members of an event resource beside id, status, times and UID."""
    item = {}
    for name, member in (("DESCRIPTION", "description"), ("LOCATION", "location")):
        if event.get(name) is not None:
            item[member] = str(event.get(name))
    if event.get("STATUS") is not None:
        item["status"] = str(event.get("STATUS")).lower()
    if event.get("SEQUENCE") is not None:
        item["sequence"] = int(str(event.get("SEQUENCE")))
    if str(event.get("CLASS", "")).upper() in ("PRIVATE", "CONFIDENTIAL"):
        item["visibility"] = "private"
    if str(event.get("TRANSP", "")).upper() == "TRANSPARENT":
        item["transparency"] = "transparent"
    organizer = event.get("ORGANIZER")
    organizer_address = address_of(organizer) if organizer is not None else ""
    if organizer is not None:
        item["creator"] = {"email": organizer_address}
        item["organizer"] = {"email": organizer_address}
        if organizer.params.get("CN"):
            item["organizer"]["displayName"] = str(organizer.params["CN"])
    attendees = []
    for attendee in lines_of(event, "ATTENDEE"):
        entry = {"email": address_of(attendee),
                 "responseStatus": RESPONSES.get(str(attendee.params.get("PARTSTAT", "")).upper(), "needsAction")}
        if attendee.params.get("CN"):
            entry["displayName"] = str(attendee.params["CN"])
        if str(attendee.params.get("ROLE", "")).upper() == "OPT-PARTICIPANT":
            entry["optional"] = True
        if str(attendee.params.get("CUTYPE", "")).upper() in ("ROOM", "RESOURCE"):
            entry["resource"] = True
        if organizer_address and entry["email"].lower() == organizer_address.lower():
            entry["organizer"] = True
        attendees.append(entry)
    if attendees:
        item["attendees"] = attendees
    overrides = []
    for alarm in event.walk("VALARM"):
        trigger = alarm.get("TRIGGER")
        if trigger is None:
            continue
        value = trigger.dt
        lead = -value if isinstance(value, datetime.timedelta) else \
            (start - value if isinstance(start, datetime.datetime) else None)
        if lead is None:
            continue
        overrides.append({"method": "email" if str(alarm.get("ACTION", "")).upper() == "EMAIL" else "popup",
                          "minutes": int(lead.total_seconds() // 60)})
    item["reminders"] = {"useDefault": False, "overrides": overrides} if overrides else {"useDefault": True}
    conference = event.get("X-GOOGLE-CONFERENCE")
    if conference is not None:
        uri = str(conference)
        item["conferenceData"] = {"entryPoints": [{"entryPointType": "video", "uri": uri, "label": uri}],
                                  "conferenceSolution": {"key": {"type": "hangoutsMeet"}, "name": "Google Meet"},
                                  "conferenceId": event_id(uri)[:10]}
    properties = {}
    for name, member in (("X-PRIVATE-PROPERTY", "private"), ("X-SHARED-PROPERTY", "shared")):
        for line in lines_of(event, name):
            key, _, value = str(line).partition("=")
            properties.setdefault(member, {})[key] = value
    if properties:
        item["extendedProperties"] = properties
    attachments = []
    for attach in lines_of(event, "ATTACH"):
        value = str(attach)
        title = str(attach.params.get("X-FILENAME", "")) or value.rstrip("/").split("/")[-1]
        local = os.path.join(seed_folder, value)
        if not value.lower().startswith(("http:", "https:")) and os.path.isfile(local):
            file_id = "1" + hashlib.sha1(value.encode("utf-8")).hexdigest()[:32]
            with open(local, "rb") as source:
                calendar.files[file_id] = source.read()
            attachments.append({"fileUrl": "https://drive.google.com/open?id=" + file_id, "title": title,
                                "fileId": file_id,
                                "mimeType": str(attach.params.get("FMTTYPE", "application/octet-stream"))})
        else:
            attachments.append({"fileUrl": value, "title": title})
    if attachments:
        item["attachments"] = attachments
    return item


def occurrences(event, start):
    """The starts a series' RRULE and RDATE give, at most EXPANSION_LIMIT."""
    found = []
    all_day = not isinstance(start, datetime.datetime)
    first = datetime.datetime(start.year, start.month, start.day) if all_day else start
    rule = event.get("RRULE")
    if rule is not None:
        text = rule.to_ical().decode("utf-8")
        for index, value in enumerate(rrule.rrulestr(text, dtstart=first, forceset=True, ignoretz=False)):
            if index >= EXPANSION_LIMIT:
                break
            found.append(value.date() if all_day else value)
    for value in values_of(event.get("RDATE", [])):
        if value not in found:
            found.append(value)
    return found


class Directory:
    """Every account's calendars and the customer's resource calendars."""

    def __init__(self, seed, addresses):
        self.accounts = {}
        for address in addresses:
            self.accounts[address.lower()] = read_account(os.path.join(seed, address), address)
        self.resources = []
        self.resource_calendars = {}
        path = os.path.join(seed, "resources.json")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as source:
                self.resources = json.load(source)
        for resource in self.resources:
            email = resource.get("resourceEmail", "")
            calendar = Calendar(email, resource.get("resourceName", ""), "UTC", "owner", False)
            ics = os.path.join(seed, "resources", email + ".ics")
            if os.path.exists(ics):
                read_events(calendar, ics)
            self.resource_calendars[email.lower()] = calendar

    def calendars(self, address):
        return self.accounts.get(address.lower(), [])

    def find(self, address, calendar_id):
        for calendar in self.calendars(address):
            if calendar.id == calendar_id or (calendar_id == "primary" and calendar.primary):
                return calendar
        return self.resource_calendars.get(calendar_id.lower())


def read_account(folder, address):
    settings = {}
    path = os.path.join(folder, "calendars.json")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as source:
            settings = json.load(source)
    ics_folder = os.path.join(folder, "calendars")
    files = sorted(name for name in os.listdir(ics_folder) if name.lower().endswith(".ics")) \
        if os.path.isdir(ics_folder) else []
    primary = settings.get("primary")
    calendars = {}
    for name in files:
        summary = name[:-len(".ics")]
        is_primary = summary == primary
        default_id = address if is_primary else \
            "%s@group.calendar.google.com" % hashlib.sha1((address + "/" + summary).encode("utf-8")).hexdigest()
        calendar = Calendar(settings.get("ids", {}).get(summary, default_id), summary, "UTC",
                            settings.get("accessRole", {}).get(summary, "owner"), is_primary)
        read_events(calendar, os.path.join(ics_folder, name))
        if summary in settings.get("acl", {}):
            calendar.acl = [tuple(rule) for rule in settings["acl"][summary]]
        elif calendar.access_role == "owner":
            calendar.acl = [("user:" + address, "owner")]
        calendar.omit = settings.get("omit", {}).get(summary, [])
        calendar.default_reminders = settings.get("defaultReminders", {}).get(summary, [])
        calendars[summary] = calendar
    order = settings.get("order") or sorted(calendars, key=lambda s: (s != primary, s))
    return [calendars[summary] for summary in order if summary in calendars]


# ---- the routes ----

def page_size(verdict, default, largest):
    given = (verdict.query.get("maxResults") or [""])[0]
    size = int(given) if given and int(given) > 0 else default
    return min(size, largest)


def paged(items, verdict, key, default, largest, member):
    offset = 0
    token = (verdict.query.get("pageToken") or [""])[0]
    if token:
        offset = token_offset(key, token)
        if offset is None:
            return 400, ("Invalid page token value.", "invalid")
    size = page_size(verdict, default, largest)
    answer = {member: items[offset:offset + size]}
    if offset + size < len(items):
        answer["nextPageToken"] = page_token(key, offset + size)
    return 200, answer


def calendar_list(directory, verdict, account):
    entries = [calendar.entry() for calendar in directory.calendars(account.address)]
    status, answer = paged(entries, verdict, listing_key(account.address, "calendarList"), DEFAULT_LIST_PAGE,
                           LARGEST_LIST_PAGE, "items")
    if status == 200:
        answer.update({"kind": "calendar#calendarList", "etag": '"p33c"'})
    return status, answer


def acl_list(directory, verdict, account):
    calendar = directory.find(account.address, verdict.path_values["calendarId"])
    if calendar is None:
        return 404, ("Not Found", "notFound")
    if calendar.access_role != "owner":
        return 403, ("Forbidden", "forbidden")
    items = [{"kind": "calendar#aclRule", "etag": '"%s"' % event_id(scope + role), "id": scope,
              "scope": {"type": scope.split(":")[0], "value": scope.partition(":")[2]}, "role": role}
             for scope, role in calendar.acl]
    return 200, {"kind": "calendar#acl", "etag": '"a"', "items": items}


def events_list(directory, verdict, account):
    calendar_id = verdict.path_values["calendarId"]
    calendar = directory.find(account.address, calendar_id)
    if calendar is None:
        return 404, ("Not Found", "notFound")
    single = (verdict.query.get("singleEvents") or ["false"])[0].lower() == "true"
    items = calendar.instances if single else calendar.events
    status, answer = paged(items, verdict, listing_key(account.address, calendar.id, single), DEFAULT_EVENT_PAGE,
                           LARGEST_EVENT_PAGE, "items")
    if status == 200:
        answer.update({"kind": "calendar#events", "summary": calendar.summary, "timeZone": calendar.time_zone,
                       "accessRole": calendar.access_role})
    return status, answer


def resources_list(directory, verdict, account):
    if verdict.path_values.get("customer") != "my_customer":
        return 404, ("Resource Not Found: customer", "notFound")
    status, answer = paged(list(directory.resources), verdict, listing_key("resources"), DEFAULT_RESOURCE_PAGE,
                           LARGEST_RESOURCE_PAGE, "items")
    if status == 200:
        answer["kind"] = "admin#directory#resources#calendars#calendarResourcesList"
    return status, answer


def series_of(directory, verdict, account):
    calendar = directory.find(account.address, verdict.path_values["calendarId"])
    if calendar is None:
        return None, None
    event = verdict.path_values["eventId"]
    return calendar, next((item for item in calendar.events if item["id"] == event), None)


def events_instances(directory, verdict, account):
    calendar, master = series_of(directory, verdict, account)
    if master is None:
        return 404, ("Not Found", "notFound")
    items = [item for item in calendar.instances if item.get("recurringEventId") == master["id"]]
    if not items and "recurrence" not in master:
        items = [master]
    status, answer = paged(items, verdict, listing_key(account.address, calendar.id, master["id"]),
                           DEFAULT_EVENT_PAGE, LARGEST_EVENT_PAGE, "items")
    if status == 200:
        answer.update({"kind": "calendar#events", "summary": calendar.summary, "timeZone": calendar.time_zone,
                       "accessRole": calendar.access_role})
    return status, answer


def events_delete(directory, verdict, account):
    """(204, None) once the event (a series with its instances) is gone."""
    calendar, master = series_of(directory, verdict, account)
    if master is None:
        return 404, ("Not Found", "notFound")
    gone = master["id"]
    calendar.events = [item for item in calendar.events
                       if item["id"] != gone and item.get("recurringEventId") != gone]
    calendar.instances = [item for item in calendar.instances
                          if item["id"] != gone and item.get("recurringEventId") != gone]
    return 204, None


def attachment_data(directory, file_id):
    """The bytes of an event attachment's Drive file, or None."""
    for calendars in list(directory.accounts.values()) + [list(directory.resource_calendars.values())]:
        for calendar in calendars:
            if file_id in calendar.files:
                return calendar.files[file_id]
    return None
