#!/usr/bin/python3
"""Writes the messages a CommuniGate server keeps for contacts, calendar
entries and tasks, and what each must become, for the IMAP reader's tests
(Debian's Python with python3-vobject, python3-icalendar and python3-dateutil).

    groupware_messages.py OUTDIR [FIXTURES]

Cards are made with vobject and calendars with icalendar; with FIXTURES
(the shared fixtures folder) single-card files of its vcard/ez-vcard folder
join the contacts. For each message OUTDIR/<folder>/<nn>.eml is written
beside <nn>.expect, whose lines are what the reader must hand on, as the
libraries read the same card or calendar:
    Reason: <n>                  the reported reason (0 when absent)
    Field: <name>: <value>       a record field
    Attendee: <address> <status> the attendees besides the organizer
    Deleted: <UTC date>          a deleted instance (EXDATE)
    Notes: <text>                the text of the "Comments" part
    Members: <n>                 the members of a group card
Dates are UTC as "YYYY-MM-DD hh:mm:ss"; the job runs in UTC, so an all-day
entry's dates are its days at midnight.
"""
import datetime
import os
import sys
import zoneinfo
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

import icalendar
import vobject
from dateutil import rrule

UTC = datetime.timezone.utc


def date_text(value, zone=None):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None and zone:
            value = value.replace(tzinfo=zoneinfo.ZoneInfo(zone))
        return value.astimezone(UTC).strftime("%Y-%m-%d %H:%M:%S")
    return value.strftime("%Y-%m-%d 00:00:00")


class Folder:
    def __init__(self, outdir, name):
        self.dir = os.path.join(outdir, name)
        os.makedirs(self.dir, exist_ok=True)
        self.count = 0

    def add(self, message, expect):
        self.count += 1
        stem = os.path.join(self.dir, "%02d" % self.count)
        with open(stem + ".eml", "wb") as out:
            out.write(message if isinstance(message, bytes) else message.as_bytes())
        with open(stem + ".expect", "w", encoding="utf-8") as out:
            for line in expect:
                out.write(line + "\n")


def card_message(text, subject, charset="utf-8"):
    message = MIMEText(text, "plain", charset)
    message["From"] = "Ann Lee <ann@example.org>"
    message["Subject"] = subject
    message["Date"] = "Tue, 05 Mar 2024 08:00:00 +0000"
    return message


def card_expect(text):
    """What vobject reads of one card."""
    card = vobject.readOne(text)
    expect = []
    if hasattr(card, "n"):
        if card.n.value.given:
            expect.append("Field: FirstName: " + card.n.value.given)
        if card.n.value.family:
            expect.append("Field: LastName: " + card.n.value.family)
    if hasattr(card, "org") and card.org.value and card.org.value[0]:
        expect.append("Field: Company: " + card.org.value[0])
    if hasattr(card, "email"):
        expect.append("Field: EmailAddress: " + card.email.value)
    if hasattr(card, "title"):
        expect.append("Field: Title: " + card.title.value)
    for tel in card.contents.get("tel", []):
        kinds = [kind.upper() for kind in tel.params.get("TYPE", [])]
        field = "MobilePhone" if "CELL" in kinds else "HomePhone" if "HOME" in kinds else "BusinessPhone"
        expect.append("Field: %s: %s" % (field, tel.value))
    for adr in card.contents.get("adr", []):
        kinds = [kind.upper() for kind in adr.params.get("TYPE", [])]
        prefix = "Home" if "HOME" in kinds else "Business"
        expect.append("Field: %sCity: %s" % (prefix, adr.value.city))
        expect.append("Field: %sPostalCode: %s" % (prefix, adr.value.code))
        expect.append("Field: %sCountry: %s" % (prefix, adr.value.country))
    if hasattr(card, "note"):
        expect.append("Notes: " + card.note.value)
    return expect


def made_cards():
    cards = []
    person = vobject.vCard()
    person.add("n").value = vobject.vcard.Name(family="Lee", given="Ann")
    person.add("fn").value = "Ann Lee"
    person.add("org").value = ["Example Ltd"]
    person.add("title").value = "Engineer"
    person.add("email").value = "ann@example.org"
    person.email.type_param = "INTERNET"
    tel = person.add("tel")
    tel.value = "+49 30 1234"
    tel.type_param = "WORK"
    cell = person.add("tel")
    cell.value = "+49 170 5555"
    cell.type_param = "CELL"
    adr = person.add("adr")
    adr.value = vobject.vcard.Address(street="Hauptstr. 1", city="Berlin", code="10115", country="Germany")
    adr.type_param = "WORK"
    person.add("note").value = "Met at the fair"
    cards.append(("Ann Lee", person.serialize()))

    umlaut = vobject.vCard()
    umlaut.add("n").value = vobject.vcard.Name(family="M\u00fcller", given="J\u00fcrgen")
    umlaut.add("fn").value = "J\u00fcrgen M\u00fcller"
    umlaut.add("email").value = "juergen@example.de"
    home = umlaut.add("tel")
    home.value = "+49 89 777"
    home.type_param = "HOME"
    cards.append(("J\u00fcrgen M\u00fcller", umlaut.serialize()))
    return cards


