"""Calendar items of the fake EWS server (fake_ews.py), read from .ics
files of the seed folder with python3-icalendar and answered as Exchange
2016 writes a CalendarItem: the six recurrence patterns and three ranges,
FirstOccurrence and LastOccurrence, ModifiedOccurrences (each with an id
that GetItem answers as its own item) and DeletedOccurrences, a
MeetingTimeZone, the organizer, attendees and resources with their
responses, the UID or, without one, the global object id, AdjacentMeetings
and ConflictingMeetings, attachments and ResolveNames of X.500 names.

A seed folder whose files are .ics files is a calendar folder (a folder
named "Calendar" is the distinguished "calendar"). Each file's VEVENTs
with one UID make one item: the one without RECURRENCE-ID is the entry,
the others its changed occurrences; EXDATE values are its deleted ones.
What Exchange holds beyond iCalendar comes from "<name>.ics.json" beside
the file (every key optional):
    {"no_uid": true,                    no UID element; the global object id
                                        (PropertyId 3) carries the UID's bytes
     "my_response": "Accept",           MyResponseType (default: the mailbox
                                        user's own PARTSTAT, else Organizer)
     "meeting_time_zone": true,         a MeetingTimeZone with its transition
                                        rules (a RelativeYearlyRecurrence)
     "time_zone": "(GMT-05:00) Eastern Time (US & Canada)",
     "principal": "/o=Contoso/ou=First/cn=Recipients/cn=ann",   0x4023, and
     "principal_address": "ann@contoso.example",  what ResolveNames gives for it
     "comment": "text",                 0x3004
     "teams_url": "https://...",        SkypeTeamsMeetingUrl
     "attachments": [{"name": "a.txt", "content": "<Base64>"}],
     "adjacent": true,                  AdjacentMeetings and ConflictingMeetings
                                        holding another entry ("series": that
                                        entry with its item type and, for a
                                        series, its recurrence and occurrences)
     "get_error": "ErrorItemNotFound",  GetItem of the entry answers this code
     "missing_modified": true,          GetItem of its changed occurrences
                                        answers ErrorItemNotFound
     "extra_deleted": 600,              that many more deleted occurrences
     "omit": ["Start"],                 elements left out of the answer
     "replace": [["from", "to"]]}       texts replaced in the entry's answer
The ATTENDEE parameters say the list (ROLE=OPT-PARTICIPANT optional,
CUTYPE=RESOURCE or ROOM a resource) and the response (PARTSTAT ACCEPTED
Accept, DECLINED Decline, TENTATIVE Tentative, NEEDS-ACTION
NoResponseReceived, none Unknown)."""
import base64
import datetime
import json
import os

from dateutil import rrule as dateutil_rrule  # python3-dateutil
from icalendar import Calendar  # python3-icalendar

import ews_mailbox
import ews_sync_operations
from ews_mailbox import element, text
from ews_operations import M, T, response, response_message, shape_fields

UTC = datetime.timezone.utc
DAY_NAMES = {"SU": "Sunday", "MO": "Monday", "TU": "Tuesday", "WE": "Wednesday", "TH": "Thursday",
             "FR": "Friday", "SA": "Saturday"}
INDEX_NAMES = {1: "First", 2: "Second", 3: "Third", 4: "Fourth", -1: "Last", 5: "Last"}
MONTH_NAMES = ("January", "February", "March", "April", "May", "June", "July", "August", "September",
               "October", "November", "December")
RESPONSES = {"ACCEPTED": "Accept", "DECLINED": "Decline", "TENTATIVE": "Tentative",
             "NEEDS-ACTION": "NoResponseReceived"}
BUSY = {"FREE": "Free", "TENTATIVE": "Tentative", "OOF": "OOF", "BUSY": "Busy"}
# Answers of the fake are the same on any day.
STAMP = "2024-02-01T08:00:00Z"
# A series without end is expanded this far for FirstOccurrence.
EXPANSION_LIMIT = 2000


def utc_text(moment):
    return moment.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%SZ")


