"""Tasks of the fake EWS server (fake_ews.py): seeded from .ics files of
VTODOs (python3-icalendar) and made by CreateItem, answered as Exchange
2016 writes a Task (Status, the recurrence or regeneration pattern of a
recurring task), and found by the writers' look-ups (FindItem with
IsEqualTo on the subject and the own-item mark, the task's start and due
dates among the properties asked for).

A seed folder whose .ics files hold VTODOs (and no VEVENT) is a tasks
folder (one named "Tasks" is the distinguished "tasks"). What a VTODO
says:
    SUMMARY, DESCRIPTION         Subject, Body (text)
    DTSTART, DUE, COMPLETED      StartDate, DueDate, CompleteDate
    PERCENT-COMPLETE             PercentComplete
    STATUS                       Status: NEEDS-ACTION NotStarted, IN-PROCESS
                                 InProgress, COMPLETED Completed, CANCELLED
                                 Deferred; X-EWS-STATUS names it directly
                                 (WaitingOnOthers)
    PRIORITY                     Importance (1-4 High, 5 Normal, 6-9 Low)
    CLASS:PRIVATE                Sensitivity Private
    VALARM with a TRIGGER        ReminderIsSet, ReminderDueBy (an absolute
                                 trigger, or one relative to the start)
    CATEGORIES                   Categories
    RRULE                        IsRecurring and its Recurrence pattern;
                                 X-EWS-REGENERATION:WEEKLY (DAILY, MONTHLY,
                                 YEARLY) a regeneration pattern instead
What Exchange holds beyond iCalendar comes from "<name>.ics.json" beside
the file, for every task of it (every key optional):
    {"comment": "text",                 0x3004
     "owner": "Ann",                    Owner
     "get_error": "ErrorItemNotFound",  GetItem of the task answers this code
     "attachments": [{"name": "a.txt", "content": "<Base64>"}],
     "replace": [["from", "to"]]}       texts replaced in the task's answer

A created task keeps what the request set (the elements above, its body
with its BodyType, its extended properties), so that a test reads it back
with python3-exchangelib."""
import base64
import datetime
import json
import os

import ews_calendar_items
import ews_contact_items
import ews_contact_writer_operations
import ews_item_operations
import ews_mailbox
from ews_calendar_items import as_utc, pattern_xml, range_xml, utc_text
from ews_mailbox import element, text
from ews_operations import M, T, paged, response, response_message, shape_fields

STAMP = "2024-02-01T08:00:00Z"
STATUS_WORDS = {"NEEDS-ACTION": "NotStarted", "IN-PROCESS": "InProgress", "COMPLETED": "Completed",
                "CANCELLED": "Deferred"}
TASK_FIELDS = {"StartDate", "DueDate", "CompleteDate", "Status", "PercentComplete", "Sensitivity", "Importance",
               "ReminderDueBy", "ReminderIsSet", "Owner", "IsComplete", "IsRecurring", "Recurrence", "Categories",
               "Attachments", "Body"}


