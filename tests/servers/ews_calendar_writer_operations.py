"""CreateItem of calendar entries in the fake EWS server (fake_ews.py), as
the calendar writers send them: each CalendarItem of the request is stored
in the target folder as an entry that GetItem, FindItem and the look-ups
answer as they answer a seeded one (ews_calendar_items.py), so that the
calendar reader and python3-exchangelib read back what was written:
subject, body, categories, importance, sensitivity, reminder, start and
end, all-day mark (PropertyId 33301), free/busy, location, the attendees
with their responses, the series (pattern and range) and every extended
property (the global object id's "vCal-Uid" gives the UID; the sender
name and address properties give the organizer, else the mailbox user).

What Exchange refuses, this refuses the same way: a series whose range
ends before it starts gets ErrorRecurrenceHasNoOccurrence, a
StartTimeZone or EndTimeZone naming no zone the fake knows (a Windows id
of ../shared/fixtures' CLDR mapping or an IANA name) the SOAP fault
ErrorTimeZone. A series with a MeetingTimeZone instead (Exchange 2010's
form) runs in the zone it names, when the fake knows it.

A CalendarItem that carries its entry as iCalendar MIME content
(MimeContent, Base64) is read with python3-icalendar and stored as a
seeded entry is (ews_calendar_items.py): the VEVENT without RECURRENCE-ID
is the entry, the others its changed occurrences, EXDATE values its
deleted ones; the content is kept as the item's MIME content. Content
that is no calendar with a VEVENT gets ErrorMimeContentConversionFailed.
Scripted answers ("codes", faults) come first, as for any operation.
Other items go on to the mail CreateItem."""
import base64
import datetime
import re
import zoneinfo

from icalendar import Calendar, vRecur  # python3-icalendar

import ews_calendar_items
import ews_mailbox
import ews_occurrence_operations
from ews_mailbox import element
from ews_operations import M, T, fault, response, response_message

UTC = datetime.timezone.utc
APPOINTMENT_SET = "00062002-0000-0000-C000-000000000046"
MEETING_SET = "6ED8DA90-450B-101B-98DA-00AA003F1305"
RESPONSES = {"Accept": "Accept", "Decline": "Decline", "Tentative": "Tentative",
             "NoResponseReceived": "NoResponseReceived", "Unknown": "Unknown", "Organizer": "Organizer"}
DAY_CODES = {"Sunday": "SU", "Monday": "MO", "Tuesday": "TU", "Wednesday": "WE", "Thursday": "TH", "Friday": "FR",
             "Saturday": "SA"}
INDEX_NUMBERS = {"First": 1, "Second": 2, "Third": 3, "Fourth": 4, "Last": -1}
# Windows zone ids the fake knows beside IANA names.
WINDOWS_ZONES = {"UTC": "UTC", "GMT Standard Time": "Europe/London", "W. Europe Standard Time": "Europe/Berlin",
                 "Romance Standard Time": "Europe/Paris", "Eastern Standard Time": "America/New_York",
                 "Central Standard Time": "America/Chicago", "Mountain Standard Time": "America/Denver",
                 "Pacific Standard Time": "America/Los_Angeles", "Tokyo Standard Time": "Asia/Tokyo",
                 "India Standard Time": "Asia/Kolkata", "AUS Eastern Standard Time": "Australia/Sydney",
                 "Central Europe Standard Time": "Europe/Budapest"}


class ZoneUnknown(Exception):
    pass


def zone_of(zone_id):
    if not zone_id:
        return None
    name = WINDOWS_ZONES.get(zone_id, zone_id)
    try:
        return zoneinfo.ZoneInfo(name)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        raise ZoneUnknown(zone_id)


