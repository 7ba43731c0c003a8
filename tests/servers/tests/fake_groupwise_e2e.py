#!/usr/bin/python3
"""The fake GroupWise Web Services server (groupwise_ws.py): its checker on
one request of each kind the connector sends and on the mistakes it must
refuse (in process and through --check), python3-zeep as a client nobody
here wrote (built from the published WSDL, every kind of request accepted),
and its served answers: logins, sessions, scripted faults, codes, drops and
chunks, and the appointments of .ics seeds.

    fake_groupwise_e2e.py [TestClass ...]

Exit code 77 (ctest's skip) when the GroupWise schema is not among the
fixtures.
"""
import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.dirname(HERE)
sys.path.insert(0, SERVERS)
import gws_requests  # noqa: E402
import gws_schema  # noqa: E402

from lxml import etree  # noqa: E402  python3-lxml

FOLDER = gws_schema.schema_folder()
PRESENT = os.path.isfile(os.path.join(FOLDER, "methods.xsd"))
ABSENT = "the GroupWise schema is not among the fixtures: " + FOLDER
FAKE = os.path.join(SERVERS, "groupwise_ws.py")
PYTHON = "/usr/bin/python3"
USERS = {"users": [{"name": "ann", "password": "secret", "email": "ann@example.org", "displayName": "Ann Lee",
                    "recipType": "User"},
                   {"name": "admin", "password": "root-pw", "email": "admin@example.org", "proxyFor": ["ann"]},
                   {"name": "cy", "password": "cy-pw"}],
         "trusted": [{"name": "migration", "key": "trusted-key"}]}

_schema = None


def schema():
    global _schema
    if _schema is None:
        _schema = gws_schema.GwsSchema()
    return _schema


