"""The calendar interface of fake_zoho.py's Zoho account: events made from
the seed's VEVENTs (python3-icalendar), the events list by "range" windows,
one event with its instances, and event attachments.

A VEVENT becomes an event as Zoho Calendar gives it: "dateandtime" with
"start", "end" and "timezone" (the start's zone), "isallday", "title",
"description", "location", "rrule", "reminders" (from VALARM triggers:
"-PT15M" gives {"minutes": "-15"}), "organizer" and "attendees"
(privilege 4 for the organizer), "attach" (BINARY attachments, bytes kept
for the download). A VEVENT with RECURRENCE-ID is a changed instance of
its series ("isbrk" true, "recurrenceid"), one with STATUS:CANCELLED as
well a deleted one ("estatus" "deleted").

Times are written as Zoho writes them: "20240115T103000+0100" (the offset
at that moment), "20240115T103000Z" for UTC, "20240115" all day. The
seed's own property X-FAKE-ZOHO-TIME chooses another form for tests:
"wall" writes the wall-clock time of the zone without an offset, "utc"
writes UTC with "Z".

The events list refuses, as Zoho's calendar interface does, a request
without a "range" ({"start": "yyyymmdd", "end": "yyyymmdd"}) or with one of
more than 31 days. A window holds every event whose start falls in it and
every recurring series that began before its end (and has not ended by
its UNTIL before its start), so a series is met in many windows."""
import base64
import datetime
import json
import urllib.parse

RANGE_DAYS = 31


def _text(component, name):
    value = component.get(name)
    return str(value) if value is not None else ""


def _zone_name(value):
    if not isinstance(value, datetime.datetime) or value.tzinfo is None:
        return ""
    return getattr(value.tzinfo, "key", None) or getattr(value.tzinfo, "zone", None) or str(value.tzinfo)


def zoho_time(value, form=""):
    """An iCalendar date or date-time as Zoho's calendar writes it."""
    if not isinstance(value, datetime.datetime):
        return value.strftime("%Y%m%d")
    if value.tzinfo is None or form == "wall":
        return value.strftime("%Y%m%dT%H%M%S")
    if form == "utc" or value.utcoffset() == datetime.timedelta(0):
        return value.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    return value.strftime("%Y%m%dT%H%M%S%z")


def _utc_date(value):
    """The UTC date of a start (a date stays)."""
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(datetime.timezone.utc)
        return value.date()
    return value