class TaskItem(ews_mailbox.Item):
    """One task of a seeded or written tasks folder."""

    def __init__(self, mailbox, folder):
        super().__init__(mailbox, folder, b"", "IPM.Task")
        self.extra = {}
        self.props = {}
        self.body, self.body_type = "", "Text"
        self.start = self.due = self.completed = None
        self.percent = 0.0
        self.status = "NotStarted"
        self.importance = "Normal"
        self.private = False
        self.reminder_due = None
        self.reminder_set = False
        self.categories = []
        self.owner = ""
        self.rule = None
        self.local_start = None
        self.regeneration = None
        self.attachment_list = []

    @classmethod
    def from_todo(cls, mailbox, folder, todo, extra):
        task = cls(mailbox, folder)
        task.extra = extra
        task.subject = str(todo.get("SUMMARY", ""))
        task.body = str(todo.get("DESCRIPTION", ""))
        for name, attribute in (("DTSTART", "start"), ("DUE", "due"), ("COMPLETED", "completed")):
            if todo.get(name) is not None:
                setattr(task, attribute, as_utc(todo.get(name).dt))
        task.local_start = todo.get("DTSTART").dt if todo.get("DTSTART") is not None else None
        task.percent = float(todo.get("PERCENT-COMPLETE", 0) or 0)
        task.status = str(todo.get("X-EWS-STATUS", "")) or STATUS_WORDS.get(
            str(todo.get("STATUS", "NEEDS-ACTION")).upper(), "NotStarted")
        priority = int(todo.get("PRIORITY", 0) or 0)
        task.importance = "High" if 1 <= priority <= 4 else "Low" if priority >= 6 else "Normal"
        task.private = str(todo.get("CLASS", "")).upper() in ("PRIVATE", "CONFIDENTIAL")
        for alarm in todo.walk("VALARM"):
            trigger = alarm.get("TRIGGER")
            if trigger is None:
                continue
            if isinstance(trigger.dt, datetime.timedelta):
                if task.start is not None:
                    task.reminder_due = task.start + trigger.dt
            else:
                task.reminder_due = as_utc(trigger.dt)
            task.reminder_set = task.reminder_due is not None
        categories = todo.get("CATEGORIES")
        for entry in (categories if isinstance(categories, list) else [categories] if categories else []):
            task.categories.extend(str(value) for value in entry.cats)
        task.rule = todo.get("RRULE")
        regeneration = str(todo.get("X-EWS-REGENERATION", "")).capitalize()
        task.regeneration = regeneration or None
        task.owner = extra.get("owner", "")
        for index, attachment in enumerate(extra.get("attachments", [])):
            attachment_id = base64.b64encode(("%s-att-%d" % (task.id, index)).encode()).decode()
            task.attachment_list.append((attachment_id, attachment))
        task.has_attachments = bool(task.attachment_list)
        if extra.get("comment"):
            task.extended[ews_mailbox.extended_key({"PropertyTag": "0x3004", "PropertyType": "String"})] = (
                {"PropertyTag": "0x3004", "PropertyType": "String"}, extra["comment"])
        return task

    @classmethod
    def from_request(cls, mailbox, folder, new):
        """A task as a CreateItem request's t:Task element sets it."""
        task = cls(mailbox, folder)
        task.subject = new.findtext(T + "Subject") or ""
        body = new.find(T + "Body")
        if body is not None:
            task.body, task.body_type = body.text or "", body.get("BodyType", "Text")
        task.private = (new.findtext(T + "Sensitivity") or "") == "Private"
        task.categories = [value.text or "" for value in new.findall(T + "Categories/" + T + "String")]
        task.importance = new.findtext(T + "Importance") or "Normal"
        task.reminder_set = (new.findtext(T + "ReminderIsSet") or "").strip() == "true"
        for name, attribute in (("ReminderDueBy", "reminder_due"), ("StartDate", "start"), ("DueDate", "due"),
                                ("CompleteDate", "completed")):
            value = new.findtext(T + name)
            if value:
                setattr(task, attribute, datetime.datetime.strptime(value.strip(), "%Y-%m-%dT%H:%M:%SZ").replace(
                    tzinfo=datetime.timezone.utc))
        task.owner = (new.findtext(T + "Owner") or "").strip()
        task.percent = float(new.findtext(T + "PercentComplete") or 0)
        task.status = (new.findtext(T + "Status") or "NotStarted").strip()
        for prop in new.findall(T + "ExtendedProperty"):
            uri = prop.find(T + "ExtendedFieldURI")
            task.extended[ews_mailbox.extended_key(dict(uri.attrib))] = (dict(uri.attrib),
                                                                         prop.findtext(T + "Value") or "")
        return task

    def recurrence_xml(self):
        if self.regeneration:
            pattern = element("t:%sRegeneration" % self.regeneration, text("t:Interval", 1))
            start = self.local_start or self.start
            return element("t:Recurrence", pattern + element("t:NoEndRecurrence", text(
                "t:StartDate", ews_calendar_items.date_with_offset(start))))
        start = self.local_start
        if not isinstance(start, datetime.datetime):
            start = datetime.datetime(start.year, start.month, start.day, tzinfo=datetime.timezone.utc)
        return element("t:Recurrence", pattern_xml(self.rule, start) + range_xml(self.rule, start))

    def task_xml(self, fields, extended_wanted):
        """The Task element with the properties asked for (AllProperties:
        every one)."""
        every = "Body" in fields and "Subject" in fields

        def wanted(name):
            return every or name in fields

        parts = [element("t:ItemId", "", {"Id": self.id, "ChangeKey": self.change_key})]
        if wanted("ItemClass"):
            parts.append(text("t:ItemClass", self.item_class))
        if wanted("Subject"):
            parts.append(text("t:Subject", self.subject))
        if wanted("Sensitivity"):
            parts.append(text("t:Sensitivity", "Private" if self.private else "Normal"))
        if wanted("Body"):
            parts.append(text("t:Body", self.body, {"BodyType": self.body_type}))
        if wanted("Attachments") and self.attachment_list:
            parts.append(element("t:Attachments", "".join(
                element("t:FileAttachment", element("t:AttachmentId", "", {"Id": attachment_id}) +
                        text("t:Name", attachment.get("name", "")))
                for attachment_id, attachment in self.attachment_list)))
        if wanted("DateTimeReceived"):
            parts.append(text("t:DateTimeReceived", STAMP))
        if wanted("Categories") and self.categories:
            parts.append(element("t:Categories", "".join(text("t:String", value) for value in self.categories)))
        if wanted("Importance"):
            parts.append(text("t:Importance", self.importance))
        if wanted("ReminderDueBy") and self.reminder_due is not None:
            parts.append(text("t:ReminderDueBy", utc_text(self.reminder_due)))
        if wanted("ReminderIsSet"):
            parts.append(text("t:ReminderIsSet", "true" if self.reminder_set else "false"))
        if wanted("HasAttachments"):
            parts.append(text("t:HasAttachments", "true" if self.has_attachments else "false"))
        parts.append(ews_mailbox.extended_xml(self.extended, extended_wanted))
        recurring = bool(self.rule or self.regeneration)
        if wanted("CompleteDate") and self.completed is not None:
            parts.append(text("t:CompleteDate", utc_text(self.completed)))
        if wanted("DueDate") and self.due is not None:
            parts.append(text("t:DueDate", utc_text(self.due)))
        if wanted("IsComplete"):
            parts.append(text("t:IsComplete", "true" if self.status == "Completed" else "false"))
        if wanted("IsRecurring"):
            parts.append(text("t:IsRecurring", "true" if recurring else "false"))
        if wanted("Owner") and self.owner:
            parts.append(text("t:Owner", self.owner))
        if wanted("PercentComplete"):
            parts.append(text("t:PercentComplete", ("%g" % self.percent)))
        if wanted("Recurrence") and recurring:
            parts.append(self.recurrence_xml())
        if wanted("StartDate") and self.start is not None:
            parts.append(text("t:StartDate", utc_text(self.start)))
        if wanted("Status"):
            parts.append(text("t:Status", self.status))
        xml = element("t:Task", "".join(parts))
        for old, new in getattr(self, "extra", {}).get("replace", []):
            xml = xml.replace(old, new)
        return xml


