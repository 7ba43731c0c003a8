#!/usr/bin/python3
"""The fake Zoho account (fake_zoho.py --seed, zoho_routes.py,
zoho_account.py): the pinned list of undescribed routes, the query checker
against the Zoho description, and the served answers of a seeded account
(marks, tokens, scripted busy answers and drops).

    fake_zoho_e2e.py [TestClass ...]

Exit code 77 (ctest's skip) when the Zoho description is not among the
fixtures.
"""
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.dirname(HERE)
sys.path.insert(0, SERVERS)
import schema_check  # noqa: E402
import zoho_routes  # noqa: E402

DESCRIPTION = os.path.join(schema_check.default_fixtures(), "schemas", "zoho-unofficial",
                           "zohomail-openapi-unofficial.yaml")
PRESENT = os.path.isfile(DESCRIPTION)
ABSENT = "the Zoho description is not among the fixtures: " + DESCRIPTION
FAKE = os.path.join(SERVERS, "fake_zoho.py")
PYTHON = "/usr/bin/python3"
ACCOUNT_ID = "2560000000019"
CONFIG = {"client_id": "1000.client", "client_secret": "secret",
          "users": [{"login": "ann@zoho.example", "mailboxAddress": "ann@zoho.example",
                     "account": {"accountId": ACCOUNT_ID, "incomingUserName": "ann", "type": "ZOHO_ACCOUNT"}}],
          "refresh_tokens": {"1000.rt-ann": "ann@zoho.example"}}
MESSAGE = b"From: a@example.net\r\nTo: ann@zoho.example\r\nSubject: one\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\n\r\nHi\r\n"
EVENTS = b"""BEGIN:VCALENDAR\r
VERSION:2.0\r
PRODID:-//test//EN\r
BEGIN:VEVENT\r
UID:series-1\r
SUMMARY:Weekly\r
DTSTART:20240108T100000Z\r
DTEND:20240108T110000Z\r
RRULE:FREQ=WEEKLY;COUNT=4\r
END:VEVENT\r
BEGIN:VEVENT\r
UID:series-1\r
RECURRENCE-ID:20240115T100000Z\r
SUMMARY:Weekly (moved)\r
DTSTART:20240115T120000Z\r
DTEND:20240115T130000Z\r
END:VEVENT\r
BEGIN:VEVENT\r
UID:gone-1\r
SUMMARY:Cancelled\r
STATUS:CANCELLED\r
DTSTART:20240110T100000Z\r
DTEND:20240110T110000Z\r
END:VEVENT\r
END:VCALENDAR\r
"""
CARDS = """BEGIN:VCARD\r
VERSION:3.0\r
N:Lee;Ann;;;\r
FN:Ann Lee\r
EMAIL;TYPE=INTERNET:ann@example.org\r
CATEGORIES:Friends\r
END:VCARD\r
"""


def write_seed(folder):
    for path in ("mail/Inbox/Work", "mail/Sent", "calendar/Main", "calendar/Team"):
        os.makedirs(os.path.join(folder, path))
    for path in ("mail/Inbox/1.eml", "mail/Inbox/2.unread.eml", "mail/Inbox/Work/1.eml"):
        with open(os.path.join(folder, path), "wb") as out:
            out.write(MESSAGE)
    with open(os.path.join(folder, "calendar/Main/events.ics"), "wb") as out:
        out.write(EVENTS)
    with open(os.path.join(folder, "calendar/Main/calendar.json"), "w") as out:
        json.dump({"name": "Ann's calendar", "isdefault": True}, out)
    with open(os.path.join(folder, "contacts.vcf"), "w") as out:
        out.write(CARDS)
    with open(os.path.join(folder, "tasks.json"), "w") as out:
        json.dump([{"title": "Call Bob", "priority": "high"}], out)