def _reminders(component):
    found = []
    for alarm in component.walk("VALARM"):
        trigger = alarm.get("TRIGGER")
        if trigger is None or not isinstance(trigger.dt, datetime.timedelta):
            continue
        minutes = int(trigger.dt.total_seconds() // 60)
        found.append({"action": "popup", "minutes": str(minutes)})
    return found


def event(component, number):
    """The event of a VEVENT, with the fake's own "_first" and "_until"
    (the UTC dates the list windows are matched by) and attachment bytes."""
    start = component.decoded("DTSTART")
    end = component.decoded("DTEND") if component.get("DTEND") else start
    form = _text(component, "X-FAKE-ZOHO-TIME").lower()
    all_day = not isinstance(start, datetime.datetime)
    zone = _zone_name(start)
    made = {"uid": _text(component, "UID") or "e%d" % number, "title": _text(component, "SUMMARY"),
            "dateandtime": {"start": zoho_time(start, form), "end": zoho_time(end, form),
                            "timezone": _text(component, "X-FAKE-ZOHO-ZONE") or zone or "UTC"},
            "isallday": all_day, "description": _text(component, "DESCRIPTION"),
            "location": _text(component, "LOCATION"), "_first": _utc_date(start).isoformat()}
    if component.get("RRULE"):
        rule = component.get("RRULE")
        made["rrule"] = "RRULE:" + rule.to_ical().decode("utf-8")
        until = rule.get("UNTIL")
        made["_until"] = _utc_date(until[0]).isoformat() if until else "9999-12-31"
    if component.get("RECURRENCE-ID"):
        made["recurrenceid"] = zoho_time(component.decoded("RECURRENCE-ID"), form)
        made["isbrk"] = True
        made["_first"] = _utc_date(component.decoded("RECURRENCE-ID")).isoformat()
    if _text(component, "STATUS").upper() == "CANCELLED":
        made["estatus"] = "deleted"
        made.pop("isbrk", None)
    reminders = _reminders(component)
    if reminders:
        made["reminders"] = reminders
    attachments = component.get("ATTACH")
    if attachments is not None:
        attachments = attachments if isinstance(attachments, list) else [attachments]
        made["attach"] = []
        for index, attachment in enumerate(attachments):
            if attachment.params.get("VALUE") != "BINARY":
                continue
            name = attachment.params.get("FILENAME") or attachment.params.get("X-FILENAME") or "file%d" % index
            made["attach"].append({"fileName": str(name), "contentType": str(attachment.params.get("FMTTYPE", "")),
                                   "fileId": "f%d-%d" % (number, index),
                                   "data": base64.b64decode(str(attachment)).decode("latin-1")})
    organizer = component.get("ORGANIZER")
    attendees = component.get("ATTENDEE")
    if attendees is not None:
        attendees = attendees if isinstance(attendees, list) else [attendees]
        made["organizer"] = str(organizer).split(":", 1)[-1] if organizer is not None else ""
        if _text(component, "X-FAKE-ZOHO-ROLE"):
            made["role"] = _text(component, "X-FAKE-ZOHO-ROLE")
        made["attendees"] = [{"email": str(attendee).split(":", 1)[-1],
                              "status": str(attendee.params.get("PARTSTAT", "NEEDS-ACTION")),
                              "attendance": 1 if attendee.params.get("ROLE", "") != "OPT-PARTICIPANT" else 2,
                              "privilege": 4 if str(attendee).split(":", 1)[-1] == made["organizer"] else 0}
                             for attendee in attendees]
    return made


def public_event(made):
    """An event as the calendar interface shows it: attachments without
    their bytes, none of the fake's own members."""
    shown = {name: value for name, value in made.items() if not name.startswith("_")}
    if "attach" in shown:
        shown["attach"] = [{name: value for name, value in item.items() if name != "data"} for item in shown["attach"]]
    return shown


def _range_dates(query):
    """(start, end) dates of the query's "range", or a reason."""
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    texts = [value for name, value in pairs if name == "range"]
    if not texts:
        return "the events list takes no request without a range"
    try:
        window = json.loads(texts[0])
        start = datetime.datetime.strptime(window["start"][:8], "%Y%m%d").date()
        end = datetime.datetime.strptime(window["end"][:8], "%Y%m%d").date()
    except (ValueError, KeyError, TypeError, AttributeError):
        return "range=%s is no {\"start\": yyyymmdd, \"end\": yyyymmdd}" % texts[0]
    if end < start:
        return "the range ends before it starts"
    if (end - start).days > RANGE_DAYS:
        return "the range spans %d days, more than %d" % ((end - start).days, RANGE_DAYS)
    return start, end


def range_problems(query):
    found = _range_dates(query)
    return [found] if isinstance(found, str) else []


def _in_window(made, start, end):
    first = datetime.date.fromisoformat(made["_first"])
    if "_until" in made and "recurrenceid" not in made:
        return first <= end and datetime.date.fromisoformat(made["_until"]) >= start
    return start <= first <= end


def answer(route_name, calendar, values, query):
    """(status, JSON) or (status, bytes, content type) of the events list,
    one event, or an attachment of the calendar."""
    if route_name == "events":
        start, end = _range_dates(query)
        return 200, {"events": [public_event(made) for made in calendar["events"] if _in_window(made, start, end)]}
    series = [made for made in calendar["events"] if made["uid"] == values["event"]]
    if not series:
        return 404, {"error": [{"code": "EVENT_NOT_FOUND"}]}
    if route_name == "event":
        main = [made for made in series if not made.get("isbrk") and made.get("estatus") != "deleted"]
        return 200, {"events": [public_event(made) for made in main + [made for made in series if made not in main]]}
    for made in series:
        for attachment in made.get("attach", []):
            if attachment["fileId"] == values["file"]:
                return 200, attachment["data"].encode("latin-1"), attachment.get("contentType", "")
    return 404, {"error": [{"code": "ATTACHMENT_NOT_FOUND"}]}
