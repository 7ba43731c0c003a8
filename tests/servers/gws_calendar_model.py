"""The fake GroupWise server's calendar items (groupwise_ws.py): the
appointments of calendar/<name>/*.ics seeds, read with python3-icalendar,
and the Appointment element a getItemRequest answers, in the order of the
published schema (Item, ContainerItem, BoxEntry, Mail, CalendarItem,
Appointment).

Each VEVENT of a seed file becomes items of the calendar:
    SUMMARY (subject), LOCATION (place), DTSTART and DTEND (startDate and
    endDate in UTC; an all-day event also gives startDay, endDay and
    allDayEvent 1), a VALARM with a TRIGGER before the start (alarm
    enabled="1", in seconds), TRANSP, STATUS:TENTATIVE or
    X-MICROSOFT-CDO-BUSYSTATUS (acceptLevel Free, Tentative, Busy or
    OutOfOffice), ORGANIZER (distribution/from), every ATTENDEE (a
    recipient, distType CC for ROLE=OPT-PARTICIPANT, with a recipientStatus
    of accepted or declined by its PARTSTAT), DESCRIPTION (the message
    part, text/plain), X-ALT-DESC;FMTTYPE=text/html (the attachment
    "text.htm", as GroupWise keeps an HTML body), PRIORITY (options/
    priority), UID (iCalId), a TZID of DTSTART (timezone/standard/name),
    CREATED or DTSTAMP (created; modified too).
A VEVENT with an RRULE is a series as GroupWise keeps one: an item for
each instance (all of them for a COUNT or an UNTIL; the first
X-GWS-INSTANCES, 5 unless given, for a rule without end; EXDATE leaves an
instance out), each carrying the rule (months counted from 0, as the
schema's Month has them) and the series' recurrenceKey. A VEVENT of the
same UID with a RECURRENCE-ID moves that instance: its own start, end and
summary, and its LAST-MODIFIED (else a day after created) as modified.
A file that icalendar cannot read, or that holds no VEVENT, is one empty
appointment.
"""
import base64
import datetime
import zlib
from xml.sax.saxutils import escape

import gws_schema

DEFAULT_INSTANCES = 5
INSTANCE_LIMIT = 2000
FREQUENCIES = {"DAILY": "Daily", "WEEKLY": "Weekly", "MONTHLY": "Monthly", "YEARLY": "Yearly"}
WEEKDAYS = {"SU": "Sunday", "MO": "Monday", "TU": "Tuesday", "WE": "Wednesday", "TH": "Thursday",
            "FR": "Friday", "SA": "Saturday"}
UTC = datetime.timezone.utc


def gws_time(value):
    return value.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%SZ")


class CalendarAttachment:
    """An attachment of an appointment, answered by getAttachmentRequest
    like gws_items.Attachment."""

    def __init__(self, attachment_id, name, content_type, data):
        self.id = attachment_id
        self.name = name
        self.content_type = content_type
        self.data = data
        self.charset = None
        self.code = 0
        self.reference = None


class Appointment:
    """One item of a calendar: an event, or one instance of a series."""

    def __init__(self):
        self.id = None
        self.container = None
        self.created = "2020-01-01T00:00:00Z"
        self.modified = None
        self.subject = ""
        self.place = None
        self.start = None       # aware datetime, or a date for an all-day event
        self.end = None
        self.all_day = False
        self.alarm = None       # seconds before the start
        self.accept_level = None
        self.organizer = None   # (name, address)
        self.attendees = []     # (name, address, distType, status or None)
        self.description = None
        self.html = None
        self.priority = None
        self.uid = None
        self.timezone = None    # (name, offset seconds)
        self.rrule = None       # the vRecur of the series
        self.recurrence_key = None
        self.attachments = []


def address_of(value):
    text = str(value)
    return text[7:] if text.lower().startswith("mailto:") else text


def to_utc(value, all_day):
    if all_day:
        return value
    if value.tzinfo is None:
        return value.replace(tzinfo=UTC)
    return value


def localize(naive, tz):
    if tz is None:
        return naive
    if hasattr(tz, "localize"):
        return tz.localize(naive)
    return naive.replace(tzinfo=tz)


