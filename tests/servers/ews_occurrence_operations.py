"""Occurrences of calendar series in the fake EWS server (fake_ews.py), as
Exchange gives them to a client that works on a series' instances, and
the answers to meeting requests:

- GetItem of OccurrenceItemIds: the series that RecurringMasterId names is
  expanded (as ews_calendar_items.py expands it) and InstanceIndex n gives
  its n-th occurrence, with an id and change key of its own: a changed
  occurrence with its new start, end and subject, a deleted one
  ErrorCalendarOccurrenceIsDeletedFromRecurrence, an index past the
  series' end ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange, an
  unknown master ErrorItemNotFound. IdOnly with calendar:Start gives the
  id and start; a shape with the subject gives the occurrence as its own
  CalendarItem. GetItem of such an occurrence id answers it again.
- DeleteItem of an occurrence: it becomes one of the series'
  DeletedOccurrences.
- UpdateItem of an occurrence: calendar:Start, calendar:End and
  item:Subject (dates without a zone are taken in the request's
  TimeZoneContext) make it one of the series' ModifiedOccurrences, so a
  later read of the series shows the change. UpdateItem of a calendar
  entry that names RequiredAttendees, OptionalAttendees or Resources
  keeps them (a SetItemField list replaces the old one, an
  AppendToItemField list joins it); other updates go on down the chain.
- CreateItem of AcceptItem, DeclineItem and TentativelyAcceptItem: each
  is recorded in the mailbox's "responses" (kind, ReferenceItemId,
  MessageDisposition) and a calendar entry it names takes the answer as
  its MyResponseType; an unknown ReferenceItemId gets ErrorItemNotFound.

Other requests go on down the chain (ews_task_items.py and below)."""
import datetime

import ews_calendar_items
import ews_task_items
from ews_mailbox import element, text
from ews_operations import M, T, response, response_message, shape_fields

UTC = datetime.timezone.utc
RESPONSE_KINDS = {"AcceptItem": "Accept", "DeclineItem": "Decline", "TentativelyAcceptItem": "Tentative"}
ATTENDEE_LISTS = {"RequiredAttendees": "required", "OptionalAttendees": "optional", "Resources": "resource"}


def writer():
    """ews_calendar_writer_operations.py, which builds on this module."""
    import ews_calendar_writer_operations
    return ews_calendar_writer_operations


class ChangedOccurrence(ews_calendar_items.Occurrence):
    """An occurrence an UpdateItem changed."""

    def __init__(self, master, occurrence_id, change_key, original, start, end):
        self.id = occurrence_id
        self.change_key = change_key
        self.master = master
        self.original = original
        self.start = start
        self.end = end
        self.subject = master.subject
        self.location = master.location
        self.body = master.body
        self.attendees = master.attendees


def occurrence_starts(master):
    """The UTC starts of the series' occurrences, in order (an all-day
    series' dates placed at the entry's own time of day)."""
    cached = master.__dict__.get("occurrence_starts")
    if cached is not None and cached[0] == (len(master.occurrences), master.start):
        return cached[1]
    moments = [ews_calendar_items.as_utc(moment) for moment in master.occurrences]
    if moments and master.all_day:
        shift = master.start - moments[0]
        moments = [moment + shift for moment in moments]
    master.occurrence_starts = ((len(master.occurrences), master.start), moments)
    return moments


def context_zone(request):
    envelope = request.getparent().getparent() if request.getparent() is not None else None
    if envelope is None:
        return None
    definition = envelope.find(".//" + T + "TimeZoneContext/" + T + "TimeZoneDefinition")
    try:
        return writer().zone_of(definition.get("Id")) if definition is not None else None
    except writer().ZoneUnknown:
        return None