@unittest.skipUnless(PRESENT, ABSENT)
class RouteTable(unittest.TestCase):
    def test_the_undescribed_routes_are_these(self):
        self.assertEqual(zoho_routes.undescribed_names(),
                         ["authorize", "calendars", "categories", "contact", "contacts", "event", "event_attachment",
                          "events", "signin.redirect", "tasks", "token"])

    def test_every_described_route_is_in_the_description(self):
        paths = zoho_routes.description_paths()
        for route in zoho_routes.ROUTES:
            if route.described:
                with self.subTest(route.name):
                    self.assertIn(route.described_path, paths)
                    self.assertTrue(schema_check.zoho_schemas(schema_check.default_fixtures()).get(route.schema))

    def test_queries_are_checked_by_name_type_and_range(self):
        messages, _ = zoho_routes.match("/api/accounts/%s/messages/view" % ACCOUNT_ID)
        tasks, _ = zoho_routes.match("/api/tasks/")
        contacts, _ = zoho_routes.match("/api/v1/accounts/self/contacts")
        cases = [(messages, "folderId=7&limit=200&start=1", []),
                 (messages, "folderId=7&limit=201&start=1", ["limit=201 is above 200"]),
                 (messages, "folderId=7&limit=0", ["limit=0 is below 1"]),
                 (messages, "folderId=x7", ["folderId=x7 is no integer"]),
                 (messages, "folder=7", ["the description names no query parameter folder"]),
                 (messages, "sortorder=yes", ["sortorder=yes is no boolean"]),
                 (messages, "status=new", ["status=new is none of read, unread, all"]),
                 (messages, "start=1&start=2", ["start is given 2 times"]),
                 (tasks, "view=assignedtome&action=view&limit=499", []),
                 (tasks, "view=mine", ["view=mine is none of assignedtome, createdbyme, all"]),
                 (contacts, "per_page=499&page=1", []),
                 (contacts, "per_page=500", ["per_page=500 is outside 1 to 499"]),
                 (contacts, "page=0", ["page=0 is outside 1 to any"])]
        for route, query, problems in cases:
            with self.subTest(query):
                self.assertEqual(zoho_routes.query_problems(route, query), problems)