def base_of(event, created):
    """The appointment a VEVENT describes, without its instances."""
    a = Appointment()
    a.created = created
    a.subject = str(event.get("SUMMARY") or "")
    location = event.get("LOCATION")
    a.place = str(location) if location is not None else None
    start = event.get("DTSTART").dt if event.get("DTSTART") is not None else None
    a.all_day = start is not None and not isinstance(start, datetime.datetime)
    a.start = to_utc(start, a.all_day) if start is not None else None
    if event.get("DTEND") is not None:
        a.end = to_utc(event.get("DTEND").dt, a.all_day)
    elif event.get("DURATION") is not None and a.start is not None:
        a.end = a.start + event.get("DURATION").dt
    elif a.start is not None:
        a.end = a.start + (datetime.timedelta(days=1) if a.all_day else datetime.timedelta(0))
    for alarm in event.walk("VALARM"):
        trigger = alarm.get("TRIGGER")
        if trigger is not None and isinstance(trigger.dt, datetime.timedelta) and trigger.dt <= datetime.timedelta(0):
            a.alarm = int(-trigger.dt.total_seconds())
            break
    busy = str(event.get("X-MICROSOFT-CDO-BUSYSTATUS") or "").upper()
    if busy in ("FREE", "TENTATIVE", "BUSY", "OOF"):
        a.accept_level = {"FREE": "Free", "TENTATIVE": "Tentative", "BUSY": "Busy", "OOF": "OutOfOffice"}[busy]
    elif str(event.get("TRANSP") or "").upper() == "TRANSPARENT":
        a.accept_level = "Free"
    elif str(event.get("STATUS") or "").upper() == "TENTATIVE":
        a.accept_level = "Tentative"
    else:
        a.accept_level = "Busy"
    organizer = event.get("ORGANIZER")
    if organizer is not None:
        a.organizer = (str(organizer.params.get("CN", "")), address_of(organizer))
    attendees = event.get("ATTENDEE")
    if attendees is not None and not isinstance(attendees, list):
        attendees = [attendees]
    for attendee in attendees or []:
        role = str(attendee.params.get("ROLE", "")).upper()
        status = {"ACCEPTED": "accepted", "DECLINED": "declined"}.get(str(attendee.params.get("PARTSTAT", "")).upper())
        a.attendees.append((str(attendee.params.get("CN", "")), address_of(attendee),
                            "CC" if role == "OPT-PARTICIPANT" else "TO", status))
    description = event.get("DESCRIPTION")
    a.description = str(description) if description is not None else None
    html = event.get("X-ALT-DESC")
    if html is not None and str(html.params.get("FMTTYPE", "")).lower() == "text/html":
        a.html = str(html)
    priority = event.get("PRIORITY")
    if priority is not None:
        number = int(priority)
        a.priority = "High" if 1 <= number <= 4 else "Low" if number >= 6 else "Standard"
    a.uid = str(event.get("UID")) if event.get("UID") is not None else None
    if start is not None and isinstance(start, datetime.datetime) and start.tzinfo is not None:
        tzid = event.get("DTSTART").params.get("TZID")
        if tzid:
            january = localize(datetime.datetime(start.year, 1, 15, 12), start.tzinfo)
            a.timezone = (str(tzid), int(january.utcoffset().total_seconds()))
    return a


def copy_of(base):
    a = Appointment()
    a.__dict__.update(base.__dict__)
    a.attendees = list(base.attendees)
    a.attachments = []
    return a


