#!/usr/bin/python3
"""The GroupWise contact, appointment and task writers, measured: Kerio
stores (connectors/groupwise-ws/tests/make_pim_store.py) of 1,000 and
10,000 contacts (every 20th a group of three members), calendar entries
(two attendees each, every 10th a weekly series of four) and tasks,
written by qpcmd (source "EMLK", target "GWS") into an empty mailbox of
the fake GroupWise server (tests/servers/groupwise_ws.py, every request
checked against the schema; qpcmd timed to its last log line): items per
second, requests per item (one createItemRequest an item, a group one
per member plus one, besides the logon and the lists) and peak memory,
which should stay flat from one size to the other. Beside it
python3-zeep sends the same createItemRequests from the WSDL into a fresh
mailbox of the fake, one kept connection, with the ratio of qpcmd's time
per item to zeep's.

    bench/gws_pim_writer.py BUILD [REPEAT] [KINDS] [COUNTS...]

KINDS is a comma list of contacts, calendar and tasks (all three when
left out). BUILD holds bin/qpcmd, bin/qpgws.so and bin/qppop.so (a release
build). It is a measurement, not a test: it stays out of CI, and needs the
shared fixtures (the server's schema)."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import REPO, alternate, job_file, make_ca, measured_job, prepared_folder, print_header, print_rounds  # noqa: E402,E501
from gws_mail_job import PYTHON, USER, USER_PASSWORD  # noqa: E402
from gws_mail_writer import created_items, empty_mailbox  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import log_seconds  # noqa: E402

BOOK = "Bench"
GROUP_EVERY = 20
SERIES_EVERY = 10
CALENDAR_HEAD = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp bench//EN\r\n"
# kind -> (source folder, the item type created, the job's data type)
KINDS = {"contacts": ("contacts/" + BOOK, "Contact", "contacts"),
         "calendar": ("calendar/Calendar", "Appointment", "calendar"),
         "tasks": ("tasks/Tasks", "Task", "tasks")}


def card(number):
    if number % GROUP_EVERY == GROUP_EVERY - 1:
        return ("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Group %d\r\n" % number +
                "".join("MEMBER:mailto:m%d.%d@example.org\r\n" % (number, n) for n in range(3)) + "END:VCARD\r\n")
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %d\r\nN:Family%d;Person;;;\r\nEMAIL:p%d@example.org\r\n"
            "TEL;TYPE=WORK:+1 555 %04d\r\nTITLE:Engineer\r\nEND:VCARD\r\n" % (number, number, number, number % 10000))


def event(number):
    day = 1 + number % 28
    rule = "RRULE:FREQ=WEEKLY;COUNT=4\r\n" if number % SERIES_EVERY == SERIES_EVERY - 1 else ""
    return (CALENDAR_HEAD + "BEGIN:VEVENT\r\nUID:e%d@example.org\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:Entry %d\r\n"
            "DTSTART:202404%02dT090000Z\r\nDTEND:202404%02dT100000Z\r\nLOCATION:Room %d\r\n%s"
            "ORGANIZER:mailto:ann@example.org\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:bob@example.org\r\n"
            "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:cy@example.org\r\nDESCRIPTION:Agenda of entry %d.\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n" % (number, number, day, day, number % 50, rule, number))


def todo(number):
    day = 1 + number % 28
    return (CALENDAR_HEAD + "BEGIN:VTODO\r\nUID:t%d@example.org\r\nDTSTAMP:20240301T080000Z\r\nSUMMARY:Task %d\r\n"
            "DTSTART;VALUE=DATE:202404%02d\r\nDUE;VALUE=DATE:202405%02d\r\nPRIORITY:%d\r\n"
            "PERCENT-COMPLETE:%d\r\nDESCRIPTION:Steps of task %d.\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"
            % (number, number, day, day, 1 + number % 9, 100 if number % 4 == 0 else 0, number))


def make_store(scratch, kind, count):
    """The sources, the Kerio store, and the number of items."""
    sources = os.path.join(scratch, "sources")
    folder = os.path.join(sources, *KINDS[kind][0].split("/"))
    os.makedirs(folder)
    if kind == "contacts":
        # One file of 100 cards a message, as address books are exported.
        for first in range(0, count, 100):
            with open(os.path.join(folder, "%06d.vcf" % first), "w", newline="") as out:
                out.write("".join(card(n) for n in range(first, min(count, first + 100))))
    else:
        make = event if kind == "calendar" else todo
        for number in range(count):
            with open(os.path.join(folder, "%06d.ics" % number), "w", newline="") as out:
                out.write(make(number))
    store = os.path.join(scratch, "store") + "/"
    subprocess.run([PYTHON, os.path.join(REPO, "connectors", "groupwise-ws", "tests", "make_pim_store.py"), store,
                    sources], check=True, stdout=subprocess.DEVNULL)
    return store


def expected_creates(kind, count):
    """createItemRequests of the kind's item type for `count` items."""
    if kind != "contacts":
        return count
    groups = sum(1 for n in range(count) if n % GROUP_EVERY == GROUP_EVERY - 1)
    return count - groups + 3 * groups