def contacts(outdir, fixtures):
    folder = Folder(outdir, "Contacts")
    for subject, text in made_cards():
        folder.add(card_message(text, subject), card_expect(text))
    # A card in a message of another charset.
    latin = made_cards()[1][1].replace("J\u00fcrgen", "J\u00f6rg")
    folder.add(card_message(latin, "J\u00f6rg", "iso-8859-1"), card_expect(latin))
    group = ("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Project team\r\n"
             "MEMBER:mailto:ann@example.org\r\nMEMBER:mailto:bob@example.org\r\nEND:VCARD\r\n")
    folder.add(card_message(group, "Project team"), ["Field: EntryType: 1", "Members: 2"])
    # A message without a text part, and a card cut short.
    empty = MIMEMultipart()
    empty["Subject"] = "no card"
    data = MIMEBase("application", "octet-stream")
    data.set_payload(b"\x00\x01")
    data.add_header("Content-Disposition", "attachment", filename="blob.bin")
    empty.attach(data)
    folder.add(empty, ["Reason: 6"])
    folder.add(card_message("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut short\r\nN:Short;Cut;;;\r\n", "cut"),
               ["Reason: 6"])
    if fixtures:
        for name in ("John_Doe_IPHONE.vcf", "outlook-2007.vcf", "gmail-single.vcf"):
            path = os.path.join(fixtures, "vcard", "ez-vcard", name)
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8") as source:
                text = source.read()
            try:
                card = vobject.readOne(text)
            except vobject.base.ParseError:
                continue  # not an oracle for this file
            expect = []
            if hasattr(card, "n") and card.n.value.given:
                expect.append("Field: FirstName: " + card.n.value.given)
            if hasattr(card, "n") and card.n.value.family:
                expect.append("Field: LastName: " + card.n.value.family)
            folder.add(card_message(text, name), expect)


def calendar_message(calendar, subject, name="invite.ics", body="Invitation"):
    message = MIMEMultipart()
    message["From"] = "Ann Lee <ann@example.org>"
    message["Subject"] = subject
    message["Date"] = "Tue, 05 Mar 2024 08:00:00 +0000"
    message.attach(MIMEText(body, "plain", "utf-8"))
    if calendar is not None:
        part = MIMEText(calendar.to_ical().decode("utf-8"), "calendar", "utf-8")
        part.add_header("Content-Disposition", "attachment", filename=name)
        message.attach(part)
    return message


def new_calendar(component):
    calendar = icalendar.Calendar()
    calendar.add("prodid", "-//tests//groupware//EN")
    calendar.add("version", "2.0")
    calendar.add_component(component)
    return icalendar.Calendar.from_ical(calendar.to_ical())


def event_expect(calendar):
    """What icalendar and dateutil read of the calendar's event."""
    event = calendar.walk("VEVENT")[0]
    expect = ["Field: Title: " + str(event["SUMMARY"])]
    start = event.decoded("DTSTART")
    expect.append("Field: StartDate: " + date_text(start, event["DTSTART"].params.get("TZID")))
    if "DTEND" in event:
        expect.append("Field: EndDate: " + date_text(event.decoded("DTEND"), event["DTEND"].params.get("TZID")))
    if not isinstance(start, datetime.datetime):
        expect.append("Field: AllDay: 1")
    if "LOCATION" in event:
        expect.append("Field: Location: " + str(event["LOCATION"]))
    if "ORGANIZER" in event:
        expect.append("Field: OrganizerAddress: " + str(event["ORGANIZER"]).split(":", 1)[1])
    statuses = {"ACCEPTED": 1, "DECLINED": 2, "TENTATIVE": 3}
    attendees = event.get("ATTENDEE", [])
    for attendee in attendees if isinstance(attendees, list) else [attendees]:
        status = statuses.get(str(attendee.params.get("PARTSTAT", "")), 0)
        expect.append("Attendee: %s %d" % (str(attendee).split(":", 1)[1], status))
    instances = []
    if "RRULE" in event:
        rule = event["RRULE"].to_ical().decode()
        expect.append("Field: RecurrenceRule: " + rule)
        # The series as dateutil expands it.
        instances = list(rrule.rrulestr(rule, dtstart=start))
        kinds = {"YEARLY": 1, "MONTHLY": 3, "WEEKLY": 5, "DAILY": 6}
        expect.append("Field: RecurType: %d" % kinds[event["RRULE"]["FREQ"][0]])
        if "COUNT" in event["RRULE"]:
            expect.append("Field: Occurrences: %d" % len(instances))
        if event["RRULE"]["FREQ"][0] == "WEEKLY":
            expect.append("Field: DaysOfWeek: %d" % (1 << ((start.weekday() + 1) % 7)))
    exdates = event.get("EXDATE", [])
    for exdate in exdates if isinstance(exdates, list) else [exdates]:
        for value in exdate.dts:
            assert value.dt in instances, "an EXDATE that is no instance of the series"
            expect.append("Deleted: " + date_text(value.dt))
    if "DESCRIPTION" in event:
        expect.append("Notes: " + str(event["DESCRIPTION"]))
    return expect