def instance_starts(event, rule):
    """The starts of a series' instances (naive local times or dates, as
    DTSTART has them) and the tz to put them in."""
    from dateutil import rrule as dateutil_rrule  # python3-dateutil

    start = event.get("DTSTART").dt
    all_day = not isinstance(start, datetime.datetime)
    tz = None if all_day else (start.tzinfo or UTC)
    naive = datetime.datetime(start.year, start.month, start.day) if all_day else start.replace(tzinfo=None)
    text = rule.to_ical().decode("ascii")
    if "UNTIL=" in text.upper():
        # Compare UNTIL with the naive local starts.
        until = rule.get("UNTIL")[0]
        if isinstance(until, datetime.datetime):
            until = (until.astimezone(tz).replace(tzinfo=None) if until.tzinfo and tz else until.replace(tzinfo=None))
        else:
            until = datetime.datetime(until.year, until.month, until.day, 23, 59, 59)
        parts = [p for p in text.split(";") if not p.upper().startswith("UNTIL=")]
        text = ";".join(parts + ["UNTIL=" + until.strftime("%Y%m%dT%H%M%S")])
    limited = "COUNT=" in text.upper() or "UNTIL=" in text.upper()
    wanted = INSTANCE_LIMIT if limited else int(str(event.get("X-GWS-INSTANCES") or DEFAULT_INSTANCES))
    excluded = set()
    exdates = event.get("EXDATE")
    for exdate in (exdates if isinstance(exdates, list) else [exdates] if exdates is not None else []):
        for value in exdate.dts:
            when = value.dt
            if isinstance(when, datetime.datetime):
                excluded.add(when.astimezone(tz).replace(tzinfo=None) if when.tzinfo and tz else when.replace(tzinfo=None))
            else:
                excluded.add(datetime.datetime(when.year, when.month, when.day))
    starts = []
    for when in dateutil_rrule.rrulestr(text, dtstart=naive):
        if len(starts) >= wanted:
            break
        if when in excluded:
            continue
        starts.append(when.date() if all_day else localize(when, tz))
    return starts, all_day


def series_key(uid):
    return (zlib.crc32(uid.encode("utf-8")) & 0x7FFFFFFF) or 1


def read_ics(path):
    """The appointments of a seed file, in order, or None when icalendar
    cannot read it or it holds no VEVENT."""
    import icalendar  # python3-icalendar

    try:
        with open(path, "rb") as source:
            calendar = icalendar.Calendar.from_ical(source.read())
    except (ValueError, IndexError, KeyError):
        return None
    events = list(calendar.walk("VEVENT"))
    if not events:
        return None
    overrides = {}
    for event in events:
        if event.get("RECURRENCE-ID") is not None:
            overrides.setdefault(str(event.get("UID")), []).append(event)
    appointments = []
    for event in events:
        if event.get("RECURRENCE-ID") is not None:
            continue
        stamp = event.get("CREATED") or event.get("DTSTAMP")
        created = gws_time(stamp.dt) if stamp is not None else "2020-01-01T00:00:00Z"
        base = base_of(event, created)
        rule = event.get("RRULE")
        if rule is None or event.get("DTSTART") is None:
            appointments.append(base)
            continue
        base.rrule = rule
        base.recurrence_key = series_key(base.uid or path)
        duration = (base.end - base.start) if base.end is not None else datetime.timedelta(0)
        starts, _ = instance_starts(event, rule)
        moved = {}
        for override in overrides.get(str(event.get("UID")), []):
            original = override.get("RECURRENCE-ID").dt
            moved[original if not isinstance(original, datetime.datetime) else original.astimezone(UTC)] = override
        for start in starts:
            instance = copy_of(base)
            instance.start = start
            instance.end = start + duration
            key = start if base.all_day else start.astimezone(UTC)
            override = moved.get(key)
            if override is not None:
                changed = base_of(override, created)
                instance.start, instance.end, instance.subject = changed.start, changed.end, changed.subject
                stamp = override.get("LAST-MODIFIED")
                instance.modified = gws_time(stamp.dt) if stamp is not None else gws_time(
                    datetime.datetime.strptime(created, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=UTC) +
                    datetime.timedelta(days=1))
            appointments.append(instance)
    return appointments


def element(name, value):
    return "<gwt:%s>%s</gwt:%s>" % (name, escape(str(value)), name)