def qpcmd_side(build, scratch, store, ca, kind, count):
    server = empty_mailbox(scratch, ca, (BOOK,))
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        target = "GWS\n%s\n%s\n%s\n\n0\n" % (server.url, USER, USER_PASSWORD)
        job = job_file(folder, " /GWCF " + BOOK, "EMLK\n%s\nbench\n\n\n0\n" % store, target, KINDS[kind][2])
        log, peak, started_at, cpu = measured_job(os.path.join(build, "bin"), folder, job, "qpcmd")
        made = created_items(server, KINDS[kind][1])
        if made != expected_creates(kind, count):
            sys.exit("qpcmd created %d %s items of %d: see %s" % (made, KINDS[kind][1], expected_creates(kind, count),
                                                                   log))
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu, "items": count,
                "requests": server.requests()}
    finally:
        server.stop()


ZEEP_CLIENT = r'''
import datetime, os, sys
import icalendar, requests, vobject, zeep
from lxml import etree
from zeep.transports import Transport
url, ca, wsdl, user, password, kind, sources, out = sys.argv[1:9]
session = requests.Session()
session.verify = ca
session.trust_env = False
client = zeep.Client(wsdl, transport=Transport(session=session))
service = client.create_service("{http://schemas.novell.com/2005/01/GroupWise/groupwise.wsdl}GroupWiseBinding",
                                url + "/soap")
t = client.type_factory("ns0")
login = service.loginRequest(auth=t.PlainText(username=user, password=password), language="en",
                             version="1.09", application="Quorvane")
header = etree.Element("{http://schemas.novell.com/2005/01/GroupWise/types}session")
header.text = login.session
folders = service.getFolderListRequest(parent="folders", view="", recurse=True, imap=False, nntp=False,
                                       _soapheaders=[header]).folders.folder
if kind == "contacts":
    books = service.getAddressBookListRequest(_soapheaders=[header]).books.book
    container = [book.id for book in books if book.name == "Bench"][0]
else:
    wanted = "Calendar" if kind == "calendar" else "Checklist"
    container = [folder.id for folder in folders if folder.folderType == wanted][0]
items = 0


def create(item):
    answer = service.createItemRequest(item=item, _soapheaders=[header])
    if answer.status.code != 0:
        sys.exit("zeep: status %s" % answer.status.code)
    return answer.id[0]


def text_part(text):
    body = text.encode("utf-8")
    return t.MessageBody(part=[t.MessagePart(_value_1=body, contentType="text/plain", length=len(body))])


def stamp(value):
    return value.strftime("%Y-%m-%dT%H:%M:%SZ")


for name in sorted(os.listdir(sources)):
    with open(os.path.join(sources, name), encoding="utf-8") as source:
        text = source.read()
    if kind == "contacts":
        for card in vobject.readComponents(text):
            if hasattr(card, "kind"):
                members = []
                for line in card.contents["member"]:
                    address = line.value[7:]
                    member = create(t.Contact(container=container, fullName=t.FullName(displayName=address),
                                              emailList=t.EmailAddressList(email=[address], primary=address)))
                    members.append(t.GroupMember(id=member, email=address, distType="TO"))
                create(t.Group(container=container, name=card.fn.value, members=t.GroupMemberList(member=members)))
            else:
                address = card.email.value
                create(t.Contact(container=container, fullName=t.FullName(
                    displayName=card.fn.value, firstName=card.n.value.given, lastName=card.n.value.family),
                    emailList=t.EmailAddressList(email=[address], primary=address),
                    phoneList=t.PhoneList(phone=[t.PhoneNumber(_value_1=card.tel.value, type="Office")],
                                          default=card.tel.value),
                    officeInfo=t.OfficeInfo(title=card.title.value)))
            items += 1
        continue
    calendar = icalendar.Calendar.from_ical(text)
    for entry in calendar.walk("VEVENT" if kind == "calendar" else "VTODO"):
        if kind == "calendar":
            recipients = [t.Recipient(email=str(a)[7:], distType="TO", recipType="User") for a in entry["ATTENDEE"]]
            rule = None
            if entry.get("RRULE") is not None:
                rule = t.RecurrenceRule(frequency="Weekly", count=int(entry["RRULE"]["COUNT"][0]))
            create(t.Appointment(
                container=container, delivered=stamp(entry["DTSTAMP"].dt), subject=str(entry["SUMMARY"]), message=text_part(str(entry["DESCRIPTION"])),
                distribution=t.Distribution(**{"from": t.From(email=str(entry["ORGANIZER"])[7:])},
                                            recipients=t.RecipientList(recipient=recipients)),
                options=t.ItemOptions(priority="Standard"), rrule=rule,
                startDate=stamp(entry["DTSTART"].dt), endDate=stamp(entry["DTEND"].dt), place=str(entry["LOCATION"])))
        else:
            priority = int(entry["PRIORITY"])
            create(t.Task(
                container=container, delivered=stamp(entry["DTSTAMP"].dt), subject=str(entry["SUMMARY"]), message=text_part(str(entry["DESCRIPTION"])),
                options=t.ItemOptions(priority="High" if priority < 5 else "Low" if priority > 5 else "Standard"),
                startDate=entry["DTSTART"].dt, dueDate=entry["DUE"].dt, assignedDate=entry["DTSTART"].dt,
                completed=int(entry["PERCENT-COMPLETE"]) == 100))
        items += 1
with open(out, "w") as handle:
    handle.write("items %d\n" % items)
'''


