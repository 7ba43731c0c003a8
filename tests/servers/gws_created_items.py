"""The fake GroupWise server's models of created address-book entries,
appointments and tasks (gws_writes.py): each createItemRequest item
element becomes the object the seed readers make (gws_contact_model.Entry,
gws_calendar_model.Appointment, gws_task_model.Task), so the folder and
item requests serve it back like a seed item.

A Contact keeps fullName, emailList, phoneList, addressList (a street's
"&#xA;" as a line break), officeInfo and personalInfo/birthday; a Group
its name and the addresses of its members, found by their ids among the
created contacts (an unknown id is refused by gws_writes.py). An
Appointment keeps subject, place, dates, priority, the text part, the
organizer and recipients with accepted or declined, its attachments
(served by getAttachmentRequest as the seed's are), and its rrule, which
is expanded into one item per instance with python3-dateutil (count
instances, from startDate on; months counted from 0 as the schema has
them). A Task keeps subject, priority, the day-only startDate and
dueDate, assignedDate (as its created day), the completed status and the
text part.
"""
import base64
import datetime

import icalendar  # python3-icalendar
from dateutil import rrule as dateutil_rrule  # python3-dateutil

import gws_calendar_model
import gws_contact_model
import gws_task_model

UTC = datetime.timezone.utc
DAY_CODES = {"Sunday": "SU", "Monday": "MO", "Tuesday": "TU", "Wednesday": "WE", "Thursday": "TH",
             "Friday": "FR", "Saturday": "SA"}
FREQUENCIES = {"Daily": "DAILY", "Weekly": "WEEKLY", "Monthly": "MONTHLY", "Yearly": "YEARLY"}


def local(element):
    return element.tag.rpartition("}")[2] if isinstance(element.tag, str) else ""


def child(element, name):
    if element is None:
        return None
    for node in element:
        if local(node) == name:
            return node
    return None


def children(element, name):
    return [] if element is None else [node for node in element if local(node) == name]


def text_of(element, name, default=""):
    node = child(element, name)
    return (node.text or "").strip() if node is not None else default


def body_of(item):
    part = child(child(item, "message"), "part")
    if part is None:
        return None
    return base64.b64decode("".join((part.text or "").split())).decode("utf-8", "replace")


def when(value):
    return datetime.datetime.strptime(value, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=UTC)


def contact_entry(item):
    """The Entry of a created Contact."""
    entry = gws_contact_model.Entry()
    names = child(item, "fullName")
    entry.name = text_of(names, "displayName")
    entry.first = text_of(names, "firstName")
    entry.last = text_of(names, "lastName")
    emails = child(item, "emailList")
    entry.emails = [(node.text or "").strip() for node in children(emails, "email")]
    primary = emails.get("primary") if emails is not None else None
    if primary in entry.emails:
        entry.emails.insert(0, entry.emails.pop(entry.emails.index(primary)))
    for phone in children(child(item, "phoneList"), "phone"):
        entry.phones.append((phone.get("type") or "Office", (phone.text or "").strip()))
    for address in children(child(item, "addressList"), "address"):
        street = child(address, "streetAddress")
        entry.addresses.append((address.get("type") or "Office", street.text if street is not None else "",
                                text_of(address, "city"), text_of(address, "state"), text_of(address, "postalCode"),
                                text_of(address, "country")))
    office = child(item, "officeInfo")
    entry.organization = text_of(office, "organization")
    entry.title = text_of(office, "title")
    entry.website = text_of(office, "website")
    entry.birthday = text_of(child(item, "personalInfo"), "birthday")
    return entry


def group_entry(item, addresses_by_id):
    """The Entry of a created Group; None when a member id is unknown."""
    entry = gws_contact_model.Entry()
    entry.group = True
    entry.name = text_of(item, "name")
    for member in children(child(item, "members"), "member"):
        member_id = text_of(member, "id")
        if member_id not in addresses_by_id:
            return None
        entry.members.append(addresses_by_id[member_id])
    return entry