def rrule_xml(rule):
    """The RecurrenceRule element of an icalendar vRecur."""
    xml = []
    frequency = FREQUENCIES.get(str(rule.get("FREQ", [""])[0]).upper())
    if frequency:
        xml.append(element("frequency", frequency))
    if rule.get("COUNT"):
        xml.append(element("count", int(rule["COUNT"][0])))
    if rule.get("UNTIL"):
        until = rule["UNTIL"][0]
        if isinstance(until, datetime.datetime):
            until = until.astimezone(UTC).date() if until.tzinfo else until.date()
        xml.append(element("until", until.isoformat()))
    if rule.get("INTERVAL"):
        xml.append(element("interval", int(rule["INTERVAL"][0])))
    days = []
    for day in rule.get("BYDAY", []):
        day = str(day).upper()
        name = WEEKDAYS.get(day[-2:])
        if not name:
            continue
        occurrence = day[:-2]
        if occurrence:
            days.append('<gwt:day occurrence="%d">%s</gwt:day>' % (int(occurrence), name))
        else:
            days.append(element("day", name))
    if days:
        xml.append("<gwt:byDay>%s</gwt:byDay>" % "".join(days))
    if rule.get("BYMONTHDAY"):
        xml.append("<gwt:byMonthDay>%s</gwt:byMonthDay>" % "".join(element("day", int(d)) for d in rule["BYMONTHDAY"]))
    if rule.get("BYMONTH"):
        # The schema's Month counts from 0.
        xml.append("<gwt:byMonth>%s</gwt:byMonth>" % "".join(element("month", int(m) - 1) for m in rule["BYMONTH"]))
    return "<gwt:rrule>%s</gwt:rrule>" % "".join(xml)


def person(tag, name, address, extra=""):
    return "<gwt:%s>%s%s%s</gwt:%s>" % (tag, element("displayName", name), element("email", address), extra, tag)


def appointment_xml(a):
    """The <gwm:item> of an Appointment."""
    xml = [element("id", a.id), element("modified", a.modified or a.created), element("container", a.container),
           element("created", a.created), element("delivered", a.created), element("subject", a.subject)]
    recipients = []
    for name, address, dist, status in a.attendees:
        extra = element("distType", dist)
        if status:
            extra += "<gwt:recipientStatus>%s%s</gwt:recipientStatus>" % (element("delivered", a.created),
                                                                          element(status, a.created))
        recipients.append(person("recipient", name, address, extra))
    distribution = person("from", *a.organizer) if a.organizer else ""
    if recipients:
        distribution += "<gwt:recipients>%s</gwt:recipients>" % "".join(recipients)
    if distribution:
        xml.append("<gwt:distribution>%s</gwt:distribution>" % distribution)
    if a.description is not None:
        body = a.description.encode("utf-8")
        xml.append('<gwt:message><gwt:part contentType="text/plain" length="%d">%s</gwt:part></gwt:message>'
                   % (len(body), base64.b64encode(body).decode("ascii")))
    if a.attachments:
        listed = "".join("<gwt:attachment>%s%s%s%s</gwt:attachment>"
                         % (element("id", at.id), element("name", at.name), element("contentType", at.content_type),
                            element("size", len(at.data))) for at in a.attachments)
        xml.append("<gwt:attachments>%s</gwt:attachments>" % listed)
    if a.priority:
        xml.append("<gwt:options>%s</gwt:options>" % element("priority", a.priority))
    if a.rrule is not None:
        xml.append(rrule_xml(a.rrule))
        xml.append(element("recurrenceKey", a.recurrence_key))
    if a.uid:
        xml.append(element("iCalId", a.uid))
    if a.start is not None:
        if a.all_day:
            xml.append(element("startDate", a.start.isoformat() + "T00:00:00Z"))
            xml.append(element("endDate", a.end.isoformat() + "T00:00:00Z"))
            xml.append(element("startDay", a.start.isoformat()))
            xml.append(element("endDay", a.end.isoformat()))
        else:
            xml.append(element("startDate", gws_time(a.start)))
            xml.append(element("endDate", gws_time(a.end)))
    if a.accept_level:
        xml.append(element("acceptLevel", a.accept_level))
    if a.alarm is not None:
        xml.append('<gwt:alarm enabled="1">%d</gwt:alarm>' % a.alarm)
    if a.all_day:
        xml.append(element("allDayEvent", 1))
    if a.place is not None:
        xml.append(element("place", a.place))
    if a.timezone:
        xml.append("<gwt:timezone><gwt:standard>%s%s</gwt:standard></gwt:timezone>"
                   % (element("name", a.timezone[0]), element("offset", a.timezone[1])))
    return '<gwm:item xsi:type="gwt:Appointment" xmlns:xsi="%s">%s</gwm:item>' % (gws_schema.XSI, "".join(xml))


def add_html_attachment(a):
    """GroupWise keeps an HTML description as the attachment "text.htm"."""
    if a.html is not None:
        a.attachments.append(CalendarAttachment("A1-%s" % a.id, "text.htm", "text/html", a.html.encode("utf-8")))
