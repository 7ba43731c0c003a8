#!/usr/bin/python3
"""The fake Google service (fake_google.py --seed): its request checker
against Google's discovery documents, its models, its listeners, its script,
its batches and its bad input, with python3-googleapi as a client nobody
here wrote.

    fake_google_e2e.py [TestClass ...]

Exit code 77 (ctest's skip) when the discovery documents are not staged.
"""
import base64
import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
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
import google_discovery  # noqa: E402
import google_drive  # noqa: E402
import google_service  # noqa: E402
import schema_check  # noqa: E402

DOCUMENTS = google_discovery.documents_present()
NO_DOCUMENTS = "the Google discovery documents are not staged in " + google_discovery.documents_folder()
FAKE = os.path.join(SERVERS, "fake_google.py")
PYTHON = "/usr/bin/python3"
ANN = "ann@example.org"
BULK = "bulk@example.org"
BULK_COUNT = 1234


def message_bytes(subject, date, sender="Bob <bob@example.org>", extra=""):
    return ("From: %s\r\nTo: ann@example.org\r\nSubject: %s\r\nDate: %s\r\n"
            "Message-ID: <%s@example.org>\r\n%sMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "\r\nThe body of %s.\r\n" % (sender, subject, date, hashlib.sha1(subject.encode()).hexdigest()[:12],
                                          extra, subject)).encode("utf-8")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def make_seed(folder, script=None, bulk=True):
    """Ann: INBOX, SENT, a nested user label, a snoozed and an unlabeled
    message, one message in two labels; Bulk: 1,234 messages in one label."""
    ann = os.path.join(folder, ANN)
    write(os.path.join(ann, "account.json"), b'{"name": "Ann Example"}')
    write(os.path.join(ann, "INBOX", "1.eml"), message_bytes("Hello", "Tue, 14 Jan 2020 10:00:00 +0000"))
    write(os.path.join(ann, "INBOX", "2.eml"), message_bytes("Old news", "Mon, 10 Jun 2019 08:00:00 +0200"))
    write(os.path.join(ann, "Work", "1.eml"), message_bytes("Hello", "Tue, 14 Jan 2020 10:00:00 +0000"))
    write(os.path.join(ann, "Work", "Projects", "plan.eml"),
          message_bytes("Plan", "Wed, 15 Jan 2020 10:00:00 +0000", "Ann <ann@example.org>"))
    write(os.path.join(ann, "SENT", "sent.eml"),
          message_bytes("Re: Hello", "Wed, 15 Jan 2020 11:00:00 +0000", "Ann <ann@example.org>",
                        "In-Reply-To: <%s@example.org>\r\n" % hashlib.sha1(b"Hello").hexdigest()[:12]))
    write(os.path.join(ann, "SNOOZED", "later.eml"), message_bytes("Later", "Thu, 16 Jan 2020 10:00:00 +0000"))
    write(os.path.join(ann, "loose.eml"), message_bytes("Loose", "Fri, 17 Jan 2020 10:00:00 +0000"))
    if bulk:
        for number in range(BULK_COUNT):
            write(os.path.join(folder, BULK, "Archive", "%04d.eml" % number),
                  message_bytes("Bulk %d" % number, "Sat, 01 Feb 2020 %02d:%02d:%02d +0000"
                                % (number // 3600, number // 60 % 60, number % 60)))
    if script is not None:
        write(os.path.join(folder, "script.json"), json.dumps(script).encode("utf-8"))


class FakeGoogle:
    """One fake started from a seed, in its own temporary folder."""

    def __init__(self, seed, extra=()):
        self.folder = tempfile.mkdtemp(prefix="fake-google-")
        self.out = os.path.join(self.folder, "out")
        self.process = subprocess.Popen([PYTHON, FAKE, "--seed", seed, "--out", self.out, *extra],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(self.out, "ready")):
            if self.process.poll() is not None or time.monotonic() > deadline:
                output = self.process.communicate(timeout=10)
                self.stop()
                raise RuntimeError("the fake did not start: %s" % (output,))
            time.sleep(0.05)
        self.settings = {}
        with open(os.path.join(self.out, "settings.conf"), encoding="utf-8") as source:
            for line in source:
                name, _, value = line.strip().partition("=")
                self.settings[name] = value
        with open(os.path.join(self.out, "accounts.json"), encoding="utf-8") as source:
            self.refresh_keys = json.load(source)
        self.context = ssl.create_default_context(cafile=self.settings["QP_CA_FILE"])
        self.tokens = {}

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def host(self, role="GoogleApisHost"):
        return self.settings[role]

    def request(self, method, target, body=b"", headers=None, role="GoogleApisHost", token=None):
        """(status, headers, body bytes) of one request."""
        host, port = self.host(role).split(":")
        connection = http.client.HTTPSConnection(host, int(port), context=self.context, timeout=60)
        headers = dict(headers or {})
        if token:
            headers["Authorization"] = "Bearer " + token
        try:
            connection.request(method, target, body=body, headers=headers)
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def json(self, method, target, body=b"", headers=None, role="GoogleApisHost", token=None):
        status, _, data = self.request(method, target, body, headers, role, token)
        return status, json.loads(data) if data else None

    def token(self, address):
        if address not in self.tokens:
            form = urllib.parse.urlencode({"grant_type": "refresh_token", "client_id": self.settings["GoogleClientId"],
                                           "client_secret": self.settings["GoogleClientSecret"],
                                           "refresh_token": self.refresh_keys[address]})
            status, answer = self.json("POST", "/o/oauth2/token", form.encode(),
                                       {"Content-Type": "application/x-www-form-urlencoded"}, "GoogleAccountsHost")
            assert status == 200, answer
            self.tokens[address] = answer["access_token"]
        return self.tokens[address]

    def log(self):
        with open(os.path.join(self.out, "requests.jsonl"), encoding="utf-8") as source:
            return [json.loads(line) for line in source]

    def dump(self):
        result = subprocess.run([PYTHON, FAKE, "--dump", self.out], capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout)


def schema_problems(type_text, value):
    return schema_check.problems(type_text, value)


# ---- requests ----

EVENT = {"summary": "Review", "description": "Notes", "location": "Room 1",
         "start": {"dateTime": "2020-01-14T10:00:00", "timeZone": "Europe/Berlin"},
         "end": {"dateTime": "2020-01-14T11:00:00", "timeZone": "Europe/Berlin"},
         "iCalUID": "abc123@example.org", "recurrence": ["RRULE:FREQ=WEEKLY;COUNT=3"],
         "reminders": {"useDefault": False, "overrides": [{"method": "popup", "minutes": 15}]},
         "organizer": {"email": ANN, "displayName": "Ann"},
         "attendees": [{"email": "bob@example.org", "displayName": "Bob", "responseStatus": "needsAction",
                        "resource": False, "optional": True}],
         "attachments": [{"fileUrl": "https://drive.google.com/file/d/F1/view?usp=drive_web", "title": "a.pdf",
                          "mimeType": "application/pdf", "fileId": "F1"}],
         "extendedProperties": {"private": {"migrated": "1"}}, "visibility": "private", "transparency": "opaque"}
VAULT_EXPORT = {"name": "ann Export",
                "query": {"corpus": "MAIL", "dataScope": "ALL_DATA", "accountInfo": {"emails": [ANN]},
                          "method": "ACCOUNT", "terms": "from:bob"},
                "exportOptions": {"mailOptions": {"exportFormat": "MBOX", "showConfidentialModeContent": True}}}
BOUNDARY = "jacczqiu_lte369"
MULTIPART = {"Content-Type": 'multipart/related; boundary="%s"' % BOUNDARY}
JSON = {"Content-Type": "application/json"}
PAGE_TOKEN = "+/+/AAAAAAAAAAAAAA=="


def upload_body(metadata, media_type, media):
    return (("--%s\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n%s\r\n--%s\r\nContent-Type: %s\r\n\r\n"
             % (BOUNDARY, json.dumps(metadata), BOUNDARY, media_type)).encode("utf-8") + media +
            ("\r\n--%s--\r\n\r\n" % BOUNDARY).encode("ascii"))


RAW_FORM = (("--%s\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{\r\n \"labelIds\": [ \"UNREAD\", \"Label_1\" ],"
             "\r\n \"raw\": \"%s\"\r\n}\r\n--%s\r\nContent-type: message/rfc822\r\n\r\n\r\n--%s--\r\n\r\n")
            % (BOUNDARY, base64.urlsafe_b64encode(message_bytes("Up", "Tue, 14 Jan 2020 10:00:00 +0000")).decode(),
               BOUNDARY, BOUNDARY)).encode("utf-8")
MEDIA_FORM = upload_body({"labelIds": ["Label_1"]}, "message/rfc822",
                         message_bytes("Big", "Tue, 14 Jan 2020 10:00:00 +0000"))


def quoted(text):
    return urllib.parse.quote(text, safe="")


# A correct request for every method the Google connector sends: (verb,
# path and query, headers, body, the discovery method id it must be taken as).
CORRECT = [
    ("GET", "/gmail/v1/users/me/profile", {}, b"", "gmail.users.getProfile"),
    ("GET", "/gmail/v1/users/%s/labels" % quoted(ANN), {}, b"", "gmail.users.labels.list"),
    ("GET", "/gmail/v1/users/me/labels/Label_1", {}, b"", "gmail.users.labels.get"),
    ("POST", "/gmail/v1/users/me/labels", JSON,
     b'{\r\n"name": "Work/2020",\r\n"messageListVisibility": "show",\r\n"labelListVisibility": "labelShow"\r\n}',
     "gmail.users.labels.create"),
    ("DELETE", "/gmail/v1/users/me/labels/Label_1", {}, b"", "gmail.users.labels.delete"),
    ("GET", "/gmail/v1/users/me/messages?maxResults=1000&q=in%3Asnoozed", {}, b"", "gmail.users.messages.list"),
    ("GET", "/gmail/v1/users/me/messages?maxResults=500&q=has%3Anouserlabels%20-label%3Adraft%20-label%3Asent"
            "%20-label%3Ainbox%20-is%3Achat%20after%3A2020%2F01%2F01%20before%3A2020%2F12%2F31&pageToken="
     + quoted(PAGE_TOKEN), {}, b"", "gmail.users.messages.list"),
    ("GET", "/gmail/v1/users/me/messages?labelIds=INBOX&maxResults=100&q=", {}, b"", "gmail.users.messages.list"),
    ("GET", "/gmail/v1/users/me/messages?labelIds=Label_1&pageToken=%s&maxResults=100&q=after%%3A2020%%2F01%%2F01"
            "%%20before%%3A2020%%2F12%%2F31" % quoted(PAGE_TOKEN), {}, b"", "gmail.users.messages.list"),
    ("GET", "/gmail/v1/users/me/messages/18c00000000003e6?&format=raw", {}, b"", "gmail.users.messages.get"),
    ("DELETE", "/gmail/v1/users/me/messages/18c00000000003e6", {}, b"", "gmail.users.messages.delete"),
    ("GET", "/gmail/v1/users/me/history?labelId=INBOX&maxResults=100&startHistoryId=1004", {}, b"",
     "gmail.users.history.list"),
    ("GET", "/gmail/v1/users/me/history?labelId=INBOX&pageToken=%s&maxResults=100&startHistoryId=1004"
     % quoted(PAGE_TOKEN), {}, b"", "gmail.users.history.list"),
    ("GET", "/gmail/v1/users/me/settings/filters", {}, b"", "gmail.users.settings.filters.list"),
    ("POST", "/gmail/v1/users/me/settings/filters", JSON,
     json.dumps({"criteria": {"from": "bob@example.org", "to": ANN, "subject": "report", "query": "project",
                              "negatedQuery": "spam", "size": 100000, "sizeComparison": "larger",
                              "excludeChats": True, "hasAttachment": True},
                 "action": {"removeLabelIds": ["INBOX"], "addLabelIds": ["Label_1", "STARRED"],
                            "forward": "carol@example.org"}}).encode(), "gmail.users.settings.filters.create"),
    ("POST", "/upload/gmail/v1/users/%s/messages?uploadType=multipart&internalDateSource=dateHeader" % quoted(ANN),
     MULTIPART, RAW_FORM, "gmail.users.messages.insert"),
    ("POST", "/upload/gmail/v1/users/me/messages?uploadType=multipart&internalDateSource=dateHeader&deleted=true",
     MULTIPART, MEDIA_FORM, "gmail.users.messages.insert"),
    ("POST", "/upload/groups/v1/groups/%s/archive?uploadType=media" % quoted("team@example.org"),
     {"Content-Type": "message/rfc822"}, message_bytes("To the group", "Tue, 14 Jan 2020 10:00:00 +0000"),
     "groupsmigration.archive.insert"),
    ("GET", "/v1/matters", JSON, b"", "vault.matters.list"),
    ("POST", "/v1/matters", JSON, b'{\n"matterId": "",\n"name": "Quorvane Exports",\n"description": "Exports '
     b'created by Quorvane Migration Console",\n"state": "OPEN"\n}', "vault.matters.create"),
    ("POST", "/v1/matters/m123:undelete", JSON, b"", "vault.matters.undelete"),
    ("POST", "/v1/matters/m123:reopen", JSON, b"", "vault.matters.reopen"),
    ("POST", "/v1/matters/m123/exports", JSON, json.dumps(VAULT_EXPORT).encode(), "vault.matters.exports.create"),
    ("GET", "/v1/matters/m123/exports/e456", JSON, b"", "vault.matters.exports.get"),
    ("DELETE", "/v1/matters/m123/exports/e456", JSON, b"", "vault.matters.exports.delete"),
    ("GET", "/storage/v1/b/vault-bucket/o/%s?alt=media" % quoted("exports/ann-1.zip"), {}, b"",
     "storage.objects.get"),
    ("GET", "/storage/v1/b/vault-bucket/o/%s?alt=media" % quoted("exports/ann-metadata.csv"), {}, b"",
     "storage.objects.get"),
    ("GET", "/tasks/v1/users/@me/lists", {}, b"", "tasks.tasklists.list"),
    ("GET", "/tasks/v1/lists/L1/tasks?maxResults=200&pageToken=" + quoted(PAGE_TOKEN), {}, b"", "tasks.tasks.list"),
    ("GET", "/tasks/v1/lists/L1/tasks?maxResults=100&fields=items(id),nextPageToken&pageToken=" + quoted(PAGE_TOKEN),
     {}, b"", "tasks.tasks.list"),
    ("POST", "/tasks/v1/lists/%40default/tasks", JSON,
     json.dumps({"title": "Call Bob", "notes": "migrated", "due": "2020-01-20T00:00:00.000Z",
                 "status": "completed", "completed": "2020-01-19T10:00:00.000Z"}).encode(), "tasks.tasks.insert"),
    ("DELETE", "/tasks/v1/lists/L1/tasks/T1", {}, b"", "tasks.tasks.delete"),
    ("GET", "/drive/v2/about?alt=json", {}, b"", "drive.about.get"),
    ("GET", "/drive/v2/files/root1/children?maxResults=1000", {}, b"", "drive.children.list"),
    ("GET", "/drive/v2/files/root1/children?maxResults=1000&pageToken=" + quoted(PAGE_TOKEN), {}, b"",
     "drive.children.list"),
    ("GET", "/drive/v2/files/F1", {}, b"", "drive.files.get"),
    ("GET", "/drive/v3/files?alt=json&fields=files(id,mimeType,name,parents)", {}, b"", "drive.files.list"),
    ("GET", "/drive/v3/files?alt=json&pageSize=1000&fields=nextPageToken,files(id,mimeType,name,parents)", {}, b"",
     "drive.files.list"),
    ("GET", "/drive/v3/files?pageSize=500&fields=nextPageToken,files(id,createdTime,webContentLink,name,shared,"
            "owners)&alt=json", {}, b"", "drive.files.list"),
    ("POST", "/drive/v3/files?alt=json", JSON,
     b'{\r\n"name": "Attachments",\r\n"parents": ["root1"],\r\n"mimeType": "application/vnd.google-apps.folder"\r\n}',
     "drive.files.create"),
    ("POST", "/upload/drive/v3/files?uploadType=multipart", MULTIPART,
     upload_body({"name": "report.pdf", "parents": ["folder1"]}, "application/pdf", b"%PDF-1.4 fake"),
     "drive.files.create"),
    ("GET", "/drive/v3/files/F1?alt=media", {}, b"", "drive.files.get"),
    ("GET", "/drive/v3/files/F1/export?mimeType=application/vnd.openxmlformats-officedocument."
            "wordprocessingml.document", {}, b"", "drive.files.export"),
    ("GET", "/drive/v3/files/F1/permissions?fields=*", {}, b"", "drive.permissions.list"),
    ("POST", "/drive/v3/files/F1/permissions?sendNotificationEmail=false", JSON,
     b'{"type": "user", "role": "writer", "emailAddress": "bob@example.org"}', "drive.permissions.create"),
    ("GET", "/v1/people/me/connections?pageSize=3&personFields=addresses,birthdays,emailAddresses,names,"
            "phoneNumbers,relations&fields=totalItems", {}, b"", "people.people.connections.list"),
    ("GET", "/v1/people/me/connections?pageSize=500&pageToken=%s&personFields=names,emailAddresses,clientData"
     % quoted(PAGE_TOKEN), {}, b"", "people.people.connections.list"),
    ("GET", "/v1/contactGroups?pageSize=1000", {}, b"", "people.contactGroups.list"),
    ("GET", "/v1/contactGroups/g1?maxMembers=1000&groupFields=clientData,name", {}, b"",
     "people.contactGroups.get"),
    ("POST", "/v1/people:createContact", JSON,
     json.dumps({"names": [{"givenName": "Bob", "familyName": "Builder"}],
                 "emailAddresses": [{"value": "bob@example.org", "type": "work"}],
                 "phoneNumbers": [{"value": "+1 555 0100", "type": "mobile"}],
                 "clientData": [{"key": "migrated", "value": "1"}]}).encode(), "people.people.createContact"),
    ("DELETE", "/v1/people/c123:deleteContact", {}, b"", "people.people.deleteContact"),
    ("POST", "/v1/contactGroups", JSON, b'{\n"contactGroup": {\n"name": "Friends"\n}\n}\n',
     "people.contactGroups.create"),
    ("POST", "/v1/contactGroups/g1/members:modify", JSON, b'{\n"resourceNamesToAdd": [\n"people/c123"\n]\n}\n',
     "people.contactGroups.members.modify"),
    ("GET", "/calendar/v3/users/me/calendarList", {}, b"", "calendar.calendarList.list"),
    ("GET", "/calendar/v3/users/me/calendarList?pageToken=" + quoted(PAGE_TOKEN), {}, b"",
     "calendar.calendarList.list"),
    ("GET", "/calendar/v3/calendars/primary/events?maxResults=200&singleEvents=true", {}, b"",
     "calendar.events.list"),
    ("GET", "/calendar/v3/calendars/%s/events/E1/instances?maxResults=200" % quoted(ANN), {}, b"",
     "calendar.events.instances"),
    ("GET", "/calendar/v3/calendars/%s/acl" % quoted(ANN), {}, b"", "calendar.acl.list"),
    ("POST", "/calendar/v3/calendars", JSON, b'{"summary": "Work"}', "calendar.calendars.insert"),
    ("POST", "/calendar/v3/calendars/team%%23example%%40group.calendar.google.com/events/import?quotaUser=%s"
             "&supportsAttachments=True" % quoted(ANN), JSON, json.dumps(EVENT).encode(), "calendar.events.import"),
    ("POST", "/calendar/v3/calendars/primary/events?supportsAttachments=True&sendUpdates=all&quotaUser=%s"
     % quoted(ANN), JSON, json.dumps(EVENT).encode(), "calendar.events.insert"),
    ("PUT", "/calendar/v3/calendars/primary/events/E1_20200121T090000Z?sendUpdates=none", JSON,
     json.dumps(EVENT).encode(), "calendar.events.update"),
    ("DELETE", "/calendar/v3/calendars/primary/events/E1?sendUpdates=none", {}, b"", "calendar.events.delete"),
    ("GET", "/admin/directory/v1/customer/my_customer/resources/calendars", {}, b"",
     "directory.resources.calendars.list"),
]

BATCH_101 = None  # built on use


def batch_body(targets, boundary="batch_test"):
    parts = []
    for index, target in enumerate(targets):
        parts.append("--%s\r\nContent-Type: application/http\r\nContent-ID: <item%d>\r\n\r\nGET %s HTTP/1.1\r\n\r\n"
                     % (boundary, index, target))
    return ("".join(parts) + "--%s--\r\n" % boundary).encode("ascii"), \
        {"Content-Type": "multipart/mixed; boundary=" + boundary}


# Requests the documents refuse: (what, verb, target, headers, body, status, a text of the reason).
REFUSED = [
    ("sendUpdates on events.import", "POST",
     "/calendar/v3/calendars/primary/events/import?supportsAttachments=True&sendUpdates=none", JSON,
     json.dumps(EVENT).encode(), 400, "takes no parameter 'sendUpdates'"),
    ("maxResults=abc", "GET", "/gmail/v1/users/me/messages?maxResults=abc", {}, b"", 400,
     "'abc' is not an integer"),
    ("a Label with \"nmae\"", "POST", "/gmail/v1/users/me/labels", JSON, b'{"nmae": "Work"}', 400,
     "unknown member 'nmae'"),
    ("a Filter action with an unknown member", "POST", "/gmail/v1/users/me/settings/filters", JSON,
     b'{"criteria": {"from": "bob@example.org"}, "action": {"addLabelIds": ["Label_1"], "markRead": true}}', 400,
     "action: unknown member 'markRead'"),
    ("an enum value outside its list", "POST", "/gmail/v1/users/me/labels", JSON,
     b'{"name": "Work", "messageListVisibility": "visible"}', 400, "'visible' is not one of"),
    ("a format outside its list", "GET", "/gmail/v1/users/me/messages/x?format=RAW", {}, b"", 400,
     "'RAW' is not one of"),
    ("messages.insert with a text/plain media part", "POST",
     "/upload/gmail/v1/users/me/messages?uploadType=multipart", MULTIPART,
     upload_body({"labelIds": ["INBOX"]}, "text/plain", b"not a message"), 400, "text/plain is not accepted"),
    ("a path no method has", "GET", "/gmail/v1/users/me/mailboxes", {}, b"", 404, "no method has the path"),
    ("a verb the path does not take", "PATCH", "/gmail/v1/users/me/profile", {}, b"", 404, "no method takes PATCH"),
    ("a parameter given twice", "GET", "/gmail/v1/users/me/messages/x?format=raw&format=minimal", {}, b"", 400,
     "not repeated"),
    ("a required parameter missing", "GET", "/drive/v3/files/F1/export", {}, b"", 400,
     "required parameter 'mimeType'"),
    ("a string where an array belongs", "POST", "/v1/contactGroups/g1/members:modify", JSON,
     b'{"resourceNamesToAdd": "people/c1"}', 400, "is not an array"),
    ("a text where an integer belongs", "POST", "/gmail/v1/users/me/settings/filters", JSON,
     b'{"criteria": {"size": "big"}, "action": {"addLabelIds": ["Label_1"]}}', 400,
     "criteria.size: \"big\" is not an integer"),
    ("an upload's metadata part with an unknown member", "POST",
     "/upload/drive/v3/files?uploadType=multipart", MULTIPART,
     upload_body({"title": "report.pdf"}, "application/pdf", b"%PDF-1.4"), 400,
     "metadata part: body: unknown member 'title'"),
    ("an upload of one part", "POST", "/upload/drive/v3/files?uploadType=multipart", MULTIPART,
     ("--%s\r\nContent-Type: application/json\r\n\r\n{}\r\n--%s--\r\n" % (BOUNDARY, BOUNDARY)).encode(), 400,
     "two parts"),
    ("a JSON body without its type", "POST", "/gmail/v1/users/me/labels", {"Content-Type": "text/plain"},
     b'{"name": "Work"}', 400, "needs Content-Type application/json"),
    ("an upload without uploadType", "POST", "/upload/gmail/v1/users/me/messages", MULTIPART, RAW_FORM, 400,
     "uploadType media or multipart"),
    ("alt=media where there is no download", "GET", "/gmail/v1/users/me/profile?alt=media", {}, b"", 400,
     "no media download"),
    ("a People resource name of another kind", "GET", "/v1/otherThings/x?personFields=names", {}, b"", 400,
     "does not match"),
]


@unittest.skipUnless(DOCUMENTS, NO_DOCUMENTS)
class CheckerTables(unittest.TestCase):
    """The checker alone, on every request the Google connector sends."""

    @classmethod
    def setUpClass(cls):
        cls.checker = google_discovery.Checker()

    def check(self, verb, target, headers, body):
        url = urllib.parse.urlsplit(target)
        return self.checker.check(verb, url.path, url.query, {k.lower(): v for k, v in headers.items()}, body)

    def test_every_request_the_connector_sends_is_accepted(self):
        for verb, target, headers, body, method_id in CORRECT:
            with self.subTest(target=target):
                verdict = self.check(verb, target, headers, body)
                self.assertEqual(verdict.problems, [])
                self.assertEqual(verdict.method_id, method_id)

    def test_the_refused_requests_are_refused_with_their_reason(self):
        for what, verb, target, headers, body, status, reason in REFUSED:
            with self.subTest(what):
                verdict = self.check(verb, target, headers, body)
                self.assertEqual(verdict.status, status, verdict.problems)
                self.assertIn(reason, "; ".join(verdict.problems))

    def test_uploads_are_read_part_by_part(self):
        verdict = self.check("POST", "/upload/gmail/v1/users/me/messages?uploadType=multipart", MULTIPART, RAW_FORM)
        self.assertEqual(verdict.kind, "upload")
        self.assertEqual(verdict.body["labelIds"], ["UNREAD", "Label_1"])
        self.assertEqual(verdict.media, ("message/rfc822", b""))
        verdict = self.check("POST", "/upload/gmail/v1/users/me/messages?uploadType=multipart", MULTIPART,
                             MEDIA_FORM)
        self.assertTrue(verdict.media[1].startswith(b"From: Bob"))
        self.assertTrue(verdict.media[1].endswith(b"The body of Big.\r\n"))

    def test_a_media_upload_over_max_size_is_refused(self):
        method = self.checker.by_id["groupsmigration.archive.insert"]
        verdict = self.check("POST", "/upload/groups/v1/groups/g/archive?uploadType=media",
                             {"Content-Type": "message/rfc822"}, b"x" * (method.max_size + 1))
        self.assertIn("over maxSize", "; ".join(verdict.problems))

    def test_a_token_in_the_url_is_refused_with_401(self):
        verdict = self.check("GET", "/gmail/v1/users/me/profile?access_token=ya29.x", {}, b"")
        self.assertEqual(verdict.status, 401)

    def test_the_undescribed_routes_are_pinned(self):
        self.assertEqual(sorted(google_service.UNDESCRIBED.items()), [
            (("GET", "/o/oauth2/auth"), "oauth2.authorize"),
            (("GET", "/oauth2/v1/tokeninfo"), "oauth2.v1.tokeninfo"),
            (("GET", "/oauth2/v1/userinfo"), "oauth2.v1.userinfo"),
            (("GET", "/signin/redirect"), "signin.redirect"),
            (("POST", "/o/oauth2/token"), "oauth2.token"),
            (("POST", "/oauth2/v1/tokeninfo"), "oauth2.v1.tokeninfo")])
        for (verb, path), _ in google_service.UNDESCRIBED.items():
            self.assertIsNone(self.checker.find(verb, path)[0], path)

    def test_the_command_line_check(self):
        accepted = subprocess.run([PYTHON, FAKE, "--check", "GET", "/gmail/v1/users/me/labels/Label_1"],
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(accepted.returncode, 0, accepted.stdout + accepted.stderr)
        self.assertEqual(accepted.stdout.strip(), "gmail.users.labels.get")
        with tempfile.NamedTemporaryFile(suffix=".json") as body:
            body.write(b'{"nmae": "Work"}')
            body.flush()
            refused = subprocess.run([PYTHON, FAKE, "--check", "POST", "/gmail/v1/users/me/labels", body.name],
                                     capture_output=True, text=True, timeout=60)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("unknown member 'nmae'", refused.stdout)


@unittest.skipUnless(DOCUMENTS, NO_DOCUMENTS)
class DriveQueries(unittest.TestCase):
    """The Drive model alone: Drive's query language, pages that may hold
    fewer files than asked, parents, and grants."""

    def setUp(self):
        self.drive = google_drive.Drive(1)
        for number in range(250):
            self.drive.add("file%d" % number, "text/plain", [])
        self.folder = self.drive.add("it's \\ here", google_drive.FOLDER_TYPE, [])
        self.drive.add("it's \\ here", google_drive.FOLDER_TYPE, [], trashed=True)

    def listing(self, query):
        found, pages, token = [], 0, None
        while True:
            status, answer = google_drive.files_list(self.drive, {"q": [query], "pageToken": [token] if token else []})
            self.assertEqual(status, 200, answer)
            pages += 1
            found += [entry["id"] for entry in answer["files"]]
            token = answer.get("nextPageToken")
            if not token:
                return found, pages

    def test_a_query_finds_its_folder_on_the_third_page(self):
        query = "name = 'it\\'s \\\\ here' and mimeType = '%s' and trashed = false" % google_drive.FOLDER_TYPE
        self.assertEqual(self.listing(query), ([self.folder.id], 3))
        status, first = google_drive.files_list(self.drive, {"q": [query]})
        self.assertEqual(first["files"], [])
        self.assertIn("nextPageToken", first)
        self.assertEqual(len(self.listing("'root' in parents and not name contains 'file'")[0]), 2)

    def test_queries_it_cannot_read_are_refused(self):
        for query in ("name = 'a'b'", "name = 'a\\x'", "size > 3", "name = ", "(name = 'a'"):
            status, answer = google_drive.files_list(self.drive, {"q": [query]})
            self.assertEqual((status, answer[1]), (400, "invalid"), query)

    def test_uploads_need_a_folder_as_parent_and_grants_an_address(self):
        self.assertEqual(google_drive.files_create(self.drive, {"name": "a", "parents": ["nope"]},
                                                   ("application/octet-stream", b"x"))[0], 404)
        status, created = google_drive.files_create(self.drive, {"name": "a", "parents": [self.folder.id]},
                                                    ("application/octet-stream", b"x"))
        self.assertEqual(status, 200)
        self.drive.no_google_account = {"frank@example.com"}
        grant = {"type": "user", "role": "reader", "emailAddress": "frank@example.com"}
        refused = google_drive.permissions_create(self.drive, created["id"], {"sendNotificationEmail": ["false"]},
                                                  grant)
        self.assertEqual(refused[0], 400)
        self.assertEqual(refused[1][1], "invalidSharingRequest")
        self.assertEqual(google_drive.permissions_create(self.drive, created["id"], {}, grant)[0], 200)
        self.assertEqual(google_drive.permissions_create(self.drive, created["id"], {}, dict(grant, emailAddress="x"))[0],
                         400)


class ServedRequests(unittest.TestCase):
    """The running fake: models, pages, tokens, roles, script, batches."""

    @classmethod
    def setUpClass(cls):
        cls.seed = tempfile.mkdtemp(prefix="fake-google-seed-")
        make_seed(cls.seed, script={"oauth2.v1.tokeninfo": [{"status": 400, "json": {"error": "invalid_token"}}],
                                    "oauth2.token": [{}],
                                    "oauth2.userinfo.get": [
            {"status": 429}, {"status": 403, "reason": "rateLimitExceeded"}, {"status": 503},
            {"drop": True}, {"drop_after": 10}, {"delay": 0.5}, {}]})
        cls.fake = FakeGoogle(cls.seed)
        cls.ann = cls.fake.token(ANN)
        cls.bulk = cls.fake.token(BULK)
        # the script's one answer for token information, taken before any test asks
        cls.tokeninfo = [cls.fake.json("GET", "/oauth2/v1/tokeninfo", token=cls.ann) for _ in range(2)]

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.seed, ignore_errors=True)

    def get(self, target, token=None, role="GoogleApisHost"):
        return self.fake.json("GET", target, role=role, token=token or self.ann)

    def list_all(self, query, token):
        pages = []
        page_token = ""
        while True:
            status, page = self.get("/gmail/v1/users/me/messages?" + query +
                                    ("&pageToken=" + quoted(page_token) if page_token else ""), token)
            self.assertEqual(status, 200, page)
            self.assertEqual(schema_problems("google:gmail.v1:ListMessagesResponse", page), [])
            pages.append(page)
            page_token = page.get("nextPageToken", "")
            if not page_token:
                return pages
            for character in "+/=":
                self.assertIn(character, page_token)

    def test_the_model_answers_keep_to_the_documents(self):
        status, labels = self.get("/gmail/v1/users/me/labels")
        work = [label for label in labels["labels"] if label["name"] == "Work"][0]
        answers = [
            ("google:gmail.v1:Profile", self.get("/gmail/v1/users/me/profile", role="GoogleGmailHost")),
            ("google:gmail.v1:ListLabelsResponse", (status, labels)),
            ("google:gmail.v1:Label", self.get("/gmail/v1/users/me/labels/INBOX")),
            ("google:gmail.v1:ListMessagesResponse", self.get("/gmail/v1/users/me/messages?labelIds=INBOX")),
            ("google:oauth2.v2:Tokeninfo", self.get("/oauth2/v1/tokeninfo")),
            ("google:oauth2.v2:Userinfo", self.get("/oauth2/v1/userinfo")),
        ]
        message_id = answers[3][1][1]["messages"][0]["id"]
        for form in ("raw", "metadata", "minimal"):
            answers.append(("google:gmail.v1:Message",
                            self.get("/gmail/v1/users/me/messages/%s?&format=%s" % (message_id, form))))
        for type_text, (status, answer) in answers:
            with self.subTest(type_text):
                self.assertEqual(status, 200, answer)
                self.assertEqual(schema_problems(type_text, answer), [])
        profile = answers[0][1][1]
        self.assertEqual(profile["emailAddress"], ANN)
        self.assertIsInstance(profile["historyId"], str)
        for _, (_, message) in answers[-3:]:
            self.assertIsInstance(message["historyId"], str)
            self.assertIsInstance(message["internalDate"], str)
        self.assertEqual(answers[-3][1][1]["internalDate"], "1578996000000")  # Tue, 14 Jan 2020 10:00:00 +0000
        # token information asked by POST, the token in the form body
        status, posted = self.fake.json("POST", "/oauth2/v1/tokeninfo",
                                        urllib.parse.urlencode({"access_token": self.ann}).encode(),
                                        {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200, posted)
        self.assertEqual(posted["email"], ANN)
        self.assertEqual(schema_problems("google:oauth2.v2:Tokeninfo", posted), [])
        self.assertEqual(answers[4][1][1]["email"], ANN)
        self.assertEqual(answers[5][1][1]["name"], "Ann Example")
        status, work_label = self.get("/gmail/v1/users/me/labels/" + work["id"])
        self.assertEqual((work_label["name"], work_label["messagesTotal"]), ("Work", 1))

    def test_labels_nest_and_a_message_in_two_folders_is_one_message(self):
        _, labels = self.get("/gmail/v1/users/me/labels")
        names = {label["name"]: label for label in labels["labels"]}
        self.assertEqual(names["Work/Projects"]["type"], "user")
        self.assertEqual(names["INBOX"]["type"], "system")
        dump = self.fake.dump()[ANN]
        hello = [message for message in dump["messages"]
                 if message["sha256"] == hashlib.sha256(message_bytes("Hello", "Tue, 14 Jan 2020 10:00:00 +0000"))
                 .hexdigest()]
        self.assertEqual(len(hello), 1)
        self.assertEqual(sorted(hello[0]["labelIds"]), sorted(["INBOX", names["Work"]["id"]]))
        replies = [message for message in dump["messages"] if "SENT" in message["labelIds"]]
        self.assertEqual(replies[0]["threadId"], hello[0]["id"])

    def test_the_queries_the_connector_sends(self):
        unlabeled = "has:nouserlabels -label:draft -label:sent -label:inbox -is:chat"
        cases = [("q=in%3Asnoozed&maxResults=1000", ["Later"]),
                 ("maxResults=500&q=" + quoted(unlabeled), ["Later", "Loose"]),
                 ("maxResults=500&q=" + quoted(unlabeled + " after:2020/01/17 before:2020/12/31"), ["Loose"]),
                 ("labelIds=INBOX&maxResults=100&q=" + quoted("after:2020/01/01 before:2020/12/31"), ["Hello"]),
                 ("labelIds=INBOX&maxResults=100&q=", ["Hello", "Old news"]),
                 ("labelIds=INBOX&labelIds=SENT", [])]
        dump = {message["id"]: message for message in self.fake.dump()[ANN]["messages"]}
        for query, subjects in cases:
            with self.subTest(query):
                status, page = self.get("/gmail/v1/users/me/messages?" + query)
                self.assertEqual(status, 200, page)
                found = []
                for entry in page.get("messages", []):
                    _, message = self.get("/gmail/v1/users/me/messages/%s?format=metadata&metadataHeaders=Subject"
                                          % entry["id"])
                    self.assertIn(entry["id"], dump)
                    found.append(message["payload"]["headers"][0]["value"])
                self.assertEqual(sorted(found), subjects)
                self.assertEqual(page["resultSizeEstimate"], len(subjects))

    def test_pages_follow_the_documents_sizes(self):
        pages = self.list_all("labelIds=Label_1&maxResults=500", self.bulk)
        self.assertEqual([len(page["messages"]) for page in pages], [500, 500, 234])
        pages = self.list_all("labelIds=Label_1", self.bulk)
        self.assertEqual([len(page["messages"]) for page in pages], [100] * 12 + [34])
        pages = self.list_all("maxResults=1000&q=", self.bulk)
        self.assertEqual([len(page["messages"]) for page in pages], [500, 500, 234])
        ids = [entry["id"] for page in pages for entry in page["messages"]]
        self.assertEqual(len(set(ids)), BULK_COUNT)

    def test_a_page_token_is_opaque_and_bound_to_its_listing(self):
        _, first = self.get("/gmail/v1/users/me/messages?labelIds=Label_1", self.bulk)
        token = first["nextPageToken"]
        status, answer = self.get("/gmail/v1/users/me/messages?labelIds=Label_1&pageToken=" + token, self.bulk)
        self.assertEqual(status, 400, "an unescaped '+' reads as a blank")
        status, answer = self.get("/gmail/v1/users/me/messages?labelIds=INBOX&pageToken=" + quoted(token), self.bulk)
        self.assertEqual((status, answer["error"]["message"]), (400, "Invalid pageToken"))

    def test_tokens_that_are_unknown_or_missing_get_401(self):
        for token in ("ya29.unknown", None):
            status, answer = self.fake.json("GET", "/gmail/v1/users/me/profile", token=token)
            self.assertEqual(status, 401)
            self.assertEqual(answer["error"]["status"], "UNAUTHENTICATED")
        status, _ = self.fake.json("GET", "/gmail/v1/users/me/profile?access_token=" + self.ann)
        self.assertEqual(status, 401)

    def test_each_account_reads_its_own_mailbox(self):
        self.assertEqual(self.get("/gmail/v1/users/me/profile", self.bulk)[1]["messagesTotal"], BULK_COUNT)
        self.assertEqual(self.get("/gmail/v1/users/%s/profile" % quoted(ANN))[1]["emailAddress"], ANN)
        status, answer = self.get("/gmail/v1/users/%s/profile" % quoted(ANN), self.bulk)
        self.assertEqual(status, 403, answer)

    def test_the_log_names_each_listeners_role_and_marks(self):
        for role in ("GoogleApisHost", "GoogleGmailHost", "GooglePeopleHost", "GoogleDriveWebHost"):
            self.fake.request("GET", "/gmail/v1/users/me/profile?quotaUser=" + role, role=role, token=self.ann)
        self.fake.request("GET", "/oauth2/v1/userinfo", role="GoogleApisHost", token=self.ann)
        self.fake.request("GET", "/gmail/v1/users/me/nowhere", role="GoogleVaultHost", token=self.ann)
        log = self.fake.log()
        roles = {entry["query"].split("=")[1]: entry["role"] for entry in log
                 if entry["query"].startswith("quotaUser=Google")}
        self.assertEqual(roles, {"GoogleApisHost": "apis", "GoogleGmailHost": "gmail",
                                 "GooglePeopleHost": "people", "GoogleDriveWebHost": "driveweb"})
        marks = {entry["path"]: (entry["role"], entry["mark"], entry["operation"]) for entry in log}
        self.assertEqual(marks["/oauth2/v1/userinfo"], ("apis", "undescribed", "oauth2.v1.userinfo"))
        self.assertEqual(marks["/o/oauth2/token"], ("accounts", "undescribed", "oauth2.token"))
        self.assertEqual(marks["/gmail/v1/users/me/nowhere"], ("vault", "refused", ""))
        self.assertTrue(all((entry["mark"], entry["operation"]) == ("", "gmail.users.getProfile")
                            for entry in log if entry["query"].startswith("quotaUser=Google")))
        self.assertTrue(all(entry.get("role") for entry in log))

    def test_scripted_answers_of_an_undescribed_route(self):
        self.assertEqual(self.tokeninfo[0], (400, {"error": "invalid_token"}))
        status, answer = self.tokeninfo[1]
        self.assertEqual((status, answer["email"]), (200, ANN))
        self.assertEqual([entry["mark"] for entry in self.fake.log() if entry["path"] == "/oauth2/v1/tokeninfo"][:2],
                         ["undescribed", "undescribed"])

    def test_scripted_answers_come_first_in_turn(self):
        target = "/oauth2/v2/userinfo"
        seen = []
        for _ in range(3):
            status, answer = self.get(target)
            seen.append((status, answer["error"]["errors"][0]["reason"]))
        self.assertEqual(seen, [(429, "rateLimitExceeded"), (403, "rateLimitExceeded"), (503, "backendError")])
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.fake.request("GET", target, token=self.ann)
        with self.assertRaises(http.client.IncompleteRead):
            self.fake.request("GET", target, token=self.ann)
        started = time.monotonic()
        status, answer = self.get(target)
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        self.assertEqual((status, answer["email"]), (200, ANN))
        self.assertEqual(self.get(target)[0], 200)
        self.assertEqual([entry["operation"] for entry in self.fake.log() if entry["path"] == target],
                         ["oauth2.userinfo.get"] * 7)

    def test_a_batch_is_answered_part_by_part(self):
        _, page = self.get("/gmail/v1/users/me/messages?labelIds=Label_1&maxResults=60", self.bulk)
        targets = ["/gmail/v1/users/me/messages/%s?format=minimal" % entry["id"] for entry in page["messages"]]
        targets[1] = "/gmail/v1/users/me/messages/%s?format=bad" % page["messages"][1]["id"]
        body, headers = batch_body(targets)
        status, answer_headers, data = self.fake.request("POST", "/batch/gmail/v1", body, headers, token=self.bulk)
        self.assertEqual(status, 200)
        self.assertTrue(answer_headers["Content-Type"].startswith("multipart/mixed; boundary="))
        self.assertEqual(data.count(b"HTTP/1.1 200 OK"), 59)
        self.assertEqual(data.count(b"HTTP/1.1 400 Bad Request"), 1)
        self.assertIn(b"Content-ID: <response-item0>", data)
        body, headers = batch_body(targets[:1] * 101)
        status, answer = self.fake.json("POST", "/batch", body, headers, token=self.bulk)
        self.assertEqual(status, 400)
        self.assertIn("at most 100", answer["error"]["message"])
        parts = [entry for entry in self.fake.log() if "batch" in entry]
        self.assertEqual(len(parts), 60)
        self.assertEqual([entry["mark"] for entry in parts].count("refused"), 1)

    def test_the_refused_requests_over_https(self):
        body, headers = batch_body(["/gmail/v1/users/me/profile"] * 101)
        rows = REFUSED + [("a batch of 101", "POST", "/batch/gmail/v1", headers, body, 400, "at most 100")]
        for what, verb, target, headers, body, status, reason in rows:
            with self.subTest(what):
                got, answer = self.fake.json(verb, target, body, headers, token=self.ann)
                self.assertEqual(got, status)
                self.assertIn(reason, answer["error"]["message"])
                entry = [entry for entry in self.fake.log() if entry["path"] == urllib.parse.urlsplit(target).path
                         and "batch" not in entry][-1]
                self.assertEqual(entry["mark"], "refused")
                self.assertIn(reason, entry["schema_error"])


@unittest.skipUnless(DOCUMENTS, NO_DOCUMENTS)
class ExpiredTokens(unittest.TestCase):
    def test_an_expired_token_gets_401(self):
        seed = tempfile.mkdtemp(prefix="fake-google-seed-")
        make_seed(seed, bulk=False)
        fake = FakeGoogle(seed, ["--token-lifetime", "0"])
        try:
            token = fake.token(ANN)
            status, answer = fake.json("GET", "/gmail/v1/users/me/profile", token=token)
            self.assertEqual(status, 401, answer)
            status, _ = fake.json("GET", "/oauth2/v1/tokeninfo", token=token)
            self.assertEqual(status, 401)
        finally:
            fake.stop()
            shutil.rmtree(seed, ignore_errors=True)


@unittest.skipUnless(DOCUMENTS, NO_DOCUMENTS)
class BadInput(unittest.TestCase):
    """Refused with Google's error document; the fake keeps serving."""

    @classmethod
    def setUpClass(cls):
        cls.seed = tempfile.mkdtemp(prefix="fake-google-seed-")
        make_seed(cls.seed, bulk=False)
        cls.fake = FakeGoogle(cls.seed)
        cls.ann = cls.fake.token(ANN)

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.seed, ignore_errors=True)

    def test_bad_requests_get_googles_error_document(self):
        open_multipart = upload_body({"labelIds": ["INBOX"]}, "message/rfc822", b"From: a\r\n\r\nx")
        open_multipart = open_multipart[:open_multipart.rindex(b"--" + BOUNDARY.encode())]
        rows = [("a body that is not JSON", "POST", "/gmail/v1/users/me/labels", JSON, b'{"name": "Wo', "not JSON"),
                ("a multipart body without its closing boundary", "POST",
                 "/upload/gmail/v1/users/me/messages?uploadType=multipart", MULTIPART, open_multipart,
                 "no closing delimiter"),
                ("a multipart body without a boundary", "POST",
                 "/upload/gmail/v1/users/me/messages?uploadType=multipart", {"Content-Type": "multipart/related"},
                 RAW_FORM, "names no boundary"),
                ("a path with a bad escape", "GET", "/gmail/v1/users/me/labels/%zz", {}, b"", "bad percent escape"),
                ("a query with a bad escape", "GET", "/gmail/v1/users/me/messages?q=%", {}, b"",
                 "bad percent escape"),
                ("a batch that is not multipart", "POST", "/batch/gmail/v1", JSON, b"{}", "not multipart/mixed"),
                ("a batch part without a request line", "POST", "/batch/gmail/v1",
                 {"Content-Type": "multipart/mixed; boundary=b"},
                 b"--b\r\nContent-Type: application/http\r\n\r\n\r\n--b--\r\n", None)]
        for what, verb, target, headers, body, reason in rows:
            with self.subTest(what):
                if reason is None:  # the batch is answered, its part refused
                    status, _, data = self.fake.request(verb, target, body, headers, token=self.ann)
                    self.assertEqual(status, 200)
                    self.assertIn(b"HTTP/1.1 400 Bad Request", data)
                    continue
                status, answer = self.fake.json(verb, target, body, headers, token=self.ann)
                self.assertEqual(status, 400)
                self.assertIn(reason, answer["error"]["message"])
                self.assertEqual(answer["error"]["errors"][0]["domain"], "global")

    def test_a_truncated_upload_is_refused_and_the_fake_keeps_serving(self):
        head = ("POST /upload/gmail/v1/users/me/messages?uploadType=media HTTP/1.1\r\nHost: x\r\n"
                "Authorization: Bearer %s\r\nContent-Type: message/rfc822\r\nContent-Length: 100000\r\n\r\n"
                % self.ann).encode("ascii")
        host, port = self.fake.host().split(":")
        with socket.create_connection((host, int(port)), timeout=30) as plain:
            secure = self.fake.context.wrap_socket(plain, server_hostname=host)
            secure.sendall(head + b"From: a\r\n\r\ncut short")
            secure.close()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            entries = [entry for entry in self.fake.log() if entry["path"] == "/upload/gmail/v1/users/me/messages"]
            if entries:
                break
            time.sleep(0.1)
        self.assertEqual(entries[-1]["mark"], "refused")
        self.assertIn("ended after", entries[-1]["schema_error"])
        self.assertEqual(self.fake.json("GET", "/gmail/v1/users/me/profile", token=self.ann)[0], 200)

    def test_garbage_on_the_connection_leaves_the_fake_serving(self):
        for data in (b"\x00\x01\x02 garbage\r\n\r\n", b"GET\r\n\r\n", b"GET /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
                     b"POST /batch HTTP/1.1\r\nContent-Type: multipart/mixed; boundary=\"\r\nContent-Length: 3"
                     b"\r\n\r\n--x"):
            host, port = self.fake.host().split(":")
            with socket.create_connection((host, int(port)), timeout=30) as plain:
                with self.fake.context.wrap_socket(plain, server_hostname=host) as secure:
                    secure.sendall(data)
                    try:
                        secure.recv(65536)
                    except (OSError, ssl.SSLError):
                        pass
        self.assertIsNone(self.fake.process.poll())
        self.assertEqual(self.fake.json("GET", "/gmail/v1/users/me/profile", token=self.ann)[0], 200)
        unreadable = [entry for entry in self.fake.log() if entry["schema_error"].startswith("Bad request")]
        self.assertTrue(unreadable and all(entry["mark"] == "refused" for entry in unreadable))

    def test_a_request_line_with_blanks_gets_googles_error_document(self):
        host, port = self.fake.host().split(":")
        with socket.create_connection((host, int(port)), timeout=30) as plain:
            with self.fake.context.wrap_socket(plain, server_hostname=host) as secure:
                secure.sendall(b"GET /gmail/v1/users/me/labels/a b HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = b""
                while b"}}" not in answer:
                    chunk = secure.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer)
        self.assertEqual(json.loads(answer.split(b"\r\n\r\n", 1)[1])["error"]["code"], 400)

    def test_a_seed_file_that_is_not_a_message_is_refused_at_start(self):
        seed = tempfile.mkdtemp(prefix="fake-google-seed-")
        try:
            make_seed(seed, bulk=False)
            bad = os.path.join(seed, ANN, "INBOX", "photo.eml")
            write(bad, b"\x89PNG\r\n\x1a\n\x00\x00")
            out = os.path.join(seed, "out")
            result = subprocess.run([PYTHON, FAKE, "--seed", seed, "--out", out], capture_output=True, text=True,
                                    timeout=60)
            self.assertEqual(result.returncode, 2)
            self.assertIn(bad, result.stderr)
            self.assertFalse(os.path.exists(os.path.join(out, "ready")))
        finally:
            shutil.rmtree(seed, ignore_errors=True)


def googleapi():
    try:
        import googleapiclient.discovery  # noqa: F401
        import httplib2  # noqa: F401
        return True
    except ImportError:
        return False


@unittest.skipUnless(DOCUMENTS, NO_DOCUMENTS)
@unittest.skipUnless(googleapi(), "python3-googleapi is not installed (scripts/setup test)")
def googleapiclient_build(document, http):
    import googleapiclient.discovery
    return googleapiclient.discovery.build_from_document(document, http=http)


class GoogleApiClient(unittest.TestCase):
    """python3-googleapi's client, built from the staged Gmail document and
    pointed at the fake."""

    @classmethod
    def setUpClass(cls):
        import googleapiclient.discovery
        import httplib2
        cls.seed = tempfile.mkdtemp(prefix="fake-google-seed-")
        make_seed(cls.seed)
        cls.fake = FakeGoogle(cls.seed)
        with open(os.path.join(google_discovery.documents_folder(), "gmail.v1.json"), encoding="utf-8") as source:
            document = json.load(source)
        cls.root = "https://%s/" % cls.fake.host()
        document["rootUrl"] = cls.root
        fake = cls.fake

        class BearerHttp(httplib2.Http):
            address = ANN

            def request(self, uri, method="GET", body=None, headers=None, *args, **kwargs):
                headers = dict(headers or {})
                headers["Authorization"] = "Bearer " + fake.token(self.address)
                return super().request(uri, method, body, headers, *args, **kwargs)

        cls.http = BearerHttp(ca_certs=fake.settings["QP_CA_FILE"])
        cls.bulk_http = BearerHttp(ca_certs=fake.settings["QP_CA_FILE"])
        cls.bulk_http.address = BULK
        cls.gmail = googleapiclient.discovery.build_from_document(document, http=cls.http)
        cls.bulk_gmail = googleapiclient.discovery.build_from_document(document, http=cls.bulk_http)

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.seed, ignore_errors=True)

    def test_labels_messages_and_a_raw_message_equal_to_its_seed(self):
        labels = self.gmail.users().labels().list(userId="me").execute()
        self.assertIn("Work/Projects", [label["name"] for label in labels["labels"]])
        listed = self.gmail.users().messages().list(userId="me", labelIds=["INBOX"]).execute()
        self.assertEqual(len(listed["messages"]), 2)
        newest = self.gmail.users().messages().get(userId="me", id=listed["messages"][0]["id"],
                                                   format="raw").execute()
        seed = os.path.join(self.seed, ANN, "INBOX", "1.eml")
        with open(seed, "rb") as source:
            self.assertEqual(base64.urlsafe_b64decode(newest["raw"]), source.read())
        self.assertTrue(all(entry["mark"] == "" for entry in self.fake.log() if entry["role"] == "apis"))

    def test_a_batch_of_fifty_gets(self):
        from googleapiclient.http import BatchHttpRequest
        listed = self.bulk_gmail.users().messages().list(userId="me", maxResults=50).execute()
        answers = {}

        def collect(request_id, response, exception):
            answers[request_id] = exception or response

        batch = BatchHttpRequest(callback=collect, batch_uri=self.root + "batch/gmail/v1")
        for entry in listed["messages"]:
            batch.add(self.bulk_gmail.users().messages().get(userId="me", id=entry["id"], format="minimal"))
        batch.execute(http=self.bulk_http)
        self.assertEqual(len(answers), 50)
        self.assertEqual(sorted(answer["id"] for answer in answers.values()),
                         sorted(entry["id"] for entry in listed["messages"]))

    def test_a_calendar_series_imported_listed_over_pages_and_its_instances_updated(self):
        with open(os.path.join(google_discovery.documents_folder(), "calendar.v3.json"), encoding="utf-8") as source:
            document = json.load(source)
        document["rootUrl"] = self.root
        calendar = googleapiclient_build(document, self.http)
        made = calendar.calendars().insert(body={"summary": 'Q "Team"'}).execute()
        self.assertEqual(made["summary"], 'Q "Team"')
        series = {"summary": "Daily", "iCalUID": "daily-1@example.org",
                  "start": {"dateTime": "2024-01-01T10:00:00+01:00", "timeZone": "Europe/Berlin"},
                  "end": {"dateTime": "2024-01-01T11:00:00+01:00", "timeZone": "Europe/Berlin"},
                  "recurrence": ["RRULE:FREQ=DAILY;COUNT=300"]}
        stored = calendar.events().import_(calendarId=made["id"], body=series).execute()
        again = calendar.events().import_(calendarId=made["id"], body=series).execute()
        self.assertEqual(again["id"], stored["id"], "an import of a known iCalUID updates that event")
        instances = []
        request = calendar.events().instances(calendarId=made["id"], eventId=stored["id"])
        pages = 0
        while request is not None:
            page = request.execute()
            pages += 1
            instances += page["items"]
            request = calendar.events().instances_next(request, page)
        self.assertEqual((pages, len(instances)), (2, 300))
        summer = next(item for item in instances if item["id"] == stored["id"] + "_20240917T080000Z")
        self.assertEqual(summer["start"]["dateTime"], "2024-09-17T10:00:00+02:00")
        cancelled = dict(summer, status="cancelled")
        calendar.events().update(calendarId=made["id"], eventId=summer["id"], body=cancelled,
                                 sendUpdates="none").execute()
        found = calendar.events().list(calendarId=made["id"], iCalUID="daily-1@example.org").execute()["items"]
        self.assertEqual([(item["id"], item.get("status")) for item in found], [(stored["id"], "confirmed")],
                         "a cancelled instance is listed only with showDeleted")
        dumped = [entry for entry in self.fake.dump()[ANN]["calendars"] if entry["summary"] == 'Q "Team"']
        self.assertEqual([(event["id"], event["status"]) for event in dumped[0]["events"]],
                         [(stored["id"], "confirmed"), (summer["id"], "cancelled")])
        self.assertTrue(all(entry["mark"] == "" for entry in self.fake.log() if entry["role"] == "apis"))

    def test_partial_responses_of_the_list_methods(self):
        clients = {}
        for name in ("tasks.v1", "people.v1"):
            with open(os.path.join(google_discovery.documents_folder(), name + ".json"), encoding="utf-8") as source:
                document = json.load(source)
            document["rootUrl"] = self.root
            clients[name] = googleapiclient_build(document, self.bulk_http)
        tasks, people = clients["tasks.v1"], clients["people.v1"]
        list_id = tasks.tasklists().list().execute()["items"][0]["id"]
        for number in range(3):
            tasks.tasks().insert(tasklist=list_id, body={"title": "Part %d" % number, "notes": "n"}).execute()
        for number in range(2):
            people.people().createContact(body={"names": [{"givenName": "Person %d" % number}]}).execute()
        whole = tasks.tasks().list(tasklist=list_id, maxResults=2).execute()
        lists = tasks.tasklists().list().execute()
        connections = people.people().connections().list(resourceName="people/me", pageSize=1,
                                                         personFields="names").execute()
        cases = [
            (tasks.tasks().list(tasklist=list_id, maxResults=2, fields="items(id),nextPageToken"),
             "google:tasks.v1:Tasks",
             {"items": [{"id": task["id"]} for task in whole["items"]], "nextPageToken": whole["nextPageToken"]}),
            (tasks.tasks().list(tasklist=list_id, maxResults=2, fields="items/title,kind,items/due"),
             "google:tasks.v1:Tasks", {"kind": whole["kind"], "items": [{"title": t["title"]} for t in whole["items"]]}),
            (tasks.tasks().list(tasklist=list_id, maxResults=2, fields="*"), "google:tasks.v1:Tasks", whole),
            (tasks.tasklists().list(fields="items(id,title)"), "google:tasks.v1:TaskLists",
             {"items": [{"id": entry["id"], "title": entry["title"]} for entry in lists["items"]]}),
            (people.people().connections().list(resourceName="people/me", pageSize=1, personFields="names",
                                                fields="totalItems"),
             "google:people.v1:ListConnectionsResponse", {"totalItems": connections["totalItems"]}),
        ]
        self.assertEqual(connections["totalItems"], 2)
        for request, type_text, expected in cases:
            with self.subTest(request.uri):
                answer = request.execute()
                self.assertEqual(answer, expected)
                self.assertEqual(schema_problems(type_text, answer), [])
        sent = [urllib.parse.parse_qs(entry["query"]) for entry in self.fake.log()
                if entry.get("operation") == "tasks.tasks.list"]
        self.assertEqual(sent[-3]["fields"], ["items(id),nextPageToken"])
        for selection in ("items(id", "items(size)", "items/id,", "pages"):
            with self.subTest(selection), self.assertRaises(Exception) as refused:
                tasks.tasks().list(tasklist=list_id, fields=selection).execute()
            self.assertEqual(refused.exception.resp.status, 400)
            self.assertIn(b"Invalid field selection", refused.exception.content)

    def test_tasks_inserted_first_listed_over_pages_and_deleted(self):
        with open(os.path.join(google_discovery.documents_folder(), "tasks.v1.json"), encoding="utf-8") as source:
            document = json.load(source)
        document["rootUrl"] = self.root
        tasks = googleapiclient_build(document, self.http)
        lists = tasks.tasklists().list().execute()["items"]
        self.assertEqual([entry["title"] for entry in lists], ["My Tasks"])
        for number in range(25):
            tasks.tasks().insert(tasklist="@default", body={"title": "Task %d" % number}).execute()
        done = tasks.tasks().insert(tasklist="@default", body={
            "title": "Done", "status": "completed", "completed": "2024-03-05T12:00:00+01:00",
            "due": "2024-03-04T12:00:00+01:00", "notes": "a\r\nb"}).execute()
        self.assertEqual((done["completed"], done["due"]), ("2024-03-05T11:00:00.000Z", "2024-03-04T00:00:00.000Z"))
        titles = []
        request = tasks.tasks().list(tasklist=lists[0]["id"])
        pages = 0
        while request is not None:
            page = request.execute()
            pages += 1
            titles += [task["title"] for task in page["items"]]
            request = tasks.tasks().list_next(request, page)
        self.assertEqual(pages, 2, "20 tasks a page unless asked for more")
        self.assertEqual(titles[:2], ["Done", "Task 24"], "an insert without 'previous' comes first")
        with self.assertRaises(Exception) as refused:
            tasks.tasks().insert(tasklist="@default", body={"title": "Bad", "status": "finished"}).execute()
        self.assertEqual(refused.exception.resp.status, 400)
        tasks.tasks().delete(tasklist="@default", task=done["id"]).execute()
        left = tasks.tasks().list(tasklist="@default", maxResults=100).execute()["items"]
        self.assertEqual(len(left), 25)
        self.assertTrue(all(entry["mark"] == "" for entry in self.fake.log() if entry["role"] == "apis"))



if __name__ == "__main__":
    if not DOCUMENTS:
        print("skipped: " + NO_DOCUMENTS)
        sys.exit(77)
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