def check_by_hand(body):
    """groupwise_ws.py --check on the body in the connector's envelope:
    (exit code, output)."""
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False, encoding="utf-8") as out:
        out.write(gws_requests.envelope(body, "s-1"))
    try:
        run = subprocess.run([PYTHON, FAKE, "--check", out.name], capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout + run.stderr
    finally:
        os.unlink(out.name)


@unittest.skipUnless(PRESENT, ABSENT)
class CheckerTable(unittest.TestCase):
    def test_every_kind_the_connector_sends_is_accepted(self):
        for name, action, body in gws_requests.REQUESTS:
            with self.subTest(name):
                method, error = schema().check_request(gws_requests.envelope(body, "s-1").encode("utf-8"))
                self.assertIsNone(error)
                self.assertEqual(method, action)

    def test_mistakes_are_refused_with_the_reason(self):
        for name, body, named in gws_requests.REFUSED:
            with self.subTest(name):
                _, error = schema().check_request(gws_requests.envelope(body).encode("utf-8"))
                self.assertIsNotNone(error)
                self.assertIn(named, error)

    def test_check_by_hand_gives_the_same_verdicts(self):
        for name, action, body in gws_requests.REQUESTS[:4] + gws_requests.REQUESTS[-3:]:
            with self.subTest(name):
                code, output = check_by_hand(body)
                self.assertEqual(code, 0, output)
                self.assertIn("%s request is valid" % action, output)
        for name, body, named in gws_requests.REFUSED:
            with self.subTest(name):
                code, output = check_by_hand(body)
                self.assertEqual(code, 1, output)
                self.assertIn(named, output)

    def test_each_pinned_entry_allows_only_its_own_element(self):
        # What a pin allows in one place stays refused elsewhere: honorRule
        # outside an rrule, a checklist in a Mail item, spouse outside
        # personalInfo, view in getItemRequest's place of id, language
        # spelt wrong.
        refused = [
            '<m:createItemRequest>\n<item type="Mail">\n<container>F1</container>\n<delivered>'
            '2024-03-05T09:30:00Z</delivered>\n<subject>s</subject>\n<checklist><percentComplete>5'
            '</percentComplete></checklist>\n</item>\n</m:createItemRequest>\n',
            '<m:createItemRequest>\n<item type="Contact">\n<container>AB1</container>\n<officeInfo>'
            '<spouse>Dan</spouse></officeInfo>\n</item>\n</m:createItemRequest>\n',
            '<m:loginRequest>\n<m:auth type="t:PlainText">\n<t:username>ann</t:username>\n</m:auth>\n'
            '<m:languag>en</m:languag>\n<m:version>1.09</m:version>\n</m:loginRequest>\n',
            '<m:createItemRequest>\n<item type="Mail">\n<container>F1</container>\n<subject>s</subject>\n'
            '</item>\n</m:createItemRequest>\n',
        ]
        for body in refused:
            with self.subTest(body[:60]):
                _, error = schema().check_request(gws_requests.envelope(body).encode("utf-8"))
                self.assertIsNotNone(error)

    def test_the_body_must_be_one_method_in_the_methods_namespace(self):
        for body in ("", "<getItemRequest><id>x</id><view/></getItemRequest>",
                     "<m:logoutRequest/><m:logoutRequest/>"):
            with self.subTest(body):
                _, error = schema().check_request(gws_requests.envelope(body).encode("utf-8"))
                self.assertIsNotNone(error)
        _, error = schema().check_request(b"<not-xml")
        self.assertIn("not well-formed", error)


@unittest.skipUnless(PRESENT, ABSENT)
class ZeepClient(unittest.TestCase):
    """python3-zeep loads groupwise.wsdl and builds each kind of request
    the connector sends; the fake's normalisation must take every one."""

    def test_zeep_requests_are_accepted(self):
        import zeep  # python3-zeep
        client = zeep.Client(os.path.join(FOLDER, "groupwise.wsdl"))
        t = client.type_factory("ns0")
        date = "2024-03-05T09:30:00Z"
        plain = t.PlainText(username="ann", password="secret")
        requests = [
            ("loginRequest", dict(auth=plain, language="en", version="1.09", application="Quorvane")),
            ("loginRequest", dict(auth=t.TrustedApplication(username="ann", name="migration", key="k"),
                                  language="en", version="1.09")),
            ("loginRequest", dict(auth=t.Proxy(username="admin", password="pw", proxy="ann"), language="en",
                                  version="1.09")),
            ("logoutRequest", {}),
            ("getFolderListRequest", dict(parent="folders", view="", recurse=True, imap=False, nntp=False)),
            ("getCategoryListRequest", {}),
            ("getAddressBookListRequest", {}),
            ("getItemsRequest", dict(container="AB1", view=zeep.xsd.Nil, filter=zeep.xsd.Nil, count=500)),
            ("getRuleListRequest", {}),
            ("createCursorRequest", dict(container="F1", view="id messageId", filter=t.Filter(
                element=t.FilterGroup(op="and", element=[
                    t.FilterEntry(op="gt", field="created", value="2024-01-01T00:00:00Z"),
                    t.FilterEntry(op="lt", field="created", value="2024-12-31T23:59:59Z")])))),
            ("readCursorRequest", dict(container="F1", cursor=7, forward=True, position="current", count=100)),
            ("destroyCursorRequest", dict(container="F1", cursor=7)),
            ("getItemRequest", dict(id="I1", view="default message attachments")),
            ("getAttachmentRequestMessage", dict(id="A1", offset=0, length=200000)),
            ("createItemRequest", dict(item=t.Folder(parent="F0", name="Projects"))),
            ("createItemRequest", dict(item=t.Mail(
                container="F1", delivered=date, source="received", created=date, subject="Hi",
                status=t.ItemStatus(read=True),
                distribution=t.Distribution(**{"from": t.From(displayName="Bob", email="bob@example.org")},
                                            to="Ann", recipients=t.RecipientList(recipient=[
                                                t.Recipient(displayName="Ann", email="ann@example.org",
                                                            distType="TO")])),
                message=t.MessageBody(part=[t.MessagePart(_value_1=b"Hello", contentType="text/plain", length=8)]),
                attachments=t.AttachmentInfo(attachment=[t.AttachmentItemInfo(
                    name="a.txt", contentType="text/plain", size=8, data=b"Hello")]),
                options=t.ItemOptions(priority="Standard")))),
            ("createItemRequest", dict(item=t.Contact(
                container="AB1", fullName=t.FullName(displayName="Ann Lee", firstName="Ann", lastName="Lee"),
                emailList=t.EmailAddressList(email=["ann@example.org"], primary="ann@example.org"),
                phoneList=t.PhoneList(phone=[t.PhoneNumber("+1 555 0100", type="Office")], default="+1 555 0100"),
                addressList=t.PostalAddressList(address=[t.PostalAddress(
                    streetAddress="1 Main St", city="Springfield", state="IL", postalCode="62701", country="USA",
                    type="Office")]),
                officeInfo=t.OfficeInfo(organization=t.ItemRef("Acme"), department="Sales", title="Lead",
                                        website="https://acme.example"),
                personalInfo=t.PersonalInfo(birthday="1980-02-29")))),
            ("createItemRequest", dict(item=t.Group(container="AB1", name="Team", members=t.GroupMemberList(
                member=[t.GroupMember(id="C1", email="cy@example.org", distType="CC")])))),
            ("createItemRequest", dict(item=t.Appointment(
                container="C1", delivered=date, subject="Review", place="Room 4", startDate=date, endDate=date,
                options=t.ItemOptions(priority="High"),
                rrule=t.RecurrenceRule(frequency="Weekly", count=6, interval=1, byDay=t.DayOfYearWeekList(
                    day=[t.DayOfYearWeek("Monday"), t.DayOfYearWeek("Wednesday")]))))),
            ("createItemRequest", dict(item=t.Task(
                container="T1", delivered=date, status=t.ItemStatus(completed=True), subject="File taxes",
                options=t.ItemOptions(priority="Standard"), startDate="2024-03-01", dueDate="2024-04-15",
                assignedDate="2024-03-01"))),
        ]
        for operation, values in requests:
            with self.subTest(operation):
                message = client.create_message(client.service, operation, **values)
                _, error = schema().check_request(etree.tostring(message))
                self.assertIsNone(error, etree.tostring(message)[:2000])


class Server:
    """groupwise_ws.py in a folder of its own, with the test CA."""

    def __init__(self, script=None, seed_files=None):
        self.folder = tempfile.mkdtemp(prefix="gws-fake-")
        subprocess.run([PYTHON, os.path.join(SERVERS, "make_test_ca.py"), self.folder], check=True,
                       capture_output=True)
        seed = os.path.join(self.folder, "seed")
        os.mkdir(seed)
        with open(os.path.join(seed, "users.json"), "w", encoding="utf-8") as out:
            json.dump(USERS, out)
        for name, text in (seed_files or {}).items():
            os.makedirs(os.path.dirname(os.path.join(seed, name)), exist_ok=True)
            with open(os.path.join(seed, name), "w", encoding="utf-8") as out:
                out.write(text)
        with open(os.path.join(self.folder, "script.json"), "w", encoding="utf-8") as out:
            json.dump(script or {}, out)
        self.log = os.path.join(self.folder, "requests.jsonl")
        port_file = os.path.join(self.folder, "port")
        self.process = subprocess.Popen(
            [PYTHON, FAKE, "--cert", os.path.join(self.folder, "server.pem"), "--key",
             os.path.join(self.folder, "server.key"), "--seed", seed, "--script",
             os.path.join(self.folder, "script.json"), "--log", self.log, "--port-file", port_file],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for _ in range(300):
            if os.path.exists(port_file) or self.process.poll() is not None:
                break
            time.sleep(0.05)
        with open(port_file) as source:
            self.port = int(source.read())
        self.context = ssl.create_default_context(cafile=os.path.join(self.folder, "ca.pem"))

    def post(self, action, body, session=""):
        """(status, answer text) of one request on a new connection."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=30)
        try:
            connection.request("POST", "/soap", gws_requests.envelope(body, session).encode("utf-8"),
                               {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s"' % action})
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8")
        finally:
            connection.close()

    def requests(self):
        with open(self.log, encoding="utf-8") as source:
            return [json.loads(line) for line in source]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self.process.stderr.close()
        shutil.rmtree(self.folder, True)


def value(answer, name):
    root = etree.fromstring(answer.encode("utf-8"))
    for element in root.iter():
        if isinstance(element.tag, str) and etree.QName(element).localname == name:
            return element.text
    return None


LOGIN = gws_requests.REQUESTS[0][2]


@unittest.skipUnless(PRESENT, ABSENT)
class ServedRequests(unittest.TestCase):
    def tearDown(self):
        self.server.stop()

    def test_login_session_and_logout(self):
        self.server = Server()
        status, answer = self.server.post("loginRequest", LOGIN)
        self.assertEqual(status, 200)
        self.assertIn("<gwm:session>", answer)
        self.assertIn("<gwt:code>0</gwt:code>", answer)
        self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")))
        session = value(answer, "session")
        self.assertEqual(value(answer, "email"), "ann@example.org")
        # Without the session a method is refused with GroupWise's code.
        status, answer = self.server.post("logoutRequest", "<m:logoutRequest/>\n")
        self.assertEqual((status, value(answer, "code")), (200, "59910"))
        status, answer = self.server.post("logoutRequest", "<m:logoutRequest/>\n", session)
        self.assertEqual((status, value(answer, "code")), (200, "0"))
        status, answer = self.server.post("logoutRequest", "<m:logoutRequest/>\n", session)
        self.assertEqual(value(answer, "code"), "59910", "the session ended at logout")
        # A wrong password, a trusted key, a proxy login.
        _, answer = self.server.post("loginRequest", LOGIN.replace("secret", "wrong"))
        self.assertEqual(value(answer, "code"), "53273")
        self.assertIsNone(value(answer, "session"))
        _, answer = self.server.post("loginRequest", gws_requests.REQUESTS[1][2])
        self.assertEqual(value(answer, "code"), "0")
        _, answer = self.server.post("loginRequest", gws_requests.REQUESTS[2][2].replace("secret", "root-pw"))
        self.assertEqual((value(answer, "code"), value(answer, "email")), ("0", "ann@example.org"))
        # Every answer keeps to the schema, also for a user without a display name.
        _, answer = self.server.post("loginRequest", LOGIN.replace("ann", "admin").replace("secret", "root-pw"))
        self.assertEqual(value(answer, "name"), "admin")
        self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")))
        logged = self.server.requests()
        self.assertEqual([entry["action"] for entry in logged][:3], ["loginRequest", "logoutRequest", "logoutRequest"])
        self.assertFalse(any(entry["refused"] for entry in logged))

    def test_login_codes_of_each_form(self):
        self.server = Server()
        plain, trusted, proxy = (gws_requests.REQUESTS[i][2] for i in range(3))
        proxy = proxy.replace("secret", "root-pw")
        cases = [
            ("unknown user", plain.replace(">ann<", ">zed<"), "53505"),
            ("wrong password", plain.replace("secret", "Secret"), "53273"),
            ("wrong key", trusted.replace("trusted-key", "other-key"), "53273"),
            ("unknown application", trusted.replace(">migration<", ">other<"), "53273"),
            ("trusted for any user", trusted.replace(">ann<", ">cy<"), "0"),
            ("proxy", proxy, "0"),
            ("proxy with a wrong password", proxy.replace("root-pw", "x"), "53273"),
            ("proxy for an unknown mailbox", proxy.replace("<t:proxy>ann", "<t:proxy>zed"), "53505"),
            ("proxy without the right", proxy.replace("<t:proxy>ann", "<t:proxy>cy"), "53273"),
        ]
        for name, body, code in cases:
            with self.subTest(name):
                status, answer = self.server.post("loginRequest", body)
                self.assertEqual((status, value(answer, "code")), (200, code))
                self.assertEqual(value(answer, "session") is not None, code == "0")
                self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")))
        # The proxy login opens the owner's mailbox.
        _, answer = self.server.post("loginRequest", proxy)
        self.assertEqual(value(answer, "email"), "ann@example.org")
        # An escaped password is read back as the user typed it.
        _, answer = self.server.post("loginRequest", plain.replace("secret", "&lt;&amp;&apos;&quot;"))
        self.assertEqual(value(answer, "code"), "53273")

    def test_the_lists_of_a_logon_keep_to_the_schema(self):
        self.server = Server()
        _, answer = self.server.post("loginRequest", LOGIN)
        session = value(answer, "session")
        for name, action, body in gws_requests.REQUESTS[4:7]:
            with self.subTest(name):
                status, answer = self.server.post(action, body, session)
                self.assertEqual((status, value(answer, "code")), (200, "0"))
                self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")))
        _, answer = self.server.post("getFolderListRequest", gws_requests.REQUESTS[4][2], session)
        root = etree.fromstring(answer.encode("utf-8"))
        names = [element.text for element in root.iter("{%s}name" % gws_schema.TYPES)]
        self.assertEqual(names[:3], ["Ann Lee", "Mailbox", "Sent Items"])
        _, answer = self.server.post("getAddressBookListRequest", gws_requests.REQUESTS[6][2], session)
        self.assertIn("Frequent Contacts", answer)
        # Without a session the lists are refused.
        _, answer = self.server.post("getCategoryListRequest", gws_requests.REQUESTS[5][2])
        self.assertEqual(value(answer, "code"), "59910")

    def test_refused_request_gets_a_schema_fault(self):
        self.server = Server()
        status, answer = self.server.post("getItemRequest", gws_requests.REFUSED[0][1])
        self.assertEqual(status, 500)
        self.assertTrue(value(answer, "faultstring").startswith("schema validation: Element 'idd'"))
        status, answer = self.server.post("getItemsRequest", gws_requests.REQUESTS[13][2])
        self.assertEqual(status, 500)
        self.assertIn("does not name the body's method getItemRequest", value(answer, "faultstring"))
        logged = self.server.requests()
        self.assertEqual([entry["refused"] for entry in logged], [True, True])
        self.assertIn("idd", logged[0]["schema_error"])
        self.assertIn("<idd>I1.po1.100</idd>", logged[0]["body"])

    def test_scripted_answers(self):
        self.server = Server({"answers": [
            {"action": "getItemRequest", "status": 503, "fault": "Service unavailable"},
            {"action": "getItemRequest", "fault": "The server cannot service this request right now."},
            {"action": "getItemRequest", "code": 53505},
            {"action": "getItemRequest", "code": 0, "chunks": [7]},
            {"action": "getItemRequest", "delay": 0.3, "code": 0},
            {"action": "getItemRequest", "drop": True}]})
        body = gws_requests.REQUESTS[13][2]
        status, answer = self.server.post("getItemRequest", body)
        self.assertEqual((status, value(answer, "faultstring")), (503, "Service unavailable"))
        status, answer = self.server.post("getItemRequest", body)
        self.assertEqual((status, value(answer, "faultstring")),
                         (500, "The server cannot service this request right now."))
        status, answer = self.server.post("getItemRequest", body)
        self.assertEqual((status, value(answer, "code")), (200, "53505"))
        self.assertIn("<gwm:getItemResponse><gwm:status><gwt:code>", answer)
        status, answer = self.server.post("getItemRequest", body)
        self.assertEqual((status, value(answer, "code")), (200, "0"))
        started = time.monotonic()
        self.server.post("getItemRequest", body)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.server.post("getItemRequest", body)


MARCH = "Date: Mon, 02 Mar 2020 10:00:00 +0000\n\nx\n"
SEED = {"mail/Inbox/1.eml": MARCH, "mail/Inbox/2.eml": MARCH, "mail/Inbox/3.eml": "Subject: undated\n\nx\n",
        "mail/Inbox/Sub/1.eml": MARCH, "mail/Archive/l.link": "Inbox/1.eml",
        "calendar/Inbox/Team/1.ics": "x", "contacts/Mine/1.vcf": "x", "contacts/Mine/2.vcf": "x",
        "shared.json": json.dumps({"sharedWithMe": [{"name": "From Bob", "items": 1}],
                                   "sharedByMe": ["Inbox/Sub"], "query": [{"name": "Found"}]})}
CURSOR = ("<m:createCursorRequest>\n<container>%s</container>\n<view>id messageId</view>\n%s"
          "</m:createCursorRequest>\n")
FILTER = ('<filter>\n<element type="FilterGroup">\n<op>and</op>\n<element type="FilterEntry">\n<op>gt</op>\n'
          "<field>created</field>\n<value>2020-03-01T00:00:00Z</value>\n</element>\n<element type=\"FilterEntry\">\n"
          "<op>lt</op>\n<field>created</field>\n<value>2020-03-31T23:59:59Z</value>\n</element>\n</element>\n"
          "</filter>\n")
READ = ("<m:readCursorRequest>\n<container>%s</container>\n<cursor>%s</cursor>\n<forward>true</forward>\n"
        "<position>current</position>\n<count>%d</count>\n</m:readCursorRequest>\n")


def values(answer, name):
    root = etree.fromstring(answer.encode("utf-8"))
    return [element.text for element in root.iter() if isinstance(element.tag, str)
            and etree.QName(element).localname == name]


@unittest.skipUnless(PRESENT, ABSENT)
class SeededLists(unittest.TestCase):
    """The mailbox of a seed folder: its folder and address-book lists and
    the cursors over its folders, with filters, links and the script's
    "after"."""

    def setUp(self):
        self.server = Server({"answers": [{"action": "readCursorRequest", "after": 3, "code": 59910}]}, SEED)
        _, answer = self.server.post("loginRequest", LOGIN)
        self.session = value(answer, "session")

    def tearDown(self):
        self.server.stop()

    def folder_ids(self):
        _, answer = self.server.post("getFolderListRequest", gws_requests.REQUESTS[4][2], self.session)
        self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")))
        return dict(zip(values(answer, "name"), values(answer, "id"))), answer

    def test_folder_and_address_book_lists(self):
        ids, answer = self.folder_ids()
        for name in ("Inbox", "Sub", "Archive", "Team", "From Bob", "Found"):
            self.assertIn(name, ids)
        root = etree.fromstring(answer.encode("utf-8"))
        folders = {values(etree.tostring(f).decode(), "name")[0]: f for f in root.iter("{%s}folder" % gws_schema.TYPES)}
        self.assertEqual(values(etree.tostring(folders["Team"]).decode(), "parent"), [ids["Inbox"]])
        self.assertIn("calendarAttribute", etree.tostring(folders["Team"]).decode())
        self.assertEqual(values(etree.tostring(folders["Sub"]).decode(), "isSharedByMe"), ["1"])
        self.assertEqual(values(etree.tostring(folders["From Bob"]).decode(), "isSharedToMe"), ["1"])
        self.assertEqual(values(etree.tostring(folders["Archive"]).decode(), "count"), ["1"])
        _, answer = self.server.post("getAddressBookListRequest", gws_requests.REQUESTS[6][2], self.session)
        self.assertEqual(values(answer, "name"), ["Novell GroupWise Address Book", "Frequent Contacts", "Mine"])
        books = dict(zip(values(answer, "name"), values(answer, "id")))
        body = "<m:getItemsRequest>\n<container>%s</container>\n<count>1</count>\n</m:getItemsRequest>\n"
        _, answer = self.server.post("getItemsRequest", body % books["Mine"], self.session)
        self.assertEqual(len(values(answer, "id")), 1)
        self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")))

    def test_cursors_read_on_filter_and_name_each_items_container(self):
        ids, _ = self.folder_ids()
        cases = [("Inbox", "", 3), ("Inbox", FILTER, 2), ("Archive", "", 1), ("Sub", FILTER, 1)]
        for name, filter_, count in cases:
            with self.subTest(name=name, filtered=bool(filter_)):
                _, answer = self.server.post("createCursorRequest", CURSOR % (ids[name], filter_), self.session)
                cursor = value(answer, "cursor")
                listed = []
                while True:
                    _, answer = self.server.post("readCursorRequest", READ % (ids[name], cursor, 2), self.session)
                    if value(answer, "code") != "0":
                        # The script's fourth read says the session expired.
                        self.assertEqual(value(answer, "code"), "59910")
                        continue
                    self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")))
                    block = values(answer, "id")
                    if not block:
                        break
                    listed += list(zip(block, values(answer, "container")))
                self.assertEqual(len(listed), count)
                if name == "Archive":
                    self.assertEqual(listed[0][1], ids["Inbox"], "a linked item names its own folder")
                body = ("<m:destroyCursorRequest>\n<container>%s</container>\n<cursor>%s</cursor>\n"
                        "</m:destroyCursorRequest>\n" % (ids[name], cursor))
                self.assertEqual(value(self.server.post("destroyCursorRequest", body, self.session)[1], "code"), "0")
                self.assertNotEqual(value(self.server.post("destroyCursorRequest", body, self.session)[1], "code"),
                                    "0")
        self.assertFalse(any(entry["refused"] for entry in self.server.requests()))


CALENDAR = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
            "BEGIN:VEVENT\r\nUID:w@example.org\r\nDTSTAMP:20200301T090000Z\r\nCREATED:20200301T090000Z\r\n"
            "DTSTART;TZID=Europe/Paris:20200302T100000\r\nDTEND;TZID=Europe/Paris:20200302T110000\r\n"
            "RRULE:FREQ=YEARLY;COUNT=3;BYMONTH=3;BYDAY=1MO\r\nSUMMARY:Yearly\r\n"
            "ORGANIZER;CN=Bob Ray:mailto:bob@example.org\r\n"
            "ATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
            "ATTENDEE;CN=Cy;PARTSTAT=DECLINED;ROLE=OPT-PARTICIPANT:mailto:cy@example.org\r\n"
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:w@example.org\r\nRECURRENCE-ID;TZID=Europe/Paris:20210301T100000\r\n"
            "DTSTAMP:20200301T090000Z\r\nLAST-MODIFIED:20200401T090000Z\r\n"
            "DTSTART;TZID=Europe/Paris:20210302T100000\r\nDTEND;TZID=Europe/Paris:20210302T110000\r\n"
            "SUMMARY:Yearly, moved\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:d@example.org\r\nDTSTAMP:20200301T090000Z\r\nDTSTART;VALUE=DATE:20200310\r\n"
            "DTEND;VALUE=DATE:20200311\r\nSUMMARY:Day off\r\nTRANSP:TRANSPARENT\r\n"
            "X-ALT-DESC;FMTTYPE=text/html:<p>Away</p>\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


@unittest.skipUnless(PRESENT, ABSENT)
class SeededCalendar(unittest.TestCase):
    """The appointments of an .ics seed (gws_calendar_model.py): one item
    an instance of a series, sharing its recurrence key, with the rule in
    the schema's terms (months from 0); a moved instance; an all-day event
    with its HTML description as "text.htm". Every appointment keeps to the
    schema."""

    def setUp(self):
        self.server = Server(None, {"calendar/Calendar/c.ics": CALENDAR, "calendar/Calendar/x.ics": "not ics"})
        _, answer = self.server.post("loginRequest", LOGIN)
        self.session = value(answer, "session")

    def tearDown(self):
        self.server.stop()

    def items(self):
        _, answer = self.server.post("createCursorRequest", CURSOR % ("F-calendar", ""), self.session)
        cursor = value(answer, "cursor")
        _, answer = self.server.post("readCursorRequest", READ % ("F-calendar", cursor, 100), self.session)
        answers = []
        for item_id in values(answer, "id"):
            body = ("<m:getItemRequest>\n<id>%s</id>\n<view>all default recipientStatus attachment peek message"
                    "</view>\n</m:getItemRequest>\n" % item_id)
            status, text = self.server.post("getItemRequest", body, self.session)
            self.assertEqual(status, 200)
            answers.append(text)
        return answers

    def test_series_instances_and_an_all_day_event(self):
        answers = self.items()
        # Three instances, the all-day event, and the file icalendar cannot
        # read (an item of its own, as any other file).
        self.assertEqual(len(answers), 5)
        for answer in answers[:4]:
            self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")), answer)
        series = answers[:3]
        self.assertEqual({value(a, "recurrenceKey") for a in series}, {value(series[0], "recurrenceKey")})
        self.assertEqual([value(a, "startDate") for a in series],
                         ["2020-03-02T09:00:00Z", "2021-03-02T09:00:00Z", "2022-03-07T09:00:00Z"])
        self.assertEqual([value(a, "subject") for a in series], ["Yearly", "Yearly, moved", "Yearly"])
        self.assertEqual([value(a, "modified") == value(a, "created") for a in series], [True, False, True])
        self.assertEqual((value(series[0], "frequency"), value(series[0], "count"), value(series[0], "month")),
                         ("Yearly", "3", "2"))
        self.assertIn('<gwt:day occurrence="1">Monday</gwt:day>', series[0])
        self.assertEqual(value(series[0], "alarm"), "600")
        self.assertEqual(values(series[0], "email"), ["bob@example.org", "ann@example.org", "cy@example.org"])
        self.assertIn("<gwt:accepted>", series[0])
        self.assertIn("<gwt:declined>", series[0])
        self.assertEqual(value(series[0], "name"), "Europe/Paris")
        day_off = answers[3]
        self.assertEqual((value(day_off, "startDay"), value(day_off, "endDay"), value(day_off, "allDayEvent"),
                          value(day_off, "acceptLevel")), ("2020-03-10", "2020-03-11", "1", "Free"))
        body = ("<m:getAttachmentRequest>\n<id>%s</id>\n<view></view>\n<offset>0</offset>\n<length>200000</length>\n"
                "</m:getAttachmentRequest>\n" % values(day_off, "id")[1])
        _, answer = self.server.post("getAttachmentRequest", body, self.session)
        self.assertEqual(value(answer, "part"), "PHA+QXdheTwvcD4=")  # "<p>Away</p>"
        self.assertIsNone(value(answers[4], "startDate"))
        self.assertFalse(any(entry["refused"] for entry in self.server.requests()))


CARDS = ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Dee\r\nN:Dee;Cy;;;\r\nEMAIL;TYPE=INTERNET:cy@example.org\r\n"
         "EMAIL;TYPE=INTERNET,PREF:cy.dee@example.org\r\nTEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=WORK:+1 555 0101\r\n"
         "ADR;TYPE=WORK:;;1 Main St\\n Suite 4;Springfield;IL;62701;USA\r\nORG:Acme\r\nTITLE:Engineer\r\n"
         "URL:https://acme.example.org\r\nBDAY:1975-12-24\r\nNOTE:Met at <the> fair\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Team\r\nKIND:group\r\nMEMBER:mailto:cy.dee@example.org\r\n"
         "MEMBER:mailto:zed@example.org\r\nEND:VCARD\r\n")


@unittest.skipUnless(PRESENT, ABSENT)
class SeededAddressBook(unittest.TestCase):
    """The cards of a .vcf seed (gws_contact_model.py): a Contact with its
    names, addresses (street lines as "&#xA;"), phones, office and personal
    info and comment, a Group with its members named from the book; each
    keeps to the schema."""

    def setUp(self):
        self.server = Server(None, {"contacts/Friends/cards.vcf": CARDS})
        _, answer = self.server.post("loginRequest", LOGIN)
        self.session = value(answer, "session")

    def tearDown(self):
        self.server.stop()

    def test_a_contact_and_a_group(self):
        _, answer = self.server.post("getItemsRequest", "<m:getItemsRequest>\n<container>AB3</container>\n<count>50</count>\n"
                                     "</m:getItemsRequest>\n", self.session)
        self.assertIn('xsi:type="gwt:Group"', answer)
        answers = []
        for item_id in values(answer, "id"):
            body = ("<m:getItemRequest>\n<id>%s</id>\n<view>all default contactNotes members email attachments peek"
                    "</view>\n</m:getItemRequest>\n" % item_id)
            status, text = self.server.post("getItemRequest", body, self.session)
            self.assertEqual(status, 200)
            self.assertIsNone(gws_schema.answer_error(schema(), text.encode("utf-8")), text)
            answers.append(text)
        contact, group = answers
        self.assertIn('<gwt:emailList primary="cy.dee@example.org">', contact)
        self.assertIn("<gwt:streetAddress>1 Main St&#xA; Suite 4</gwt:streetAddress>", contact)
        self.assertIn('<gwt:phone type="Mobile">+1 555 0100</gwt:phone>', contact)
        self.assertEqual((value(contact, "birthday"), value(contact, "title"), value(contact, "comment")),
                         ("1975-12-24", "Engineer", "Met at <the> fair"))
        self.assertEqual(values(group, "email"), ["cy.dee@example.org", "zed@example.org"])
        self.assertEqual(values(group, "name"), ["Team", "Cy Dee", "zed@example.org"])


TASKS = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp tests//EN\r\n"
         "BEGIN:VTODO\r\nUID:t1@example.org\r\nDTSTAMP:20200301T090000Z\r\nDTSTART;VALUE=DATE:20200302\r\n"
         "DUE;VALUE=DATE:20200310\r\nSUMMARY:File the report\r\nPRIORITY:1\r\nSTATUS:COMPLETED\r\n"
         "ORGANIZER;CN=Bob Ray:mailto:bob@example.org\r\nDESCRIPTION:Quarterly\r\nEND:VTODO\r\n"
         "BEGIN:VTODO\r\nUID:t2@example.org\r\nDTSTAMP:20200301T090000Z\r\nSUMMARY:Call back\r\nEND:VTODO\r\n"
         "END:VCALENDAR\r\n")


@unittest.skipUnless(PRESENT, ABSENT)
class SeededTasks(unittest.TestCase):
    """The VTODOs of a tasks/*.ics seed (gws_task_model.py): one Task each
    in the Checklist, with its dates, priority, completion, organizer and
    description; each keeps to the schema."""

    def setUp(self):
        self.server = Server(None, {"tasks/todo.ics": TASKS})
        _, answer = self.server.post("loginRequest", LOGIN)
        self.session = value(answer, "session")

    def tearDown(self):
        self.server.stop()

    def test_two_tasks(self):
        _, answer = self.server.post("createCursorRequest", CURSOR % ("F-checklist", ""), self.session)
        cursor = value(answer, "cursor")
        _, answer = self.server.post("readCursorRequest", READ % ("F-checklist", cursor, 100), self.session)
        answers = []
        for item_id in values(answer, "id"):
            body = ("<m:getItemRequest>\n<id>%s</id>\n<view>all default checklist attachment message peek"
                    "</view>\n</m:getItemRequest>\n" % item_id)
            status, text = self.server.post("getItemRequest", body, self.session)
            self.assertEqual(status, 200)
            self.assertIsNone(gws_schema.answer_error(schema(), text.encode("utf-8")), text)
            answers.append(text)
        self.assertEqual(len(answers), 2)
        first, second = answers
        self.assertEqual((value(first, "subject"), value(first, "startDate"), value(first, "dueDate"),
                          value(first, "priority"), value(first, "completed"), value(first, "email")),
                         ("File the report", "2020-03-02", "2020-03-10", "High", "1", "bob@example.org"))
        self.assertEqual(value(first, "part"), "UXVhcnRlcmx5")  # "Quarterly"
        self.assertIsNone(value(second, "startDate"))
        self.assertIsNone(value(second, "completed"))


RULES = {"rules": [{"name": "Boss mail", "types": "Mail", "source": "received sent",
                    "filter": [{"op": "contains", "field": "subject", "value": "budget"}],
                    "actions": [{"type": "Move", "folder": "Inbox/Projects"},
                                {"type": "Forward", "to": [{"email": "a@example.org"},
                                                           {"email": "b@example.org", "distType": "CC"}]}]}]}


@unittest.skipUnless(PRESENT, ABSENT)
class SeededRules(unittest.TestCase):
    """getRuleListRequest from rules.json (gws_rules.py): a rule with its
    filter, a move to a folder given by its id and a forward; the answer
    keeps to the schema."""

    def setUp(self):
        self.server = Server(None, {"rules.json": json.dumps(RULES),
                                    "mail/Inbox/Projects/1.eml": "Subject: x\n\nx\n"})
        _, answer = self.server.post("loginRequest", LOGIN)
        self.session = value(answer, "session")

    def tearDown(self):
        self.server.stop()

    def test_a_rule(self):
        status, answer = self.server.post("getRuleListRequest", "<m:getRuleListRequest/>", self.session)
        self.assertEqual(status, 200)
        self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")), answer)
        self.assertEqual((value(answer, "name"), value(answer, "types"), value(answer, "field")),
                         ("Boss mail", "Mail", "subject"))
        self.assertEqual(values(answer, "distType"), ["CC"])
        self.assertTrue(values(answer, "container")[1].startswith("F"))


CREATE_FOLDER = ('<m:createItemRequest>\n<item type="Folder">\n<parent>%s</parent>\n<name>%s</name>\n</item>\n'
                 "</m:createItemRequest>\n")


@unittest.skipUnless(PRESENT, ABSENT)
class CreatedItems(unittest.TestCase):
    """createItemRequest of folders and mail (gws_writes.py): stored in
    the mailbox, listed and served back like seed items, answers that keep
    to the schema; refusals by code; nothing stored when the answer could
    not be sent whole."""

    def start(self, script=None):
        self.server = Server(script)
        _, answer = self.server.post("loginRequest", LOGIN)
        self.session = value(answer, "session")

    def tearDown(self):
        self.server.stop()

    def create_folder(self, parent, name):
        status, answer = self.server.post("createItemRequest", CREATE_FOLDER % (parent, name), self.session)
        self.assertEqual(status, 200)
        self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")), answer)
        return value(answer, "code"), value(answer, "id")

    def items_of(self, folder):
        _, answer = self.server.post("createCursorRequest", CURSOR % (folder, ""), self.session)
        cursor = value(answer, "cursor")
        _, answer = self.server.post("readCursorRequest", READ % (folder, cursor, 100), self.session)
        return values(answer, "id")

    def test_a_folder_and_a_mail_come_back(self):
        self.start()
        code, folder = self.create_folder("F-root", "Q&amp;A &lt;one&gt; &apos;two&apos;")
        self.assertEqual(code, "0")
        self.assertEqual(self.create_folder("F-root", "Q&amp;A &lt;one&gt; &apos;two&apos;")[0], "59922")
        self.assertEqual(self.create_folder("F-nowhere", "x")[0], "59921")
        _, answer = self.server.post("getFolderListRequest", gws_requests.REQUESTS[4][2], self.session)
        self.assertIn("Q&A <one> 'two'", values(answer, "name"))
        mail = dict((name, body) for name, _, body in gws_requests.REQUESTS)["create mail"]
        status, answer = self.server.post("createItemRequest", mail.replace("F1.po1.100", folder), self.session)
        self.assertEqual((status, value(answer, "code")), (200, "0"))
        self.assertIsNone(gws_schema.answer_error(schema(), answer.encode("utf-8")), answer)
        item = value(answer, "id")
        self.assertEqual(self.items_of(folder), [item])
        _, text = self.server.post("getItemRequest", "<m:getItemRequest>\n<id>%s</id>\n<view>default</view>\n"
                                   "</m:getItemRequest>\n" % item, self.session)
        self.assertIsNone(gws_schema.answer_error(schema(), text.encode("utf-8")), text)
        self.assertEqual((value(text, "subject"), value(text, "read"), value(text, "delivered")),
                         ("Hello", "1", gws_requests.DATE))
        self.assertEqual(values(text, "distType"), ["TO", "CC"])
        self.assertEqual(value(text, "part"), gws_requests.BASE64_BODY)
        self.assertIn("a.txt", values(text, "name"))

    def test_nothing_is_stored_without_a_whole_answer(self):
        self.start({"answers": [{"action": "createItemRequest", "drop_after": 30}]})
        mail = dict((name, body) for name, _, body in gws_requests.REQUESTS)["create mail"]
        with self.assertRaises((http.client.HTTPException, OSError)):
            self.server.post("createItemRequest", mail.replace("F1.po1.100", "F-mailbox"), self.session)
        self.assertEqual(self.items_of("F-mailbox"), [])
        status, answer = self.server.post("createItemRequest", mail.replace("F1.po1.100", "F-mailbox"), self.session)
        self.assertEqual(value(answer, "code"), "0")
        self.assertEqual(self.items_of("F-mailbox"), [value(answer, "id")])


if __name__ == "__main__":
    if not PRESENT:
        print("skipped: " + ABSENT)
        sys.exit(77)
    names = sys.argv[1:]
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(globals()[name]) for name in names) if names \
        else loader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