def rule_text(rrule):
    """The RRULE text of a created rrule element."""
    parts = ["FREQ=" + FREQUENCIES.get(text_of(rrule, "frequency"), "DAILY")]
    parts.append("COUNT=%d" % int(text_of(rrule, "count") or 0))
    if text_of(rrule, "interval"):
        parts.append("INTERVAL=%d" % int(text_of(rrule, "interval")))
    days = []
    for day in children(child(rrule, "byDay"), "day"):
        occurrence = day.get("occurrence")
        days.append((occurrence or "") + DAY_CODES[(day.text or "").strip()])
    if days:
        parts.append("BYDAY=" + ",".join(days))
    month_days = [(d.text or "").strip() for d in children(child(rrule, "byMonthDay"), "day")]
    if month_days:
        parts.append("BYMONTHDAY=" + ",".join(month_days))
    months = [str(int((m.text or "0").strip()) + 1) for m in children(child(rrule, "byMonth"), "month")]
    if months:
        parts.append("BYMONTH=" + ",".join(months))
    return ";".join(parts)


def appointments(item, created):
    """The Appointments of a created Appointment: one, or one per
    instance of its rule."""
    base = gws_calendar_model.Appointment()
    base.created = created
    base.subject = text_of(item, "subject")
    base.place = text_of(item, "place", None)
    base.start = when(text_of(item, "startDate"))
    base.end = when(text_of(item, "endDate"))
    base.accept_level = "Busy"
    base.priority = text_of(child(item, "options"), "priority") or None
    base.description = body_of(item)
    distribution = child(item, "distribution")
    sender = child(distribution, "from")
    if sender is not None:
        base.organizer = ("", text_of(sender, "email"))
    for recipient in children(child(distribution, "recipients"), "recipient"):
        status = child(recipient, "recipientStatus")
        state = "accepted" if child(status, "accepted") is not None else \
            "declined" if child(status, "declined") is not None else None
        base.attendees.append(("", text_of(recipient, "email"), text_of(recipient, "distType", "TO"), state))
    for n, attachment in enumerate(children(child(item, "attachments"), "attachment"), 1):
        data = base64.b64decode("".join(text_of(attachment, "data").split()))
        base.attachments.append(gws_calendar_model.CalendarAttachment(
            None, text_of(attachment, "name"), text_of(attachment, "contentType") or "application/octet-stream",
            data))
    rrule = child(item, "rrule")
    if rrule is None:
        return [base]
    text = rule_text(rrule)
    base.rrule = icalendar.vRecur.from_ical(text)
    base.recurrence_key = gws_calendar_model.series_key(created + base.subject + text)
    count = int(text_of(rrule, "count") or 0)
    if count <= 0:
        return []
    duration = base.end - base.start
    instances = []
    for start in dateutil_rrule.rrulestr(text, dtstart=base.start):
        if len(instances) >= min(count, gws_calendar_model.INSTANCE_LIMIT):
            break
        instance = gws_calendar_model.copy_of(base)
        instance.attachments = list(base.attachments)
        instance.start, instance.end = start, start + duration
        instances.append(instance)
    return instances


def task(item, created):
    """The Task of a created Task."""
    t = gws_task_model.Task()
    t.created = created
    t.subject = text_of(item, "subject")
    t.description = body_of(item)
    t.priority = text_of(child(item, "options"), "priority") or None
    for name, attribute in (("startDate", "start"), ("dueDate", "due")):
        value = text_of(item, name)
        if value:
            setattr(t, attribute, datetime.date.fromisoformat(value[:10]))
    t.completed = text_of(child(item, "status"), "completed") == "1"
    assigned = text_of(item, "assignedDate")
    if assigned:
        # The task model answers its created day as assignedDate.
        t.created = assigned[:10] + "T00:00:00Z"
    return t


def copy_attachment(attachment, attachment_id):
    """A created attachment under its own id, for one instance."""
    return gws_calendar_model.CalendarAttachment(attachment_id, attachment.name, attachment.content_type,
                                                 attachment.data)