def seed(mailbox, seed_folder):
    """Adds the tasks of the seed folder's .ics files of VTODOs."""
    from icalendar import Calendar  # python3-icalendar
    if not seed_folder:
        return
    by_path = {folder.path().lower(): folder for folder in mailbox.folders() if folder.parent}
    for directory, _, files in sorted(os.walk(seed_folder)):
        names = sorted(name for name in files if name.lower().endswith(".ics"))
        folder = by_path.get(os.path.relpath(directory, seed_folder).replace(os.sep, "/").lower())
        if not names or folder is None or any(hasattr(item, "calendar_xml") for item in folder.items):
            continue
        for name in names:
            path = os.path.join(directory, name)
            extra = {}
            if os.path.exists(path + ".json"):
                with open(path + ".json", encoding="utf-8") as source:
                    extra = json.load(source)
            with open(path, "rb") as source:
                calendar = Calendar.from_ical(source.read())
            for todo in calendar.walk("VTODO"):
                TaskItem.from_todo(mailbox, folder, todo, extra)
        if any(isinstance(item, TaskItem) for item in folder.items):
            folder.folder_class = "IPF.Task"
            if folder.name.lower() == "tasks" and mailbox.folder_by_name("tasks") is None:
                folder.distinguished = "tasks"


def answer_xml(item, fields, extended):
    if isinstance(item, TaskItem):
        return item.task_xml(fields, extended)
    return ews_item_operations.item_xml(item, fields, extended)