class Server:
    """fake_zoho.py --seed in a folder of its own, with the test CA."""

    def __init__(self, script=None):
        self.folder = tempfile.mkdtemp(prefix="zoho-fake-")
        subprocess.run([PYTHON, os.path.join(SERVERS, "make_test_ca.py"), self.folder], check=True,
                       capture_output=True)
        seed = os.path.join(self.folder, "seed")
        write_seed(seed)
        config = dict(CONFIG, script=script or {})
        with open(os.path.join(self.folder, "config.json"), "w", encoding="utf-8") as out:
            json.dump(config, out)
        self.log = os.path.join(self.folder, "requests.jsonl")
        port_file = os.path.join(self.folder, "port")
        self.process = subprocess.Popen(
            [PYTHON, FAKE, "--cert", os.path.join(self.folder, "server.pem"), "--key",
             os.path.join(self.folder, "server.key"), "--config", os.path.join(self.folder, "config.json"),
             "--seed", seed, "--log", self.log, "--port-file", port_file],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for _ in range(300):
            if os.path.exists(port_file) or self.process.poll() is not None:
                break
            time.sleep(0.05)
        with open(port_file) as source:
            self.port = int(source.read())
        self.context = ssl.create_default_context(cafile=os.path.join(self.folder, "ca.pem"))
        status, answer = self.request("POST", "/oauth/v2/token", body=urllib.parse.urlencode(
            {"grant_type": "refresh_token", "refresh_token": "1000.rt-ann", "client_id": "1000.client",
             "client_secret": "secret"}))
        self.token = json.loads(answer)["access_token"]

    def request(self, method, path, token=None, body=None):
        """(status, answer bytes) of one request on a new connection."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=30)
        try:
            headers = {"Authorization": "Zoho-oauthtoken " + token} if token else {}
            if body is not None:
                headers["Content-Type"] = "application/x-www-form-urlencoded"
            connection.request(method, path, body, headers)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def get(self, path, token=True):
        status, data = self.request("GET", path, self.token if token is True else token)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, data

    def requests(self):
        with open(self.log, encoding="utf-8") as source:
            return [json.loads(line) for line in source]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


@unittest.skipUnless(PRESENT, ABSENT)
class ServedRequests(unittest.TestCase):
    def setUp(self):
        self.server = Server({"calendars": [{"status": 429, "body": "slow down"}, {}],
                              "tasks": [{"drop": True}],
                              "categories": [{}, {"delay": 0.4}, {"status": 500, "json": {"error": "down"}}]})
        self.addCleanup(self.server.stop)

    def test_the_logons_requests_are_answered_from_the_seed(self):
        s = self.server
        self.assertEqual(s.get("/api/v1/calendars")[0], 429, "the script first")
        status, calendars = s.get("/api/v1/calendars")
        self.assertEqual(status, 200)
        self.assertEqual([(c["name"], c["isdefault"]) for c in calendars["calendars"]],
                         [("Ann's calendar", True), ("Team", False)])
        uid = calendars["calendars"][0]["uid"]
        # Without a range, or with one of more than 31 days, the list is
        # refused as Zoho refuses it.
        self.assertEqual(s.get("/api/v1/calendars/%s/events" % uid)[0], 400)
        too_long = urllib.parse.quote(json.dumps({"start": "20240101", "end": "20240202"}))
        self.assertEqual(s.get("/api/v1/calendars/%s/events?range=%s" % (uid, too_long))[0], 400)
        january = urllib.parse.quote(json.dumps({"start": "20240101", "end": "20240131"}))
        events = s.get("/api/v1/calendars/%s/events?range=%s" % (uid, january))[1]["events"]
        self.assertEqual([(e["uid"], e.get("isbrk", False), e.get("estatus", "")) for e in events],
                         [("series-1", False, ""), ("series-1", True, ""), ("gone-1", False, "deleted")])
        self.assertEqual(events[0]["dateandtime"]["start"], "20240108T100000Z")
        series = s.get("/api/v1/calendars/%s/events/series-1" % uid)[1]["events"]
        self.assertEqual([e.get("recurrenceid", "") for e in series], ["", "20240115T100000Z"])

        status, contacts = s.get("/api/v1/accounts/self/contacts?per_page=499&page=1")
        self.assertEqual((status, len(contacts["contacts"]), contacts["has_more"]), (200, 1, False))
        contact = s.get("/api/v1/accounts/self/contacts/%s?include=emails,phones,address,categories,urls"
                        % contacts["contacts"][0]["contact_id"])[1]["contacts"]
        self.assertEqual(contact["emails"], [{"email_id": "ann@example.org", "is_primary": True}])
        self.assertEqual(len(contact["categories"]), 1)
        self.assertTrue(contact["categories"][0].endswith(",Friends"))
        categories = s.get("/api/v1/accounts/self/categories?include=contacts.total_count")[1]
        self.assertEqual(categories["categories"][0]["contacts"], {"total_count": 1})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            s.get("/api/tasks/?view=assignedtome&action=view&limit=499")
        self.assertEqual(s.get("/api/tasks/?view=assignedtome&action=view&limit=499")[1]["data"]["tasks"][0]["title"],
                         "Call Bob")

        folders = s.get("/api/accounts/%s/folders" % ACCOUNT_ID)[1]["data"]
        self.assertEqual([f["path"] for f in folders], ["/Inbox", "/Inbox/Work", "/Sent"])
        inbox = folders[0]["folderId"]
        page = s.get("/api/accounts/%s/messages/view?folderId=%s&limit=200&start=1" % (ACCOUNT_ID, inbox))[1]
        self.assertEqual([m["status"] for m in page["data"]], ["1", "0"])
        self.assertEqual(s.get("/api/accounts/%s/messages/view?folderId=%s&limit=200&start=3"
                               % (ACCOUNT_ID, inbox))[1]["data"], [])
        original = s.get("/api/accounts/%s/messages/%s/originalmessage" % (ACCOUNT_ID, page["data"][0]["messageId"]))
        self.assertEqual(original[1]["data"]["content"].encode("utf-8"), MESSAGE)

        marks = {(r["operation"], r["mark"]) for r in s.requests()}
        self.assertEqual([r["schema_error"] for r in s.requests() if r["mark"] == "refused"],
                         ["the events list takes no request without a range",
                          "the range spans 32 days, more than 31"])
        marks = {(operation, mark) for operation, mark in marks if mark != "refused"}
        for operation, mark in marks:
            self.assertEqual(mark, "undescribed" if operation in zoho_routes.undescribed_names() else "", operation)
        self.assertEqual({r["schema_error"] for r in s.requests() if r["mark"] != "refused"}, {""})

    def test_scripted_delays_and_server_errors_come_in_turn(self):
        s = self.server
        path = "/api/v1/accounts/self/categories?include=contacts.total_count"
        self.assertEqual(s.get(path)[0], 200)
        started = time.monotonic()
        status, answer = s.get(path)
        self.assertGreaterEqual(time.monotonic() - started, 0.4)
        self.assertEqual((status, answer), (200, {"categories": [{"category_id": "5790000000001900",
                                                                  "category_name": "Friends",
                                                                  "contacts": {"total_count": 1}}]}))
        self.assertEqual(s.get(path), (500, {"error": "down"}))
        self.assertEqual(s.get(path)[0], 200, "the model answers once the script is used up")

    def test_requests_without_a_token_or_of_another_account_are_refused(self):
        s = self.server
        self.assertEqual(s.get("/api/accounts/%s/folders" % ACCOUNT_ID, token=None)[0], 401)
        self.assertEqual(s.get("/api/accounts/%s/folders" % ACCOUNT_ID, token="forged")[0], 401)
        self.assertEqual(s.get("/api/accounts/999/folders")[0], 404)
        self.assertEqual(s.get("/api/accounts/%s/messages/view?limit=500" % ACCOUNT_ID)[0], 400)
        self.assertEqual(s.get("/api/unknown")[0], 404)
        refused = [r for r in s.requests() if r["mark"] == "refused"]
        self.assertEqual(len(refused), 4)
        self.assertIn("limit=500 is above 200", refused[2]["schema_error"])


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