def parse_time(value, zone):
    """An xs:dateTime of the request: with "Z" UTC, without a zone in
    `zone` (the request's TimeZoneContext), else UTC."""
    value = (value or "").strip()
    if value.endswith("Z"):
        return datetime.datetime.strptime(value[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=UTC)
    moment = datetime.datetime.strptime(value[:19], "%Y-%m-%dT%H:%M:%S")
    return moment.replace(tzinfo=zone or UTC)


def people_of(new):
    people = []
    for list_name, kind in (("RequiredAttendees", "required"), ("OptionalAttendees", "optional"),
                            ("Resources", "resource")):
        holder = new.find(T + list_name)
        for attendee in (holder.findall(T + "Attendee") if holder is not None else []):
            mailbox = attendee.find(T + "Mailbox")
            people.append({"kind": kind, "name": mailbox.findtext(T + "Name") or "",
                           "address": mailbox.findtext(T + "EmailAddress") or "",
                           "response": RESPONSES.get(attendee.findtext(T + "ResponseType") or "", "Unknown")})
    return people


def rule_of(recurrence):
    """The RRULE (icalendar's vRecur) of a Recurrence element, and the
    range's start and end dates."""
    rule = {}
    pattern = next(child for child in recurrence if isinstance(child.tag, str))
    name = pattern.tag[len(T):]
    interval = pattern.findtext(T + "Interval")
    days = [DAY_CODES[day] for day in (pattern.findtext(T + "DaysOfWeek") or "").split() if day in DAY_CODES]
    if (pattern.findtext(T + "DaysOfWeek") or "") == "Weekday":
        days = ["MO", "TU", "WE", "TH", "FR"]
    index = INDEX_NUMBERS.get(pattern.findtext(T + "DayOfWeekIndex") or "")
    month = pattern.findtext(T + "Month")
    if name == "DailyRecurrence":
        rule["FREQ"] = ["DAILY"]
    elif name == "WeeklyRecurrence":
        rule["FREQ"] = ["WEEKLY"]
        rule["BYDAY"] = days
    elif name in ("AbsoluteMonthlyRecurrence", "RelativeMonthlyRecurrence"):
        rule["FREQ"] = ["MONTHLY"]
        if name.startswith("Absolute"):
            rule["BYMONTHDAY"] = [int(pattern.findtext(T + "DayOfMonth"))]
        else:
            rule["BYDAY"] = days
            rule["BYSETPOS"] = [index]
    else:
        rule["FREQ"] = ["YEARLY"]
        rule["BYMONTH"] = [ews_calendar_items.MONTH_NAMES.index(month) + 1]
        if name.startswith("Absolute"):
            rule["BYMONTHDAY"] = [int(pattern.findtext(T + "DayOfMonth"))]
        else:
            rule["BYDAY"] = days
            rule["BYSETPOS"] = [index]
    if interval and rule["FREQ"][0] != "YEARLY":
        rule["INTERVAL"] = [int(interval)]
    series_range = next(child for child in list(recurrence)[1:] if isinstance(child.tag, str))
    start = datetime.date.fromisoformat(series_range.findtext(T + "StartDate")[:10])
    end = None
    if series_range.tag == T + "NumberedRecurrence":
        rule["COUNT"] = [int(series_range.findtext(T + "NumberOfOccurrences"))]
    elif series_range.tag == T + "EndDateRecurrence":
        end = datetime.date.fromisoformat(series_range.findtext(T + "EndDate")[:10])
        rule["UNTIL"] = [datetime.datetime(end.year, end.month, end.day, 23, 59, 59, tzinfo=UTC)]
    return vRecur(rule), start, end


class StoredCalendarItem(ews_calendar_items.CalendarItem):
    """A calendar entry a CreateItem stored."""

    def __init__(self, mailbox, folder, new, context_zone):
        ews_mailbox.Item.__init__(self, mailbox, folder, b"", "IPM.Appointment")
        for prop in new.findall(T + "ExtendedProperty"):
            uri = prop.find(T + "ExtendedFieldURI")
            self.extended[ews_mailbox.extended_key(dict(uri.attrib))] = (dict(uri.attrib),
                                                                        prop.findtext(T + "Value") or "")
        value = self.property_value
        self.extra = {}
        if value({"PropertyTag": "0x3004", "PropertyType": "String"}):
            self.extra["comment"] = value({"PropertyTag": "0x3004", "PropertyType": "String"})
        teams = value({"PropertySetId": "00020329-0000-0000-C000-000000000046", "PropertyName": "SkypeTeamsMeetingUrl",
                       "PropertyType": "String"})
        if teams:
            self.extra["teams_url"] = teams
        self.props = {}
        self.sent = ews_calendar_items.STAMP
        self.unavailable = 0
        self.subject = new.findtext(T + "Subject") or ""
        self.location = new.findtext(T + "Location") or ""
        body = new.find(T + "Body")
        self.body = (body.text or "") if body is not None else ""
        if body is not None and body.get("BodyType") == "HTML":
            self.body = re.sub(r"<[^>]*>", "", self.body)
        self.uid = self.uid_of(value({"PropertySetId": MEETING_SET, "PropertyId": "3", "PropertyType": "Binary"}))
        self.start_text = new.findtext(T + "Start") or ""
        self.end_text = new.findtext(T + "End") or ""
        start_zone = None
        if new.find(T + "StartTimeZone") is not None:
            start_zone = zone_of(new.find(T + "StartTimeZone").get("Id"))
            self.extra["time_zone"] = new.find(T + "StartTimeZone").get("Id")
        elif new.find(T + "MeetingTimeZone") is not None:
            # Exchange 2010's form (as WorkMail's version-14 requests send
            # it): the series runs in the named zone; a name no zone table
            # knows leaves the request's own zone.
            try:
                start_zone = zone_of(new.find(T + "MeetingTimeZone").get("TimeZoneName"))
            except ZoneUnknown:
                start_zone = None
        self.start = parse_time(self.start_text, context_zone)
        self.end = parse_time(self.end_text, context_zone)
        self.all_day = value({"PropertySetId": APPOINTMENT_SET, "PropertyId": "33301",
                              "PropertyType": "Boolean"}) == "true"
        zone = start_zone or context_zone
        self.local_start = self.start.astimezone(zone) if zone else self.start
        if self.all_day:
            self.local_start = (self.start.astimezone(context_zone) if context_zone else self.start).date()
        name = value({"PropertyTag": "0x0042", "PropertyType": "String"})
        address = value({"PropertyTag": "0x0065", "PropertyType": "String"})
        self.organizer = (name, address) if name or address else (mailbox.address.split("@")[0], mailbox.address)
        self.attendees = people_of(new)
        self.my_response = "Organizer"
        self.categories = [entry.text or "" for entry in new.findall(T + "Categories/" + T + "String")]
        self.private = (new.findtext(T + "Sensitivity") or "") == "Private"
        self.importance = new.findtext(T + "Importance") or "Normal"
        self.busy = new.findtext(T + "LegacyFreeBusyStatus") or "Busy"
        minutes = new.findtext(T + "ReminderMinutesBeforeStart")
        self.reminder = int(minutes) if minutes is not None and new.findtext(T + "ReminderIsSet") != "false" else None
        recurrence = new.find(T + "Recurrence")
        self.rule = None
        self.deleted = []
        self.modified = []
        self.occurrences = []
        self.range_start = self.range_end = None
        if recurrence is not None:
            self.rule, self.range_start, self.range_end = rule_of(recurrence)
            self.occurrences = self.expand()
        self.attachment_list = []
        self.has_attachments = False
        self.neighbour = None

    def property_value(self, attributes):
        stored = self.extended.get(ews_mailbox.extended_key(attributes))
        return stored[1] if stored else ""

    @staticmethod
    def uid_of(global_id):
        """The UID a global object id carries in its "vCal-Uid" form."""
        try:
            data = base64.b64decode(global_id) if global_id else b""
        except ValueError:
            data = b""
        at = data.find(b"vCal-Uid")
        if at < 0:
            return global_id or ""
        return data[at + 12:].rstrip(b"\0").decode("utf-8", "replace")

    def extended_values(self):
        values = super().extended_values()
        for key, (attributes, value) in self.extended.items():
            values.setdefault(key, (attributes, value))
        return values


def mime_calendar_item(mailbox, folder, new):
    """The entry of a CalendarItem's iCalendar content, stored; None when
    the content is no calendar with a VEVENT."""
    try:
        data = base64.b64decode(new.findtext(T + "MimeContent") or "", validate=True)
        events = list(Calendar.from_ical(data).walk("VEVENT"))
    except ValueError:
        return None
    entries = [event for event in events if event.get("RECURRENCE-ID") is None]
    if len(entries) != 1 or entries[0].get("DTSTART") is None:
        return None
    kept = len(folder.items)
    try:
        item = ews_calendar_items.CalendarItem(mailbox, folder, entries[0],
                                               [event for event in events if event.get("RECURRENCE-ID")], {})
    except (ValueError, TypeError, AttributeError, KeyError):
        del folder.items[kept:]  # nothing of a half-read entry stays
        return None
    item.mime = data
    return item


class CalendarWriteOperations(ews_occurrence_operations.OccurrenceOperations):
    """CreateItem of CalendarItem elements."""

    def CreateItem(self, request, scripted):
        items = request.find(M + "Items")
        new_items = [child for child in (items if items is not None else []) if isinstance(child.tag, str)]
        if not new_items or any(child.tag != T + "CalendarItem" for child in new_items):
            return super().CreateItem(request, scripted)
        target = request.find(M + "SavedItemFolderId")
        folder, code = (self.mailbox.folder_by_name("calendar"), "NoError") if target is None else \
            self.folder_of(next(child for child in target if isinstance(child.tag, str)))
        context = None
        envelope = request.getparent().getparent() if request.getparent() is not None else None
        if envelope is not None:
            definition = envelope.find(".//" + T + "TimeZoneContext/" + T + "TimeZoneDefinition")
            context = definition.get("Id") if definition is not None else None
        messages = []
        for index, new in enumerate(new_items):
            item_code = self.codes(scripted, index, code)
            content = ""
            if item_code == "NoError":
                try:
                    zone = zone_of(context)
                    for name in ("StartTimeZone", "EndTimeZone"):
                        if new.find(T + name) is not None:
                            zone_of(new.find(T + name).get("Id"))
                except ZoneUnknown as unknown:
                    return 500, fault("a:ErrorTimeZone", "A time zone with the specified ID could not be found. "
                                      "The ID was '%s'." % unknown, "ErrorTimeZone")
                recurrence = new.find(T + "Recurrence")
                if recurrence is not None:
                    _, start, end = rule_of(recurrence)
                    if end is not None and end < start:
                        item_code = "ErrorRecurrenceHasNoOccurrence"
                if item_code == "NoError" and new.find(T + "MimeContent") is not None:
                    item = mime_calendar_item(self.mailbox, folder, new)
                    if item is None:
                        item_code = "ErrorMimeContentConversionFailed"
                elif item_code == "NoError":
                    item = StoredCalendarItem(self.mailbox, folder, new, zone)
                if item_code == "NoError":
                    content = element("t:CalendarItem", element("t:ItemId", "", {"Id": item.id,
                                                                               "ChangeKey": item.change_key}))
            messages.append(response_message("CreateItem", item_code, element("m:Items", content)))
        return 200, response("CreateItem", messages)