class OccurrenceOperations(ews_task_items.TaskOperations):
    def __init__(self, mailbox):
        super().__init__(mailbox)
        self.occurrence_ids = {}  # occurrence id -> (master, original start)
        if not hasattr(mailbox, "responses"):
            mailbox.responses = []

    # ---- the occurrences ----

    def master_of(self, master_id):
        entry, _ = self.calendar_lookup(master_id)
        return entry if entry is not None and getattr(entry, "rule", None) else None

    def occurrence_id(self, master, original):
        ids = master.__dict__.setdefault("occurrence_id_of", {})
        if original not in ids:
            ids[original] = (self.mailbox.new_id("occurrence"), self.mailbox.new_id("ck"))
            self.occurrence_ids[ids[original][0]] = (master, original)
        return ids[original]

    def changed_occurrence(self, master, original):
        return next((occurrence for occurrence in master.modified if occurrence.original == original), None)

    def is_deleted(self, master, original):
        return any(ews_calendar_items.as_utc(moment) == original for moment in master.deleted)

    def occurrence_xml(self, master, original, fields):
        changed = self.changed_occurrence(master, original)
        if changed is not None and "Subject" in fields:
            return changed.xml()
        occurrence_id, change_key = (changed.id, changed.change_key) if changed else \
            self.occurrence_id(master, original)
        start = changed.start if changed else original
        end = changed.end if changed else original + (master.end - master.start)
        parts = element("t:ItemId", "", {"Id": occurrence_id, "ChangeKey": change_key})
        if "Subject" not in fields:
            return element("t:CalendarItem", parts + (text("t:Start", ews_calendar_items.utc_text(start))
                                                      if "Start" in fields else ""))
        parts += (text("t:ItemClass", "IPM.Appointment") + text("t:Subject", master.subject) +
                  text("t:DateTimeReceived", ews_calendar_items.STAMP) +
                  text("t:Start", ews_calendar_items.utc_text(start)) +
                  text("t:End", ews_calendar_items.utc_text(end)) +
                  text("t:OriginalStart", ews_calendar_items.utc_text(original)) +
                  text("t:Location", master.location) + text("t:CalendarItemType", "Occurrence"))
        return element("t:CalendarItem", parts)

    def resolve(self, item_id):
        """(master, original start) of an occurrence id, or None."""
        if item_id in self.occurrence_ids:
            return self.occurrence_ids[item_id]
        _, changed = self.calendar_lookup(item_id)
        return (changed.master, changed.original) if changed is not None else None

    def forget_index(self):
        self._calendar_index = None  # the calendar index of ews_calendar_items.py is made again

    def GetItem(self, request, scripted):
        wanted = self.folder_ids(request, "ItemIds")
        if not any(item_id.tag == T + "OccurrenceItemId" or item_id.get("Id") in self.occurrence_ids
                   for item_id in wanted):
            return super().GetItem(request, scripted)
        fields, _ = shape_fields(request.find(M + "ItemShape"), {"Subject"}, {"Subject", "Body"})
        messages = []
        for index, item_id in enumerate(wanted):
            content, code = "", "NoError"
            if item_id.tag == T + "OccurrenceItemId":
                master = self.master_of(item_id.get("RecurringMasterId"))
                number = int(item_id.get("InstanceIndex"))
                starts = occurrence_starts(master) if master is not None else []
                if master is None:
                    code = "ErrorItemNotFound"
                elif number < 1 or number > len(starts):
                    code = "ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange"
                elif self.is_deleted(master, starts[number - 1]):
                    code = "ErrorCalendarOccurrenceIsDeletedFromRecurrence"
                else:
                    original = starts[number - 1]
            else:
                found = self.resolve(item_id.get("Id"))
                if found is None or self.is_deleted(*found):
                    code = "ErrorItemNotFound"
                else:
                    master, original = found
            code = self.codes(scripted, index, code)
            if code == "NoError":
                content = self.occurrence_xml(master, original, fields)
            messages.append(response_message("GetItem", code, element("m:Items", content)))
        return 200, response("GetItem", messages)

    def DeleteItem(self, request, scripted):
        wanted = self.folder_ids(request, "ItemIds")
        if not any(self.resolve(item_id.get("Id")) for item_id in wanted):
            return super().DeleteItem(request, scripted)
        messages = []
        for index, item_id in enumerate(wanted):
            found = self.resolve(item_id.get("Id"))
            code = self.codes(scripted, index, "NoError" if found and not self.is_deleted(*found)
                              else "ErrorItemNotFound")
            if code == "NoError":
                master, original = found
                master.modified = [occurrence for occurrence in master.modified if occurrence.original != original]
                master.deleted.append(original)
                master.change_key = self.mailbox.new_id("ck")
                self.forget_index()
            messages.append(response_message("DeleteItem", code))
        return 200, response("DeleteItem", messages)

    def UpdateItem(self, request, scripted):
        changes = [change for change in (request.find(M + "ItemChanges") if request.find(M + "ItemChanges")
                                         is not None else []) if isinstance(change.tag, str)]
        targets = []
        for change in changes:
            item_id = change.find(T + "ItemId")
            key = item_id.get("Id") if item_id is not None else None
            occurrence = self.resolve(key) if key else None
            entry = self.calendar_lookup(key)[0] if key and occurrence is None and any(
                True for name in ATTENDEE_LISTS for _ in change.iter(T + name)) else None
            targets.append((change, occurrence, entry))
        if not any(occurrence or entry for _, occurrence, entry in targets):
            return super().UpdateItem(request, scripted)
        zone = context_zone(request)
        messages = []
        for index, (change, occurrence, entry) in enumerate(targets):
            found = occurrence is not None and not self.is_deleted(*occurrence) or entry is not None
            code = self.codes(scripted, index, "NoError" if found else "ErrorItemNotFound")
            content = ""
            if code == "NoError":
                if occurrence is not None:
                    item = self.change_occurrence(occurrence[0], occurrence[1], change, zone)
                else:
                    item = entry
                    self.change_entry(entry, change)
                content = element("m:Items", element("t:CalendarItem", element(
                    "t:ItemId", "", {"Id": item.id, "ChangeKey": item.change_key}))) + element(
                    "m:ConflictResults", text("t:Count", 0))
            messages.append(response_message("UpdateItem", code, content))
        return 200, response("UpdateItem", messages)

    def change_occurrence(self, master, original, change, zone):
        changed = self.changed_occurrence(master, original)
        if changed is None:
            occurrence_id, _ = self.occurrence_id(master, original)
            changed = ChangedOccurrence(master, occurrence_id, "", original, original,
                                        original + (master.end - master.start))
            master.modified.append(changed)
        for field in change.iter(T + "SetItemField"):
            uri = (field.find(T + "FieldURI").get("FieldURI") if field.find(T + "FieldURI") is not None else "")
            holder = field.find(T + "CalendarItem")
            if holder is None:
                continue
            if uri == "calendar:Start":
                changed.start = writer().parse_time(holder.findtext(T + "Start"), zone)
            elif uri == "calendar:End":
                changed.end = writer().parse_time(holder.findtext(T + "End"), zone)
            elif uri == "item:Subject":
                changed.subject = holder.findtext(T + "Subject") or ""
            elif uri == "calendar:Location":
                changed.location = holder.findtext(T + "Location") or ""
        changed.change_key = self.mailbox.new_id("ck")
        master.change_key = self.mailbox.new_id("ck")
        self.forget_index()
        return changed

    def change_entry(self, entry, change):
        for kind_tag in ("SetItemField", "AppendToItemField"):
            for field in change.iter(T + kind_tag):
                holder = field.find(T + "CalendarItem")
                if holder is None:
                    continue
                people = writer().people_of(holder)
                kinds = {ATTENDEE_LISTS[name] for name in ATTENDEE_LISTS if holder.find(T + name) is not None}
                if not kinds:
                    continue
                kept = entry.attendees if kind_tag == "AppendToItemField" else \
                    [person for person in entry.attendees if person["kind"] not in kinds]
                entry.attendees = kept + people
        entry.change_key = self.mailbox.new_id("ck")

    # ---- answers to meeting requests ----

    def CreateItem(self, request, scripted):
        items = request.find(M + "Items")
        new_items = [child for child in (items if items is not None else []) if isinstance(child.tag, str)]
        if not new_items or any(child.tag[len(T):] not in RESPONSE_KINDS for child in new_items):
            return super().CreateItem(request, scripted)
        messages = []
        for index, new in enumerate(new_items):
            kind = new.tag[len(T):]
            reference = new.find(T + "ReferenceItemId")
            referenced = self.mailbox.item_by_id(reference.get("Id")) if reference is not None else None
            code = self.codes(scripted, index, "NoError" if referenced is not None else "ErrorItemNotFound")
            if code == "NoError":
                self.mailbox.responses.append({"kind": kind, "reference": reference.get("Id"),
                                               "disposition": request.get("MessageDisposition")})
                if hasattr(referenced, "my_response"):
                    referenced.my_response = RESPONSE_KINDS[kind]
            messages.append(response_message("CreateItem", code, element("m:Items", "")))
        return 200, response("CreateItem", messages)