class TaskOperations(ews_contact_writer_operations.ContactWriterOperations):
    """The fake's operations with tasks: GetItem of them, FindItem of a
    folder that holds them (with the look-ups' restrictions and task
    properties), CreateItem of t:Task elements."""

    def GetItem(self, request, scripted):
        wanted = self.folder_ids(request, "ItemIds")
        found = [self.mailbox.item_by_id(item_id.get("Id")) for item_id in wanted]
        if not any(isinstance(item, TaskItem) for item in found):
            return super().GetItem(request, scripted)
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL | TASK_FIELDS)
        messages = []
        for index, item in enumerate(found):
            code = "NoError" if item is not None else "ErrorItemNotFound"
            if isinstance(item, TaskItem) and item.extra.get("get_error"):
                code = item.extra["get_error"]
            code = self.codes(scripted, index, code)
            content = answer_xml(item, fields, extended) if code == "NoError" and item is not None else ""
            messages.append(response_message("GetItem", code, element("m:Items", content)))
        return 200, response("GetItem", messages)

    def FindItem(self, request, scripted):
        folder_ids = self.folder_ids(request, "ParentFolderIds")
        folders = [self.folder_of(folder_id)[0] for folder_id in folder_ids]
        if not any(folder is not None and folder.folder_class == "IPF.Task" for folder in folders):
            return super().FindItem(request, scripted)
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL | TASK_FIELDS)
        view = request.find(M + "IndexedPageItemView")
        restriction = request.find(M + "Restriction")
        messages = []
        for index, (folder_id, folder) in enumerate(zip(folder_ids, folders)):
            code = self.codes(scripted, index, self.folder_of(folder_id)[1])
            if code != "NoError":
                messages.append(response_message("FindItem", code))
                continue
            found = [item for item in folder.items if ews_item_operations.restriction_matches(restriction, item)]
            page, attributes = paged(found, view)
            content = "".join(answer_xml(item, fields, extended) for item in page)
            messages.append(response_message("FindItem", code, element(
                "m:RootFolder", element("t:Items", content), attributes)))
        return 200, response("FindItem", messages)

    def CreateItem(self, request, scripted):
        items = request.find(M + "Items")
        new_items = [child for child in (items if items is not None else []) if isinstance(child.tag, str)]
        if not new_items or any(new.tag != T + "Task" for new in new_items):
            return super().CreateItem(request, scripted)
        target = request.find(M + "SavedItemFolderId")
        folder, code = (self.mailbox.folder_by_name("tasks"), "NoError") if target is None else \
            self.folder_of(next(child for child in target if isinstance(child.tag, str)))
        messages = []
        for index, new in enumerate(new_items):
            item_code = self.codes(scripted, index, code)
            content = ""
            if item_code == "NoError":
                task = TaskItem.from_request(self.mailbox, folder, new)
                content = element("t:Task", element("t:ItemId", "", {"Id": task.id, "ChangeKey": task.change_key}))
            messages.append(response_message("CreateItem", item_code, element("m:Items", content)))
        return 200, response("CreateItem", messages)