def zeep_side(scratch, ca, kind, count):
    server = empty_mailbox(scratch, ca, (BOOK,))
    try:
        script = os.path.join(scratch, "zeep_client.py")
        with open(script, "w") as out:
            out.write(ZEEP_CLIENT)
        out = os.path.join(scratch, "zeep.out")
        if os.path.exists(out):
            os.remove(out)
        wsdl = os.path.join(REPO, "..", "shared", "fixtures", "schemas", "groupwise", "groupwise.wsdl")
        sources = os.path.join(scratch, "sources", *KINDS[kind][0].split("/"))
        seconds, peak, code, _, cpu = run_measured(["/bin/sh", "-c", '"$0" "$@" 2>"%s"' % (out + ".err"), PYTHON,
                                                    script, server.url, os.path.join(ca, "ca.pem"), wsdl, USER,
                                                    USER_PASSWORD, kind, sources, out])
        text = open(out).read() if os.path.exists(out) else ""
        if code != 0 or not text.startswith("items "):
            sys.exit("zeep failed (%d): %s%s" % (code, text, open(out + ".err").read()[-3000:]))
        items = int(text.split()[1])
        made = created_items(server, KINDS[kind][1])
        if items != count or made != expected_creates(kind, count):
            sys.exit("zeep created %d items of %d (%d requests)" % (items, count, made))
        return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": items, "requests": server.requests()}
    finally:
        server.stop()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    kinds = sys.argv[3].split(",") if len(sys.argv) > 3 else list(KINDS)
    counts = [int(value) for value in sys.argv[4:]] or [1000, 10000]
    for kind in kinds:
        print("\n" + kind)
        print_header("items")
        for count in counts:
            with tempfile.TemporaryDirectory(prefix="gws-pim-bench-") as scratch:
                ca = make_ca(scratch)
                store = make_store(scratch, kind, count)
                rounds = alternate([("qpcmd", lambda: qpcmd_side(build, scratch, store, ca, kind, count)),
                                    ("zeep", lambda: zeep_side(scratch, ca, kind, count))], repeat)
                print_rounds(count, rounds)
                sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