def as_utc(value):
    """A DTSTART-like value as an aware UTC datetime (a date is 00:00 UTC)."""
    if isinstance(value, datetime.datetime):
        return (value if value.tzinfo else value.replace(tzinfo=UTC)).astimezone(UTC)
    return datetime.datetime(value.year, value.month, value.day, tzinfo=UTC)


def date_with_offset(moment):
    """An xs:date with the zone offset of `moment` ("2024-03-29-05:00",
    "2024-03-29Z")."""
    offset = moment.utcoffset() if isinstance(moment, datetime.datetime) and moment.tzinfo else None
    if not offset:
        return moment.strftime("%Y-%m-%d") + "Z"
    minutes = int(offset.total_seconds() // 60)
    sign = "-" if minutes < 0 else "+"
    return "%s%s%02d:%02d" % (moment.strftime("%Y-%m-%d"), sign, abs(minutes) // 60, abs(minutes) % 60)


def address_of(value):
    value = str(value)
    return value[7:] if value.lower().startswith("mailto:") else value


class Occurrence:
    """A changed occurrence: its own item, answered by GetItem."""

    def __init__(self, mailbox, master, event):
        self.id = mailbox.new_id("occurrence")
        self.change_key = mailbox.new_id("ck")
        self.master = master
        self.original = as_utc(event.get("RECURRENCE-ID").dt)
        self.start = as_utc(event.get("DTSTART").dt)
        self.end = as_utc(event.get("DTEND").dt) if event.get("DTEND") else self.start
        self.subject = str(event.get("SUMMARY", master.subject))
        self.location = str(event.get("LOCATION", master.location))
        self.body = str(event.get("DESCRIPTION", master.body))
        self.attendees = attendees_of(event) if event.get("ATTENDEE") else master.attendees

    def xml(self):
        parts = [element("t:ItemId", "", {"Id": self.id, "ChangeKey": self.change_key}),
                 text("t:ItemClass", "IPM.Appointment"), text("t:Subject", self.subject),
                 text("t:Body", self.body, {"BodyType": "Text"}), text("t:DateTimeReceived", STAMP),
                 text("t:Start", utc_text(self.start)), text("t:End", utc_text(self.end)),
                 text("t:OriginalStart", utc_text(self.original)), text("t:Location", self.location),
                 text("t:CalendarItemType", "Exception")]
        parts.append(people_xml(self.master.organizer, self.attendees))
        parts.append(self.master.neighbours_xml())
        return element("t:CalendarItem", "".join(parts))


def attendees_of(event):
    found = event.get("ATTENDEE")
    found = found if isinstance(found, list) else [found]
    people = []
    for attendee in found:
        params = attendee.params
        kind = "required"
        if str(params.get("CUTYPE", "")).upper() in ("RESOURCE", "ROOM"):
            kind = "resource"
        elif str(params.get("ROLE", "")).upper() == "OPT-PARTICIPANT":
            kind = "optional"
        people.append({"kind": kind, "name": str(params.get("CN", "")), "address": address_of(attendee),
                       "response": RESPONSES.get(str(params.get("PARTSTAT", "")).upper(), "Unknown")})
    return people


def mailbox_xml(name, address):
    return element("t:Mailbox", (text("t:Name", name) if name else "") + text("t:EmailAddress", address) +
                   text("t:RoutingType", "SMTP") + text("t:MailboxType", "Mailbox"))


def people_xml(organizer, attendees):
    out = ""
    if organizer:
        out += element("t:Organizer", mailbox_xml(*organizer))
    for kind, name in (("required", "t:RequiredAttendees"), ("optional", "t:OptionalAttendees"),
                       ("resource", "t:Resources")):
        rows = [person for person in attendees if person["kind"] == kind]
        if rows:
            out += element(name, "".join(element("t:Attendee", mailbox_xml(person["name"], person["address"]) +
                                                 text("t:ResponseType", person["response"])) for person in rows))
    return out


def pattern_xml(rule, start):
    """The recurrence pattern element of an RRULE (`start` is the series'
    local start)."""
    freq = str(rule["FREQ"][0]).upper()
    interval = str(rule.get("INTERVAL", [1])[0])
    byday = [str(day).upper() for day in rule.get("BYDAY", [])]
    position = rule.get("BYSETPOS", [None])[0]

    def day_parts():
        days, index = [], position
        for day in byday:
            if day[-2:] in DAY_NAMES and len(day) > 2:
                index = int(day[:-2])
            days.append(DAY_NAMES[day[-2:]])
        return " ".join(days), INDEX_NAMES.get(int(index) if index is not None else 1, "First")

    if freq == "DAILY":
        return element("t:DailyRecurrence", text("t:Interval", interval))
    if freq == "WEEKLY":
        days = " ".join(DAY_NAMES[day[-2:]] for day in byday) or start.strftime("%A")
        return element("t:WeeklyRecurrence", text("t:Interval", interval) + text("t:DaysOfWeek", days))
    month = MONTH_NAMES[int(rule.get("BYMONTH", [start.month])[0]) - 1]
    if freq == "MONTHLY" and byday:
        days, index = day_parts()
        return element("t:RelativeMonthlyRecurrence", text("t:Interval", interval) + text("t:DaysOfWeek", days) +
                       text("t:DayOfWeekIndex", index))
    if freq == "MONTHLY":
        return element("t:AbsoluteMonthlyRecurrence", text("t:Interval", interval) +
                       text("t:DayOfMonth", rule.get("BYMONTHDAY", [start.day])[0]))
    if byday:
        days, index = day_parts()
        return element("t:RelativeYearlyRecurrence", text("t:DaysOfWeek", days) + text("t:DayOfWeekIndex", index) +
                       text("t:Month", month))
    return element("t:AbsoluteYearlyRecurrence", text("t:DayOfMonth", rule.get("BYMONTHDAY", [start.day])[0]) +
                   text("t:Month", month))


def range_xml(rule, start):
    local_start = date_with_offset(start)
    if rule.get("COUNT"):
        return element("t:NumberedRecurrence", text("t:StartDate", local_start) +
                       text("t:NumberOfOccurrences", rule["COUNT"][0]))
    if rule.get("UNTIL"):
        until = rule["UNTIL"][0]
        if isinstance(until, datetime.datetime) and until.tzinfo and isinstance(start, datetime.datetime) \
                and start.tzinfo:
            until = until.astimezone(start.tzinfo)
        return element("t:EndDateRecurrence", text("t:StartDate", local_start) +
                       text("t:EndDate", date_with_offset(until if isinstance(until, datetime.datetime)
                                                          else datetime.datetime(until.year, until.month, until.day,
                                                                                 tzinfo=getattr(start, "tzinfo",
                                                                                                None)))))
    return element("t:NoEndRecurrence", text("t:StartDate", local_start))


MEETING_TIME_ZONE = element("t:MeetingTimeZone", text("t:BaseOffset", "PT5H") + element(
    "t:Standard", text("t:Offset", "PT0M") + element("t:RelativeYearlyRecurrence", text(
        "t:DaysOfWeek", "Sunday") + text("t:DayOfWeekIndex", "First") + text("t:Month", "November")) +
    text("t:Time", "02:00:00")) + element(
    "t:Daylight", text("t:Offset", "-PT60M") + element("t:RelativeYearlyRecurrence", text(
        "t:DaysOfWeek", "Sunday") + text("t:DayOfWeekIndex", "Second") + text("t:Month", "March")) +
    text("t:Time", "02:00:00")), {"TimeZoneName": "Eastern Standard Time"})


class CalendarItem(ews_mailbox.Item):
    """One calendar entry of a seeded calendar folder."""

    def __init__(self, mailbox, folder, event, exceptions, extra):
        super().__init__(mailbox, folder, b"", "IPM.Appointment")
        self.extra = extra
        self.props = {}
        self.sent = STAMP
        self.unavailable = 0
        self.subject = str(event.get("SUMMARY", ""))
        self.location = str(event.get("LOCATION", ""))
        self.body = str(event.get("DESCRIPTION", ""))
        self.uid = str(event.get("UID", ""))
        start = event.get("DTSTART").dt
        self.all_day = not isinstance(start, datetime.datetime)
        self.local_start = start
        self.start = as_utc(start)
        end = event.get("DTEND")
        self.end = as_utc(end.dt) if end else self.start + datetime.timedelta(days=1 if self.all_day else 0)
        organizer = event.get("ORGANIZER")
        self.organizer = (str(organizer.params.get("CN", "")), address_of(organizer)) if organizer else None
        self.attendees = attendees_of(event) if event.get("ATTENDEE") else []
        own = [person for person in self.attendees if person["address"].lower() == mailbox.address.lower()]
        default_response = own[0]["response"] if own else ("Organizer" if organizer else "")
        self.my_response = extra.get("my_response", default_response)
        categories = event.get("CATEGORIES")
        self.categories = []
        for entry in (categories if isinstance(categories, list) else [categories] if categories else []):
            self.categories.extend(str(value) for value in entry.cats)
        self.private = str(event.get("CLASS", "")).upper() in ("PRIVATE", "CONFIDENTIAL")
        priority = int(event.get("PRIORITY", 0) or 0)
        self.importance = "High" if 1 <= priority <= 4 else "Low" if priority >= 6 else "Normal"
        self.busy = BUSY.get(str(event.get("X-MICROSOFT-CDO-BUSYSTATUS", "")).upper(),
                             "Free" if str(event.get("TRANSP", "")).upper() == "TRANSPARENT" else "Busy")
        self.reminder = None
        for alarm in event.walk("VALARM"):
            trigger = alarm.get("TRIGGER")
            if trigger is not None and isinstance(trigger.dt, datetime.timedelta):
                self.reminder = int(-trigger.dt.total_seconds() // 60)
        self.rule = event.get("RRULE")
        exdates = event.get("EXDATE")
        self.deleted = []
        for entry in (exdates if isinstance(exdates, list) else [exdates] if exdates else []):
            self.deleted.extend(as_utc(value.dt) for value in entry.dts)
        self.modified = [Occurrence(mailbox, self, exception) for exception in exceptions]
        self.occurrences = self.expand() if self.rule else []
        self.attachment_list = []
        for index, attachment in enumerate(extra.get("attachments", [])):
            attachment_id = base64.b64encode(("%s-att-%d" % (self.id, index)).encode()).decode()
            self.attachment_list.append((attachment_id, attachment))
        self.has_attachments = bool(self.attachment_list)
        self.neighbour = None

    def expand(self):
        """The series' starts: stepped on the wall clock of its zone, so
        that a daylight-saving change keeps the local time."""
        start = self.local_start
        if not isinstance(start, datetime.datetime):
            start = datetime.datetime(start.year, start.month, start.day)
        zone = start.tzinfo
        rule = dict(self.rule)
        until = rule.pop("UNTIL", [None])[0]
        text_rule = self.rule.__class__(rule).to_ical().decode("ascii")
        if until is not None:
            if isinstance(until, datetime.datetime) and until.tzinfo and zone:
                until = until.astimezone(zone)
            if not isinstance(until, datetime.datetime):
                until = datetime.datetime(until.year, until.month, until.day, 23, 59, 59)
            text_rule += ";UNTIL=" + until.replace(tzinfo=None).strftime("%Y%m%dT%H%M%S")
        found = []
        for moment in dateutil_rrule.rrulestr(text_rule, dtstart=start.replace(tzinfo=None)):
            if zone is None:
                found.append(moment)
            elif hasattr(zone, "localize"):
                found.append(zone.localize(moment))
            else:
                found.append(moment.replace(tzinfo=zone))
            if len(found) >= EXPANSION_LIMIT:
                break
        return found

    def neighbours_xml(self):
        if not self.extra.get("adjacent") or self.neighbour is None:
            return ""
        other = self.neighbour
        # "adjacent": "series": the neighbour as a whole entry, with its
        # item type and, for a series, its recurrence and occurrences.
        whole = self.extra.get("adjacent") == "series"
        entry = element("t:CalendarItem", element("t:ItemId", "", {"Id": other.id, "ChangeKey": other.change_key}) +
                        text("t:Subject", other.subject) + text("t:Start", utc_text(other.start)) +
                        text("t:End", utc_text(other.end)) + text("t:LegacyFreeBusyStatus", "Free") +
                        text("t:Location", "Neighbour room") +
                        (text("t:CalendarItemType", "RecurringMaster" if other.rule else "Single") if whole else "") +
                        element("t:Organizer", mailbox_xml("Neighbour", "neighbour@contoso.example")) +
                        (other.recurrence_xml() if whole and other.rule else ""))
        return (text("t:ConflictingMeetingCount", 1) + text("t:AdjacentMeetingCount", 1) +
                element("t:ConflictingMeetings", entry) + element("t:AdjacentMeetings", entry))

    def calendar_xml(self, fields, extended_wanted):
        """The CalendarItem element: ids only unless AllProperties was asked."""
        parts = [element("t:ItemId", "", {"Id": self.id, "ChangeKey": self.change_key})]
        if "Subject" not in fields:
            return element("t:CalendarItem", "".join(parts))
        every = "Body" in fields
        parts += [text("t:ItemClass", self.item_class), text("t:Subject", self.subject)]
        if every:
            parts.append(text("t:Sensitivity", "Private" if self.private else "Normal"))
            parts.append(text("t:Body", self.body, {"BodyType": "Text"}))
            if self.attachment_list:
                parts.append(element("t:Attachments", "".join(
                    element("t:FileAttachment", element("t:AttachmentId", "", {"Id": attachment_id}) +
                            text("t:Name", attachment.get("name", "")))
                    for attachment_id, attachment in self.attachment_list)))
        parts.append(text("t:DateTimeReceived", STAMP))
        if every:
            if self.categories:
                parts.append(element("t:Categories", "".join(text("t:String", value) for value in self.categories)))
            parts.append(text("t:Importance", self.importance))
            parts.append(text("t:ReminderIsSet", "true" if self.reminder is not None else "false"))
            parts.append(text("t:ReminderMinutesBeforeStart", self.reminder or 0))
        parts.append(text("t:HasAttachments", "true" if self.has_attachments else "false"))
        parts.append(ews_mailbox.extended_xml(self.extended_values(), extended_wanted))
        if every:
            if not self.extra.get("no_uid"):
                parts.append(text("t:UID", self.uid))
            parts += [text("t:DateTimeStamp", STAMP)]
        parts += [text("t:Start", utc_text(self.start)), text("t:End", utc_text(self.end))]
        if every:
            parts += [text("t:IsAllDayEvent", "true" if self.all_day else "false"),
                      text("t:LegacyFreeBusyStatus", self.busy), text("t:Location", self.location),
                      text("t:IsMeeting", "true" if self.attendees else "false"),
                      text("t:IsCancelled", "false"), text("t:IsRecurring", "true" if self.rule else "false"),
                      text("t:IsResponseRequested", "true" if self.attendees else "false"),
                      text("t:CalendarItemType", "RecurringMaster" if self.rule else "Single")]
            if self.my_response:
                parts.append(text("t:MyResponseType", self.my_response))
            parts.append(people_xml(self.organizer, self.attendees))
            parts.append(self.neighbours_xml())
            if self.extra.get("time_zone"):
                parts.append(text("t:TimeZone", self.extra["time_zone"]))
            if self.rule:
                parts.append(self.recurrence_xml())
            if self.extra.get("meeting_time_zone"):
                parts.append(MEETING_TIME_ZONE)
            parts.append(text("t:AllowNewTimeProposal", "true"))
            parts.append(text("t:IsOnlineMeeting", "true" if self.extra.get("teams_url") else "false"))
        xml = element("t:CalendarItem", "".join(parts))
        for name in self.extra.get("omit", []):
            start = xml.find("<t:%s>" % name)
            end = xml.find("</t:%s>" % name, start)
            if start >= 0 and end >= 0:
                xml = xml[:start] + xml[end + len(name) + 5:]
        for old, new in self.extra.get("replace", []):
            xml = xml.replace(old, new)
        return xml

    def recurrence_xml(self):
        start = self.local_start
        out = element("t:Recurrence", pattern_xml(self.rule, start) + range_xml(self.rule, start))
        deleted = {moment.astimezone(UTC) for moment in self.deleted}
        changed = {occurrence.original for occurrence in self.modified}
        kept = [as_utc(moment) for moment in self.occurrences if as_utc(moment) not in deleted]
        duration = self.end - self.start
        if kept:
            first = kept[0]
            out += element("t:FirstOccurrence", element("t:ItemId", "", {"Id": self.id + "f", "ChangeKey": "ck"}) +
                           text("t:Start", utc_text(first)) + text("t:End", utc_text(first + duration)) +
                           text("t:OriginalStart", utc_text(first)))
            if self.rule.get("COUNT") or self.rule.get("UNTIL"):
                last = kept[-1]
                out += element("t:LastOccurrence", element("t:ItemId", "", {"Id": self.id + "l", "ChangeKey": "ck"})
                               + text("t:Start", utc_text(last)) + text("t:End", utc_text(last + duration)) +
                               text("t:OriginalStart", utc_text(last)))
        if self.modified:
            out += element("t:ModifiedOccurrences", "".join(
                element("t:Occurrence", element("t:ItemId", "", {"Id": occurrence.id,
                                                                 "ChangeKey": occurrence.change_key}) +
                        text("t:Start", utc_text(occurrence.start)) + text("t:End", utc_text(occurrence.end)) +
                        text("t:OriginalStart", utc_text(occurrence.original)))
                for occurrence in sorted(self.modified, key=lambda occurrence: occurrence.original)))
        extra = [self.start + datetime.timedelta(days=3650 + number)
                 for number in range(int(self.extra.get("extra_deleted", 0)))]
        every_deleted = sorted(deleted - changed) + extra
        if every_deleted:
            out += element("t:DeletedOccurrences", "".join(
                element("t:DeletedOccurrence", text("t:Start", utc_text(moment))) for moment in every_deleted))
        return out

    def extended_values(self):
        values = {}
        properties = (({"DistinguishedPropertySetId": "Meeting", "PropertyId": "3", "PropertyType": "Binary"},
                       base64.b64encode(b"\x04\x00\x00\x00" + self.uid.encode("utf-8")).decode("ascii")),
                      ({"PropertyTag": "0x4023", "PropertyType": "String"}, self.extra.get("principal", "")),
                      ({"PropertyTag": "0x3004", "PropertyType": "String"}, self.extra.get("comment", "")),
                      ({"PropertySetId": "00020329-0000-0000-C000-000000000046",
                        "PropertyName": "SkypeTeamsMeetingUrl", "PropertyType": "String"},
                       self.extra.get("teams_url", "")))
        for attributes, value in properties:
            if value:
                answer = dict(attributes)
                if "PropertyTag" in answer:
                    answer["PropertyTag"] = "0x%x" % int(answer["PropertyTag"], 16)
                values[ews_mailbox.extended_key(attributes)] = (answer, value)
        return values


def seed(mailbox, seed_folder):
    """Adds the calendar items of the seed folder's .ics files (after the
    mail items and their sidecars are seeded)."""
    if not seed_folder:
        return
    by_path = {folder.path().lower(): folder for folder in mailbox.folders() if folder.parent}
    for directory, _, files in sorted(os.walk(seed_folder)):
        names = sorted(name for name in files if name.lower().endswith(".ics"))
        relative = os.path.relpath(directory, seed_folder)
        folder = by_path.get(relative.replace(os.sep, "/").lower())
        if not names or folder is None:
            continue
        folder.folder_class = "IPF.Appointment"
        if folder.name.lower() == "calendar" and mailbox.folder_by_name("calendar") is None:
            folder.distinguished = "calendar"
        previous = None
        for name in names:
            path = os.path.join(directory, name)
            extra = {}
            if os.path.exists(path + ".json"):
                with open(path + ".json", encoding="utf-8") as source:
                    extra = json.load(source)
            with open(path, "rb") as source:
                calendar = Calendar.from_ical(source.read())
            events = list(calendar.walk("VEVENT"))
            masters = [event for event in events if event.get("RECURRENCE-ID") is None]
            for master in masters:
                uid = str(master.get("UID", ""))
                exceptions = [event for event in events
                              if event.get("RECURRENCE-ID") is not None and str(event.get("UID", "")) == uid]
                item = CalendarItem(mailbox, folder, master, exceptions, extra)
                if previous is not None:
                    item.neighbour, previous.neighbour = previous, previous.neighbour or item
                previous = item


class CalendarOperations(ews_sync_operations.SyncOperations):
    """The fake's operations with calendar entries: GetItem of an entry or
    of a changed occurrence, and ResolveNames."""

    def calendar_lookup(self, item_id):
        """(entry, occurrence) of a calendar id from an index kept over the
        mailbox's entries, remade when the mailbox's folders or items
        changed in number (a mailbox of 10,000 entries is not searched whole
        for every GetItem)."""
        folders = list(self.mailbox.folders())
        size = (len(folders), sum(len(folder.items) for folder in folders))
        index = getattr(self, "_calendar_index", None)
        if index is None or getattr(self, "_calendar_size", None) != size:
            self._calendar_size = size
            index = {}
            for folder in self.mailbox.folders():
                for item in folder.items:
                    if hasattr(item, "calendar_xml"):
                        index[item.id] = (item, None)
                        for occurrence in item.modified:
                            index[occurrence.id] = (None, occurrence)
            self._calendar_index = index
        found = index.get(item_id, (None, None))
        if found[0] is not None and found[0] not in found[0].folder.items:
            return None, None  # deleted since
        return found

    def GetItem(self, request, scripted):
        wanted = self.folder_ids(request, "ItemIds")
        found = [self.calendar_lookup(item_id.get("Id")) for item_id in wanted]
        occurrences = [occurrence for _, occurrence in found]
        items = [entry if entry is not None or occurrence is not None else self.mailbox.item_by_id(item_id.get("Id"))
                 for (entry, occurrence), item_id in zip(found, wanted)]
        if not any(occurrences) and not any(getattr(item, "calendar_xml", None) for item in items):
            return super().GetItem(request, scripted)
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL | {"Body"})
        messages = []
        for index, (occurrence, item) in enumerate(zip(occurrences, items)):
            code = "NoError" if occurrence or item else "ErrorItemNotFound"
            if occurrence and occurrence.master.extra.get("missing_modified"):
                code = "ErrorItemNotFound"
            if item is not None and getattr(item, "extra", {}).get("get_error"):
                code = item.extra["get_error"]
            code = self.codes(scripted, index, code)
            content = ""
            if code == "NoError":
                content = occurrence.xml() if occurrence else item_xml_of(item, fields, extended)
            messages.append(response_message("GetItem", code, element("m:Items", content)))
        return 200, response("GetItem", messages)

    def ResolveNames(self, request, scripted):
        wanted = (request.findtext(M + "UnresolvedEntry") or "").strip()
        found = None
        for folder in self.mailbox.folders():
            for item in folder.items:
                extra = getattr(item, "extra", {})
                if extra.get("principal", "").lower() == wanted.lower() and extra.get("principal_address"):
                    found = extra
        code = self.codes(scripted, 0, "NoError" if found else "ErrorNameResolutionNoResults")
        if code != "NoError":
            return 200, response("ResolveNames", [response_message("ResolveNames", code)])
        name = found.get("principal_name", found["principal_address"].split("@")[0])
        resolution = element("t:Resolution", element("t:Mailbox", text("t:Name", name) +
                                                     text("t:EmailAddress", found["principal_address"]) +
                                                     text("t:RoutingType", "SMTP") +
                                                     text("t:MailboxType", "Mailbox")))
        content = element("m:ResolutionSet", resolution, {"TotalItemsInView": 1, "IncludesLastItemInRange": "true"})
        return 200, response("ResolveNames", [response_message("ResolveNames", code, content)])


def item_xml_of(item, fields, extended):
    calendar = getattr(item, "calendar_xml", None)
    if calendar is not None:
        return calendar(fields, extended)
    import ews_item_operations
    return ews_item_operations.item_xml(item, fields, extended)


def self_test(schema, mailbox):
    """Validates GetItem of entries and occurrences and ResolveNames against
    the schema; returns 0 or 1."""
    from lxml import etree  # python3-lxml
    import tempfile
    import ews_schema
    folder_path = tempfile.mkdtemp()
    os.makedirs(os.path.join(folder_path, "Calendar"))
    ics = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//fake//EN\r\nBEGIN:VEVENT\r\nUID:self-test-1\r\n"
           "SUMMARY:Weekly\r\nDTSTART;TZID=America/New_York:20240304T090000\r\n"
           "DTEND;TZID=America/New_York:20240304T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO;UNTIL=20240401T130000Z\r\n"
           "EXDATE;TZID=America/New_York:20240311T090000\r\nORGANIZER;CN=Bob:mailto:bob@contoso.example\r\n"
           "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:%s\r\n"
           "ATTENDEE;CUTYPE=ROOM;CN=Room 1:mailto:room1@contoso.example\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:self-test-1\r\nRECURRENCE-ID;TZID=America/New_York:20240318T090000\r\n"
           "SUMMARY:Moved\r\nDTSTART;TZID=America/New_York:20240318T110000\r\n"
           "DTEND;TZID=America/New_York:20240318T120000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n" % mailbox.address)
    with open(os.path.join(folder_path, "Calendar", "1.ics"), "w") as out:
        out.write(ics)
    with open(os.path.join(folder_path, "Calendar", "1.ics.json"), "w") as out:
        json.dump({"meeting_time_zone": True, "adjacent": True, "principal": "/o=Contoso/cn=bob",
                   "principal_address": "bob@contoso.example",
                   "attachments": [{"name": "a.txt", "content": "YQ=="}]}, out)
    ews_mailbox.Folder(mailbox, "Calendar", mailbox.top)
    seed(mailbox, folder_path)
    calendar = mailbox.folder_by_name("calendar")
    entry = calendar.items[0]
    operations = CalendarOperations(mailbox)
    properties = ('<t:ExtendedFieldURI DistinguishedPropertySetId="Meeting" PropertyId="3" PropertyType="Binary"/>'
                  '<t:ExtendedFieldURI PropertyTag="0x4023" PropertyType="String"/>')
    requests = (
        ("GetItem", '<m:ItemShape><t:BaseShape>AllProperties</t:BaseShape><t:BodyType>Text</t:BodyType>'
                    '<t:AdditionalProperties>%s</t:AdditionalProperties></m:ItemShape><m:ItemIds>'
                    '<t:ItemId Id="%s" ChangeKey="%s"/></m:ItemIds>' % (properties, entry.id, entry.change_key), ""),
        ("GetItem", '<m:ItemShape><t:BaseShape>AllProperties</t:BaseShape><t:BodyType>Text</t:BodyType>'
                    '</m:ItemShape><m:ItemIds><t:ItemId Id="%s" ChangeKey="%s"/></m:ItemIds>'
                    % (entry.modified[0].id, entry.modified[0].change_key), ""),
        ("ResolveNames", '<m:UnresolvedEntry>/o=Contoso/cn=bob</m:UnresolvedEntry>', ' ReturnFullContactData="false"'),
        ("DeleteItem", '<m:ItemIds><t:ItemId Id="%s"/></m:ItemIds>' % entry.id,
         ' DeleteType="HardDelete" SendMeetingCancellations="SendToNone"'),
    )
    failed = 0
    for operation, inner, attributes in requests:
        request = etree.fromstring('<m:%s xmlns:m="%s" xmlns:t="%s"%s>%s</m:%s>' % (
            operation, ews_schema.MESSAGES, ews_schema.TYPES, attributes, inner, operation))
        problem = schema.element_error(request)
        if problem:
            print("%s request of the self-test: %s" % (operation, problem))
            failed = 1
            continue
        _, answer = getattr(operations, operation)(request, None)
        problem = schema.check_answer(answer.encode("utf-8"))
        print("%s (calendar): %s" % (operation, problem or "valid"))
        failed |= 1 if problem else 0
    return failed