def self_test(schema, mailbox):
    """Validates GetItem of occurrences, UpdateItem and DeleteItem of one
    and an AcceptItem against the schema; returns 0 or 1."""
    import os
    import tempfile
    from lxml import etree  # python3-lxml
    import ews_mailbox
    import ews_schema
    seed_path = tempfile.mkdtemp()
    os.makedirs(os.path.join(seed_path, "Series"))
    with open(os.path.join(seed_path, "Series", "1.ics"), "w") as out:
        out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//fake//EN\r\nBEGIN:VEVENT\r\nUID:occurrences-1\r\n"
                  "SUMMARY:Daily\r\nDTSTART:20240304T140000Z\r\nDTEND:20240304T150000Z\r\n"
                  "RRULE:FREQ=DAILY;COUNT=5\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
    ews_mailbox.Folder(mailbox, "Series", mailbox.top)
    ews_calendar_items.seed(mailbox, seed_path)
    master = next(item for folder in mailbox.folders() if folder.name == "Series" for item in folder.items)
    operations = OccurrenceOperations(mailbox)
    ids = ('<m:ItemIds><t:OccurrenceItemId RecurringMasterId="%s" InstanceIndex="1"/>'
           '<t:OccurrenceItemId RecurringMasterId="%s" InstanceIndex="99"/></m:ItemIds>' % (master.id, master.id))
    shape = ('<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>'
             '<t:FieldURI FieldURI="calendar:Start"/></t:AdditionalProperties></m:ItemShape>')
    first = occurrence_starts(master)[0]
    occurrence_id, change_key = operations.occurrence_id(master, first)
    update = ('<m:ItemChanges><t:ItemChange><t:ItemId Id="%s" ChangeKey="%s"/><t:Updates><t:SetItemField>'
              '<t:FieldURI FieldURI="calendar:Start"/><t:CalendarItem><t:Start>2024-03-04T16:00:00Z</t:Start>'
              '</t:CalendarItem></t:SetItemField></t:Updates></t:ItemChange></m:ItemChanges>'
              % (occurrence_id, change_key))
    requests = (
        ("GetItem", shape + ids, ""),
        ("GetItem", shape.replace("IdOnly", "AllProperties") + ids, ""),
        ("UpdateItem", update, ' ConflictResolution="AlwaysOverwrite" MessageDisposition="SaveOnly"'
                               ' SendMeetingInvitationsOrCancellations="SendToNone"'),
        ("DeleteItem", '<m:ItemIds><t:ItemId Id="%s"/></m:ItemIds>' % occurrence_id,
         ' DeleteType="HardDelete" SendMeetingCancellations="SendToNone"'),
        ("CreateItem", '<m:Items><t:AcceptItem><t:ReferenceItemId Id="%s"/></t:AcceptItem></m:Items>' % master.id,
         ' MessageDisposition="SendOnly"'),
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
        print("%s (occurrences): %s" % (operation, problem or "valid"))
        failed |= 1 if problem else 0
    return failed