def calendar(outdir):
    folder = Folder(outdir, "Calendar")
    meeting = icalendar.Event()
    meeting.add("uid", "meeting-1@example.org")
    meeting.add("summary", "Planung f\u00fcr Q2")
    meeting.add("dtstart", datetime.datetime(2024, 3, 12, 9, 0, tzinfo=UTC))
    meeting.add("dtend", datetime.datetime(2024, 3, 12, 10, 30, tzinfo=UTC))
    meeting.add("location", "Room 1")
    meeting.add("description", "Agenda: budget")
    organizer = icalendar.vCalAddress("mailto:ann@example.org")
    organizer.params["CN"] = "Ann Lee"
    meeting.add("organizer", organizer)
    for address, name, status in (("bob@example.org", "Bob Roe", "ACCEPTED"),
                                  ("carol@example.org", "Carol Poe", "DECLINED"),
                                  ("dan@example.org", "Dan Doe", "TENTATIVE")):
        attendee = icalendar.vCalAddress("mailto:" + address)
        attendee.params["CN"] = name
        attendee.params["PARTSTAT"] = status
        meeting.add("attendee", attendee)
    cal = new_calendar(meeting)
    folder.add(calendar_message(cal, "Planung"), event_expect(cal))

    weekly = icalendar.Event()
    weekly.add("uid", "weekly-1@example.org")
    weekly.add("summary", "Weekly")
    weekly.add("dtstart", datetime.datetime(2024, 3, 5, 8, 0, tzinfo=UTC))
    weekly.add("dtend", datetime.datetime(2024, 3, 5, 9, 0, tzinfo=UTC))
    weekly.add("rrule", {"FREQ": "WEEKLY", "COUNT": 6})
    weekly.add("exdate", [datetime.datetime(2024, 3, 12, 8, 0, tzinfo=UTC),
                          datetime.datetime(2024, 3, 26, 8, 0, tzinfo=UTC)])
    cal = new_calendar(weekly)
    folder.add(calendar_message(cal, "Weekly"), event_expect(cal))

    holiday = icalendar.Event()
    holiday.add("uid", "holiday-1@example.org")
    holiday.add("summary", "Holiday")
    holiday.add("dtstart", datetime.date(2024, 7, 1))
    holiday.add("dtend", datetime.date(2024, 7, 2))
    cal = new_calendar(holiday)
    folder.add(calendar_message(cal, "Holiday"), event_expect(cal))

    berlin = icalendar.Event()
    berlin.add("uid", "berlin-1@example.org")
    berlin.add("summary", "Berlin morning")
    # The zone by its IANA name (this icalendar writes a zone's abbreviation).
    berlin.add("dtstart", datetime.datetime(2024, 7, 3, 9, 0), parameters={"TZID": "Europe/Berlin"})
    berlin.add("dtend", datetime.datetime(2024, 7, 3, 10, 0), parameters={"TZID": "Europe/Berlin"})
    cal = new_calendar(berlin)
    folder.add(calendar_message(cal, "Berlin morning"), event_expect(cal))

    moved = icalendar.Event()
    moved.add("uid", "weekly-1@example.org")
    moved.add("summary", "Weekly (moved)")
    moved.add("recurrence-id", datetime.datetime(2024, 3, 19, 8, 0, tzinfo=UTC))
    moved.add("dtstart", datetime.datetime(2024, 3, 19, 10, 0, tzinfo=UTC))
    folder.add(calendar_message(new_calendar(moved), "Weekly (moved)"), ["Reason: 6"])
    folder.add(calendar_message(None, "No calendar"), ["Reason: 6"])


def tasks(outdir):
    folder = Folder(outdir, "Tasks")
    todo = icalendar.Todo()
    todo.add("uid", "task-1@example.org")
    todo.add("summary", "Bericht \u00fcber M\u00e4rz")
    todo.add("dtstart", datetime.datetime(2024, 3, 4, 9, 0, tzinfo=UTC))
    todo.add("due", datetime.datetime(2024, 3, 8, 17, 0, tzinfo=UTC))
    cal = new_calendar(todo)
    item = cal.walk("VTODO")[0]
    folder.add(calendar_message(cal, "Write report", "task.ics", "Report notes"),
               ["Field: ObjectType: 3", "Field: Title: " + str(item["SUMMARY"]),
                "Field: StartDate: " + date_text(item.decoded("DTSTART")), "Notes: Report notes"])
    folder.add(calendar_message(None, "No task"), ["Reason: 6"])


def main():
    outdir = sys.argv[1]
    fixtures = sys.argv[2] if len(sys.argv) > 2 else ""
    contacts(outdir, fixtures)
    calendar(outdir)
    tasks(outdir)


if __name__ == "__main__":
    main()