def self_test(schema, mailbox):
    """Validates the contact and task answers and the task writer's and
    look-up's requests against the schema; returns 0 or 1."""
    from lxml import etree  # python3-lxml
    import tempfile
    import ews_schema
    folder_path = tempfile.mkdtemp()
    for name in ("Contacts", "Tasks"):
        os.makedirs(os.path.join(folder_path, name))
        ews_mailbox.Folder(mailbox, name, mailbox.top)
    with open(os.path.join(folder_path, "Contacts", "people.vcf"), "w") as out:
        out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;B.;Dr.;Jr.\r\nEMAIL:ann@x.example\r\n"
                  "ADR;TYPE=WORK:;;1 Main St;Springfield;IL;62701;USA\r\nTEL;TYPE=CELL:+1 555 0100\r\n"
                  "ORG:Contoso;Sales\r\nTITLE:Manager\r\nBDAY:1980-04-07\r\nNOTE:Met at the fair\r\n"
                  "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
                  "MEMBER;CN=Bob:mailto:bob@x.example\r\nEND:VCARD\r\n")
    with open(os.path.join(folder_path, "Tasks", "tasks.ics"), "w") as out:
        out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//fake//EN\r\nBEGIN:VTODO\r\nUID:t1\r\n"
                  "SUMMARY:Weekly report\r\nDTSTART:20240304T090000Z\r\nDUE:20240308T170000Z\r\n"
                  "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nSTATUS:IN-PROCESS\r\nPERCENT-COMPLETE:40\r\n"
                  "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20240304T080000Z\r\nEND:VALARM\r\n"
                  "END:VTODO\r\nEND:VCALENDAR\r\n")
    ews_contact_items.seed(mailbox, folder_path)
    seed(mailbox, folder_path)
    contacts = next(folder for folder in mailbox.folders() if folder.name == "Contacts")
    tasks = next(folder for folder in mailbox.folders() if folder.name == "Tasks")
    import ews_attachment_operations
    operations = ews_attachment_operations.AttachmentOperations(mailbox)
    shape = ('<m:ItemShape><t:BaseShape>AllProperties</t:BaseShape><t:BodyType>Text</t:BodyType>'
             '<t:AdditionalProperties><t:ExtendedFieldURI PropertyTag="0x3004" PropertyType="String"/>'
             '</t:AdditionalProperties></m:ItemShape>')
    get = shape + '<m:ItemIds><t:ItemId Id="%s" ChangeKey="%s"/></m:ItemIds>'
    requests = [("GetItem", get % (item.id, item.change_key), "")
                for item in contacts.items + tasks.items]
    requests.append(("CreateItem", '<m:SavedItemFolderId><t:FolderId Id="%s"/></m:SavedItemFolderId><m:Items>'
                                   '<t:Task><t:Subject>A &amp; B</t:Subject><t:Body BodyType="HTML">&lt;p&gt;x'
                                   '</t:Body><t:Importance>High</t:Importance><t:ReminderDueBy>2024-03-04T08:00:00Z'
                                   '</t:ReminderDueBy><t:ReminderIsSet>true</t:ReminderIsSet><t:ExtendedProperty>'
                                   '<t:ExtendedFieldURI PropertyTag="0x3004" PropertyType="String"/><t:Value>m'
                                   '</t:Value></t:ExtendedProperty><t:DueDate>2024-03-08T17:00:00Z</t:DueDate>'
                                   '<t:Owner>Ann</t:Owner><t:PercentComplete>0</t:PercentComplete>'
                                   '<t:StartDate>2024-03-04T09:00:00Z</t:StartDate><t:Status>WaitingOnOthers'
                                   '</t:Status></t:Task></m:Items>' % tasks.id, ""))
    requests.append(("FindItem", '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>'
                                 '<t:FieldURI FieldURI="item:Subject"/><t:FieldURI FieldURI="task:StartDate"/>'
                                 '<t:FieldURI FieldURI="task:DueDate"/></t:AdditionalProperties></m:ItemShape>'
                                 '<m:IndexedPageItemView MaxEntriesReturned="50" Offset="0" BasePoint="Beginning"/>'
                                 '<m:Restriction><t:And><t:IsEqualTo><t:FieldURI FieldURI="item:Subject"/>'
                                 '<t:FieldURIOrConstant><t:Constant Value="A &amp; B"/></t:FieldURIOrConstant>'
                                 '</t:IsEqualTo><t:IsEqualTo><t:ExtendedFieldURI PropertyTag="0x3004" '
                                 'PropertyType="String"/><t:FieldURIOrConstant><t:Constant Value="m"/>'
                                 '</t:FieldURIOrConstant></t:IsEqualTo></t:And></m:Restriction><m:ParentFolderIds>'
                                 '<t:FolderId Id="%s"/></m:ParentFolderIds>' % tasks.id, ' Traversal="Shallow"'))
    requests.append(("ExpandDL", '<m:Mailbox><t:ItemId Id="%s"/></m:Mailbox>' % contacts.items[1].id, ""))
    requests.append(("UpdateItem", '<m:ItemChanges><t:ItemChange><t:ItemId Id="%s" ChangeKey="%s"/><t:Updates>'
                                   '<t:SetItemField><t:ExtendedFieldURI PropertyTag="0x3016" PropertyType="Boolean"/>'
                                   '<t:DistributionList><t:ExtendedProperty><t:ExtendedFieldURI PropertyTag="0x3016" '
                                   'PropertyType="Boolean"/><t:Values><t:Value>true</t:Value></t:Values>'
                                   '</t:ExtendedProperty></t:DistributionList></t:SetItemField></t:Updates>'
                                   '</t:ItemChange></m:ItemChanges>'
                                   % (contacts.items[1].id, contacts.items[1].change_key),
                     ' MessageDisposition="SaveOnly" ConflictResolution="AlwaysOverwrite"'))
    failed = 0
    for operation, inner, attributes in requests:
        request = etree.fromstring('<m:%s xmlns:m="%s" xmlns:t="%s"%s>%s</m:%s>' % (
            operation, ews_schema.MESSAGES, ews_schema.TYPES, attributes, inner, operation))
        problem = schema.element_error(request)
        if problem:
            print("%s request of the self-test (contacts and tasks): %s" % (operation, problem))
            failed = 1
            continue
        _, answer = getattr(operations, operation)(request, None)
        problem = schema.check_answer(answer.encode("utf-8"))
        if not problem and operation == "FindItem" and answer.count("<t:Task>") != 1:
            problem = "the look-up found %d tasks, not the written one" % answer.count("<t:Task>")
        print("%s (contacts and tasks): %s" % (operation, problem or "valid"))
        failed |= 1 if problem else 0
    return failed
