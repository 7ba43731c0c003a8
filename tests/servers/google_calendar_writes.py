"""What the fake Google service's calendars take in (Debian's Python with
python3-dateutil): calendars.insert, events.import and events.insert (the
event stored as sent, a series expanded into its instances in its own
zone), events.update of an event or of one instance ("<id>_<start>", the
start in UTC: "YYYYMMDDTHHMMSSZ", or "YYYYMMDD" for an all-day series), and
events.list by iCalUID. The calendars are google_calendar.py's.

events.import of an iCalUID the calendar holds updates that event, as
Google does; events.insert of one is refused 409. Google's refusals of an
organizer the calendar's owner is not, and of an expired token, come from
script.json: {"calendar.events.import": [{"status": 403, "message": "The
owner of the calendar must either be the organizer or an attendee of an
event that is imported."}]}.

dump(directory, address) gives the account's calendars as --dump shows
them: [{"id", "summary", "primary", "events": [the events as listed
without singleEvents: series, single events, and the changed and
cancelled instances with their recurringEventId]}].
"""
import datetime
import hashlib
import zoneinfo

from dateutil import rrule

import google_calendar

STAMP = "2024-01-01T00:00:00.000Z"


def parse_time(value):
    """(datetime or date, all-day) of an EventDateTime, or None."""
    if not isinstance(value, dict):
        return None
    zone_name = value.get("timeZone") or "UTC"
    try:
        zone = zoneinfo.ZoneInfo(zone_name)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        zone = datetime.timezone.utc
    if value.get("dateTime"):
        text = value["dateTime"].replace("Z", "+00:00")
        try:
            moment = datetime.datetime.fromisoformat(text)
        except ValueError:
            return None
        if moment.tzinfo is None:
            moment = moment.replace(tzinfo=zone)
        return moment.astimezone(zone), False
    if value.get("date"):
        try:
            return datetime.date.fromisoformat(value["date"]), True
        except ValueError:
            return None
    return None


def instance_key(moment, all_day):
    if all_day:
        return moment.strftime("%Y%m%d")
    return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def time_value(moment, all_day, zone_name):
    if all_day:
        return {"date": moment.isoformat()}
    return {"dateTime": moment.isoformat(), "timeZone": zone_name}


def expand(calendar, master):
    """The instances of a stored series into calendar.instances."""
    start = parse_time(master.get("start"))
    end = parse_time(master.get("end"))
    if start is None or end is None:
        return
    (first, all_day), (last, _) = start, end
    length = last - first
    zone_name = master["start"].get("timeZone", "UTC")
    rules = [line[len("RRULE:"):] for line in master.get("recurrence", []) if line.startswith("RRULE:")]
    if not rules:
        return
    begin = datetime.datetime(first.year, first.month, first.day) if all_day else first
    for index, moment in enumerate(rrule.rrulestr(rules[0], dtstart=begin)):
        if index >= google_calendar.EXPANSION_LIMIT:
            break
        if all_day:
            moment = moment.date()
        item = {key: value for key, value in master.items() if key not in ("recurrence", "id", "start", "end")}
        item.update({"id": "%s_%s" % (master["id"], instance_key(moment, all_day)),
                     "start": time_value(moment, all_day, zone_name),
                     "end": time_value(moment + length, all_day, zone_name),
                     "recurringEventId": master["id"],
                     "originalStartTime": time_value(moment, all_day, zone_name)})
        calendar.instances.append(item)


def masters(calendar):
    return [item for item in calendar.events if "recurringEventId" not in item]


def store_event(directory, verdict, account, importing):
    calendar = directory.find(account.address, verdict.path_values["calendarId"])
    if calendar is None:
        return 404, ("Not Found", "notFound")
    body = dict(verdict.body or {})
    if parse_time(body.get("start")) is None or parse_time(body.get("end")) is None:
        return 400, ("Missing start or end time.", "required")
    uid = body.get("iCalUID", "")
    if importing and not uid:
        return 400, ("Missing iCalUID.", "required")
    known = next((item for item in masters(calendar) if uid and item.get("iCalUID") == uid), None)
    if known is not None and not importing:
        return 409, ("The requested identifier already exists.", "duplicate")
    if known is not None:
        forget(calendar, known["id"])
        identifier = known["id"]
    else:
        identifier = google_calendar.event_id("%s/%s/%d" % (calendar.id, uid, len(calendar.events)))
    if not uid:
        uid = identifier + "@google.com"
    body.update({"kind": "calendar#event", "id": identifier, "iCalUID": uid,
                 "etag": '"%s"' % hashlib.sha1(identifier.encode("utf-8")).hexdigest()[:16],
                 "htmlLink": "https://www.google.com/calendar/event?eid=" + identifier,
                 "created": STAMP, "updated": STAMP})
    body.setdefault("status", "confirmed")
    body.setdefault("organizer", {"email": calendar.id})
    calendar.events.append(body)
    if body.get("recurrence"):
        expand(calendar, body)
    else:
        calendar.instances.append(body)
    return 200, body


def forget(calendar, identifier):
    calendar.events = [item for item in calendar.events
                       if item["id"] != identifier and item.get("recurringEventId") != identifier]
    calendar.instances = [item for item in calendar.instances
                          if item["id"] != identifier and item.get("recurringEventId") != identifier]


def events_import(directory, verdict, account):
    return store_event(directory, verdict, account, True)


def events_insert(directory, verdict, account):
    return store_event(directory, verdict, account, False)


def events_update(directory, verdict, account):
    calendar = directory.find(account.address, verdict.path_values["calendarId"])
    if calendar is None:
        return 404, ("Not Found", "notFound")
    identifier = verdict.path_values["eventId"]
    body = dict(verdict.body or {})
    if parse_time(body.get("start")) is None or parse_time(body.get("end")) is None:
        return 400, ("Missing start or end time.", "required")
    instance = next((item for item in calendar.instances if item["id"] == identifier), None)
    master = next((item for item in masters(calendar) if item["id"] == identifier), None)
    if instance is not None and "recurringEventId" in instance:
        series = instance["recurringEventId"]
        calendar.events = [item for item in calendar.events if item["id"] != identifier]
        calendar.instances = [item for item in calendar.instances if item["id"] != identifier]
        if body.get("status") == "cancelled":
            calendar.events.append({"kind": "calendar#event", "id": identifier, "status": "cancelled",
                                    "recurringEventId": series,
                                    "originalStartTime": instance["originalStartTime"]})
            return 200, {"kind": "calendar#event", "id": identifier, "status": "cancelled"}
        changed = dict(instance)
        changed.update(body)
        changed.update({"id": identifier, "recurringEventId": series,
                        "originalStartTime": instance["originalStartTime"]})
        calendar.events.append(changed)
        calendar.instances.append(changed)
        return 200, changed
    if master is None:
        return 404, ("Not Found", "notFound")
    changed = dict(master)
    changed.update(body)
    changed["id"] = identifier
    forget(calendar, identifier)
    calendar.events.append(changed)
    if changed.get("recurrence"):
        expand(calendar, changed)
    else:
        calendar.instances.append(changed)
    return 200, changed


def calendars_insert(directory, verdict, account):
    summary = (verdict.body or {}).get("summary", "")
    if not summary.strip():
        return 400, ("Missing summary.", "required")
    calendars = directory.accounts.setdefault(account.address.lower(), [])
    identifier = "%s@group.calendar.google.com" % hashlib.sha1(
        ("%s/%s/%d" % (account.address, summary, len(calendars))).encode("utf-8")).hexdigest()
    calendar = google_calendar.Calendar(identifier, summary, "UTC", "owner", False)
    calendar.acl = [("user:" + account.address, "owner")]
    calendars.append(calendar)
    return 200, {"kind": "calendar#calendar", "etag": '"%s"' % identifier[:12], "id": identifier,
                 "summary": summary, "timeZone": "UTC"}


def events_list(directory, verdict, account):
    """events.list, narrowed to one iCalUID when the query names one."""
    uid = (verdict.query.get("iCalUID") or [""])[0]
    if not uid:
        return google_calendar.events_list(directory, verdict, account)
    calendar = directory.find(account.address, verdict.path_values["calendarId"])
    if calendar is None:
        return 404, ("Not Found", "notFound")
    items = [item for item in calendar.events if item.get("iCalUID") == uid]
    return 200, {"kind": "calendar#events", "summary": calendar.summary, "timeZone": calendar.time_zone,
                 "accessRole": calendar.access_role, "items": items}


ROUTES = {
    "calendar.calendars.insert": calendars_insert,
    "calendar.events.import": events_import,
    "calendar.events.insert": events_insert,
    "calendar.events.update": events_update,
    "calendar.events.list": events_list,
}


def dump(directory, address):
    return [{"id": calendar.id, "summary": calendar.summary, "primary": calendar.primary,
             "events": list(calendar.events)}
            for calendar in directory.calendars(address)]
