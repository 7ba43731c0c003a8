"""The fake Google service of the Google connector's tests (Debian's Python,
standard library only): one HTTPS listener per host role, OAuth 2.0 sign-in
(fake_google.py's token endpoint), and Google's REST interfaces, every
request checked against Google's discovery documents (google_discovery.py)
and answered from per-account models (gmail_store.py) or the seed's script.

    fake_google.py --seed DIR --out FOLDER [--token-lifetime SECONDS]
    fake_google.py --dump FOLDER
    fake_google.py --add FOLDER ADDRESS LABEL FILE
    fake_google.py --check METHOD PATH [BODYFILE]

--seed: DIR holds one sub-folder per account (gmail_store.py; its
calendars and the customer's resource calendars: google_calendar.py) and an
optional script.json. The fake makes its CA in FOLDER (make_test_ca.py)
and writes there settings.conf (QP_CA_FILE, every host setting as
127.0.0.1:<port>, the client id and secret it accepts), accounts.json
({address: refresh key}), requests.jsonl (one JSON line per request,
written before it is answered) and, last, ready (its process id); it serves
until SIGTERM. A refresh key's access tokens name their account, so the
path's "me" (or the address) reads that account: one fake serves both
sides of a Google-to-Google job. Tokens live --token-lifetime seconds
(3599; 0 makes each one expired at once).

A log line: {"method", "path", "query", "headers", "body", "role" (the
listener's host role), "operation" (the discovery method id), "mark"
("refused", "undescribed", "unserved" or ""), "schema_error" (the
refusal's reasons), "batch" (the index inside a batch, for its parts)}.

script.json: {METHOD ID: [ANSWER, ...]}, each method's answers taken in
turn before the model answers (the undescribed routes by their names in
UNDESCRIBED, such as "oauth2.token" and "oauth2.v1.tokeninfo"); an ANSWER
as fake_https.py's: "status",
"json" (or "reason": Google's error document with that reason), "body",
"headers", "delay" (seconds), "drop" (close unanswered), "drop_after"
(close after that many bytes of the answer's body), "raw"; {} is the
model's answer. Inside a batch only status and body count.

--dump prints the running fake's store as JSON: {address: {"labels":
[Label], "messages": [{"id", "labelIds", "threadId", "sha256"}], "drive":
{"files", "permissions"}}, "contacts": [Person], "contactGroups": [{"name",
"groupType", "memberResourceNames"}], "calendars": [{"id", "summary",
"primary", "events"}], "filters": [Filter], "taskLists": [{"id", "title",
"tasks"}]} (the account's Drive: google_drive.py; its contacts:
google_people.py; its calendars: google_calendar_writes.py; its Gmail
filters, seeded from SEED/<address>/filters.json: gmail_filters.py; its
task lists: google_tasks.py).
The list methods of PARTIAL_RESPONSES take the standard "fields"
parameter: the answer holds the members it selects (google_fields.py).
--add FOLDER ADDRESS LABEL FILE: a message arrives in a running fake's
account (LABEL "-" for none); prints {"id", "historyId"}.
--check runs the request checker alone: exit 0, or 1 and the reasons.
"""
import argparse
import base64
import http
import json
import os
import re
import socket
import socketserver
import subprocess
import sys
import threading
import time
import urllib.parse

import fake_google
import gmail_filters
import gmail_store
import google_calendar
import google_calendar_writes
import google_discovery
import google_drive
import google_fields
import google_people
import google_tasks
import google_vault
import recording_server

HERE = os.path.dirname(os.path.abspath(__file__))

# Host roles: the listener's name in the log and the setting naming its host.
ROLES = [("accounts", "GoogleAccountsHost"), ("gmail", "GoogleGmailHost"), ("drive", "GoogleDriveHost"),
         ("apis", "GoogleApisHost"), ("people", "GooglePeopleHost"), ("tasks", "GoogleTasksHost"),
         ("vault", "GoogleVaultHost"), ("storage", "GoogleStorageHost"), ("admin", "GoogleAdminHost"),
         ("groups", "GoogleGroupsHost"), ("driveweb", "GoogleDriveWebHost")]

# Routes that no staged discovery document describes: the OAuth 2.0
# sign-in, and token information and user information at the v1 paths
# (oauth2.v2 has them at v2 only; their answers keep to its Tokeninfo and
# Userinfo schemas). The OAuth 1.0 check signs the userinfo request. Token
# information is also asked by POST with the token as the form field
# "access_token" of the body (so that it never stands in a URL); that
# token is the one looked at, whatever the Authorization header holds.
UNDESCRIBED = {
    ("GET", "/o/oauth2/auth"): "oauth2.authorize",
    ("POST", "/o/oauth2/token"): "oauth2.token",
    ("GET", "/signin/redirect"): "signin.redirect",
    ("GET", "/oauth2/v1/tokeninfo"): "oauth2.v1.tokeninfo",
    ("POST", "/oauth2/v1/tokeninfo"): "oauth2.v1.tokeninfo",
    ("GET", "/oauth2/v1/userinfo"): "oauth2.v1.userinfo",
}

# Page-size maxima that the documents give in their parameter descriptions
# (their defaults are the parameters' "default" members).
PAGE_MAXIMA = {"gmail.users.messages.list": 500, "gmail.users.threads.list": 500,
               "gmail.users.history.list": 500, "tasks.tasks.list": 100, "tasks.tasklists.list": 100,
               "people.people.connections.list": 1000, "people.contactGroups.list": 1000}
BATCH_LIMIT = 100
PARTIAL_RESPONSES = ("tasks.tasks.list", "tasks.tasklists.list", "people.people.connections.list",
                     "people.contactGroups.list")
GRANTED_SCOPE = " ".join(["https://mail.google.com/", "https://www.googleapis.com/auth/calendar",
                          "https://www.googleapis.com/auth/contacts", "https://www.googleapis.com/auth/tasks",
                          "https://www.googleapis.com/auth/drive", "https://www.googleapis.com/auth/userinfo.email",
                          "https://www.googleapis.com/auth/userinfo.profile"])
STATUS_NAMES = {400: "INVALID_ARGUMENT", 401: "UNAUTHENTICATED", 403: "PERMISSION_DENIED", 404: "NOT_FOUND",
                409: "ALREADY_EXISTS", 429: "RESOURCE_EXHAUSTED", 500: "INTERNAL", 501: "UNIMPLEMENTED",
                503: "UNAVAILABLE"}
REASONS = {400: "badRequest", 401: "authError", 403: "forbidden", 404: "notFound", 409: "duplicate",
           429: "rateLimitExceeded", 500: "backendError", 501: "notImplemented", 503: "backendError"}


def error_document(status, message, reason=None):
    reason = reason or REASONS.get(status, "badRequest")
    return {"error": {"code": status, "message": message,
                      "errors": [{"message": message, "domain": "global", "reason": reason}],
                      "status": STATUS_NAMES.get(status, "UNKNOWN")}}


class Answer:
    def __init__(self, status=200, value=None, data=None, content_type=None, mark="", problems=(),
                 operation="", script=None, headers=None):
        self.status = status
        self.value = value
        self.data = data
        self.content_type = content_type
        self.mark = mark
        self.problems = list(problems)
        self.operation = operation
        self.script = script or {}
        self.headers = headers or {}

    def body(self):
        if self.data is not None:
            return self.data
        return json.dumps(self.value).encode("utf-8") if self.value is not None else b""

    def type(self):
        if self.content_type:
            return self.content_type
        return "application/json; charset=UTF-8" if self.value is not None else "text/plain"


def google_error(status, message, reason=None, **extra):
    return Answer(status, error_document(status, message, reason), **extra)


class State(fake_google.State):
    """fake_google's tokens and codes, with the token times, the accounts,
    the checker, the script and the request log."""

    def __init__(self, config, checker, store, script, lifetime, log_path):
        super().__init__(config, None)
        self.checker = checker
        self.store = store
        self.script_answers = script
        self.script_next = {}
        self.lifetime = lifetime
        self.token_times = {}
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def issue(self, account, scope, refresh):
        answer = super().issue(account, scope or GRANTED_SCOPE, refresh)
        answer["expires_in"] = self.lifetime
        with self.lock:
            self.token_times[answer["access_token"]] = (time.monotonic(), answer["scope"])
        return answer

    def token_account(self, headers):
        """(account address, scope, seconds left) of the request's bearer
        token; None when it has none this fake issued or it expired."""
        header = headers.get("authorization", "")
        if not header.startswith("Bearer "):
            return None
        token = header[len("Bearer "):]
        with self.lock:
            account = self.access_tokens.get(token)
            issued = self.token_times.get(token)
        if account is None or issued is None:
            return None
        left = self.lifetime - (time.monotonic() - issued[0])
        if left <= 0:
            return None
        return account, issued[1], int(left)

    def next_script(self, operation):
        answers = self.script_answers.get(operation)
        if not answers:
            return None
        with self.lock:
            taken = self.script_next.get(operation, 0)
            self.script_next[operation] = taken + 1
        return answers[taken] if taken < len(answers) else None

    def log(self, entry):
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")


class Service:
    """Answers one request (and the parts of a batch) without touching the
    connection: the handler writes the Answer."""

    def __init__(self, state):
        self.state = state
        self.models = {
            "gmail.users.getProfile": self.profile,
            "gmail.users.labels.list": self.labels_list,
            "gmail.users.labels.get": self.labels_get,
            "gmail.users.messages.list": self.messages_list,
            "gmail.users.messages.get": self.messages_get,
            "gmail.users.messages.delete": self.messages_delete,
            "gmail.users.labels.delete": self.labels_delete,
            "gmail.users.history.list": self.history_list,
            "gmail.users.labels.create": self.labels_create,
            "gmail.users.messages.insert": self.messages_insert,
            "groupsmigration.archive.insert": self.archive_insert,
            "oauth2.userinfo.get": self.userinfo,
            "oauth2.userinfo.v2.me.get": self.userinfo,
            "drive.files.list": self.drive_files_list,
            "drive.files.create": self.drive_files_create,
            "drive.permissions.create": self.drive_permissions_create,
            "calendar.calendarList.list": self.calendar_route(google_calendar.calendar_list),
            "calendar.acl.list": self.calendar_route(google_calendar.acl_list),
            "calendar.events.list": self.calendar_route(google_calendar.events_list),
            "calendar.events.instances": self.calendar_route(google_calendar.events_instances),
            "calendar.events.delete": self.calendar_route(google_calendar.events_delete),
            "drive.files.get": self.drive_files_get,
            "drive.about.get": self.drive_about_get,
            "drive.children.list": self.drive_children_list,
            "drive.files.export": self.drive_files_export,
            "drive.permissions.list": self.drive_permissions_list,
            "directory.resources.calendars.list": self.calendar_route(google_calendar.resources_list),
        }
        for operation, route in google_people.ROUTES.items():
            self.models[operation] = self.people_route(route)
        for operation, route in google_calendar_writes.ROUTES.items():
            self.models[operation] = self.calendar_route(route)
        for operation, route in gmail_filters.ROUTES.items():
            self.models[operation] = self.filters_route(route)
        for operation, route in google_tasks.ROUTES.items():
            self.models[operation] = self.tasks_route(route)
        for operation, route in google_vault.ROUTES.items():
            self.models[operation] = self.vault_route(route)

    def answer(self, verb, path, query_text, headers, body, problem=None, in_batch=False, role="", signed_owner=None):
        state = self.state
        # A request signed with OAuth 1.0 (google_vault.py) acts for the
        # account its xoauth_requestor_id names; a batch's parts for the
        # batch's account.
        if headers.get("authorization", "").startswith("OAuth ") and signed_owner is None:
            account, query_text, refusal, fault = state.oauth1.check(verb, headers.get("host", ""), path,
                                                                     query_text, headers)
            if refusal and not fault:
                return google_error(401, refusal, operation="oauth1")
            if refusal:
                return google_error(401, refusal, mark="refused", problems=[refusal], operation="oauth1")
            signed_owner = (account, GRANTED_SCOPE, state.lifetime)
        elif signed_owner is not None:
            query_text = "&".join(piece for piece in query_text.split("&")
                                  if piece and not piece.startswith("xoauth_requestor_id="))
        undescribed = UNDESCRIBED.get((verb, path))
        if undescribed:
            answer = self.undescribed(undescribed, query_text, headers, body if verb == "POST" else None,
                                      signed_owner)
            scripted = state.next_script(undescribed) if answer.mark == "undescribed" else None
            if scripted:
                answer = self.scripted(scripted, undescribed, lambda: answer)
                answer.mark = "undescribed"
            return answer
        if verb == "POST" and state.checker.is_batch_path(path):
            if in_batch:
                return google_error(400, "a batch cannot hold a batch", mark="refused",
                                    problems=["a batch inside a batch"], operation="batch")
            return self.batch(headers, body, problem, role, signed_owner)
        verdict = state.checker.check(verb, path, query_text, headers, body)
        if problem:
            verdict.refuse(problem)
        if verdict.problems:
            return google_error(verdict.status, "; ".join(verdict.problems), mark="refused",
                                problems=verdict.problems, operation=verdict.method_id)
        operation = verdict.method_id
        owner = signed_owner or state.token_account(headers)
        if owner is None:
            return google_error(401, "Request had invalid authentication credentials. Expected OAuth 2 access "
                                     "token, login cookie or other valid authentication credential.",
                                operation=operation)
        user_id = verdict.path_values.get("userId")
        if user_id is not None and user_id != "me" and user_id.lower() != owner[0].lower():
            return google_error(403, "Delegation denied for " + owner[0], operation=operation)
        scripted = state.next_script(operation)
        if scripted:
            return self.scripted(scripted, operation, lambda: self.model(verdict, owner))
        return self.model(verdict, owner)

    def scripted(self, scripted, operation, model):
        if not any(key in scripted for key in ("status", "json", "body", "reason", "raw")):
            answer = model()
            answer.script = scripted
            return answer
        status = int(scripted.get("status", 200))
        if "json" in scripted:
            answer = Answer(status, scripted["json"])
        elif "body" in scripted:
            answer = Answer(status, data=scripted["body"].encode("utf-8"))
        else:
            answer = google_error(status, scripted.get("message", "scripted answer"), scripted.get("reason"))
        answer.operation = operation
        answer.script = scripted
        answer.headers = scripted.get("headers", {})
        return answer

    def model(self, verdict, owner):
        handler = self.models.get(verdict.method_id)
        if handler is None:
            return google_error(501, "%s is not served by this fake yet" % verdict.method_id, mark="unserved",
                                operation=verdict.method_id)
        account = self.state.store.account(owner[0])
        if account is None:
            return google_error(400, "Mail service not enabled", "failedPrecondition", operation=verdict.method_id)
        selection = None
        if verdict.method_id in PARTIAL_RESPONSES and verdict.query.get("fields"):
            text = verdict.query["fields"][0]
            try:
                selection = google_fields.parse(text)
                unknown = google_fields.unknown_member(verdict.method.document.schemas, verdict.method.response,
                                                       selection)
            except google_fields.SelectionError:
                unknown = text
            if unknown:
                return google_error(400, "Invalid field selection " + unknown, "invalidParameter",
                                    operation=verdict.method_id)
        with self.state.store.lock:
            answer = handler(verdict, account, owner)
        answer.operation = verdict.method_id
        if selection is not None and answer.status == 200 and isinstance(answer.value, dict):
            answer.value = google_fields.select(answer.value, selection)
        return answer

    # ---- undescribed routes ----

    def undescribed(self, operation, query_text, headers, body=None, signed_owner=None):
        query = google_discovery.parse_query(query_text)
        if any(name in query for name in google_discovery.TOKEN_PARAMETERS):
            return google_error(401, "an access token in the URL: send it in the Authorization header",
                                mark="refused", problems=["access token in the URL"], operation=operation)
        answer = Answer(mark="undescribed", operation=operation)
        if body is not None:
            content_type = headers.get("content-type", "").split(";")[0].strip().lower()
            form = recording_server.form_fields(body)
            if content_type != "application/x-www-form-urlencoded" or not form.get("access_token"):
                return google_error(400, "a form body with access_token is expected", mark="refused",
                                    problems=["no access_token form field in the body"], operation=operation)
            headers = {"authorization": "Bearer " + form["access_token"]}
        if operation in ("oauth2.v1.tokeninfo", "oauth2.v1.userinfo"):
            owner = signed_owner or self.state.token_account(headers)
            if owner is None:
                answer = google_error(401, "Invalid Credentials", operation=operation)
                answer.mark = "undescribed"
                return answer
            account = self.state.store.account(owner[0])
            user_id = str(100000000000000000000 + sum(ord(c) for c in owner[0]))
            if operation == "oauth2.v1.tokeninfo":
                answer.value = {"issued_to": self.state.config["client_id"],
                                "audience": self.state.config["client_id"], "user_id": user_id,
                                "scope": owner[1], "expires_in": owner[2], "email": owner[0],
                                "verified_email": True}
            elif account is None:
                answer = google_error(404, "no such user", operation=operation)
                answer.mark = "undescribed"
            else:
                answer.value = account.userinfo(user_id)
        return answer

    # ---- batches ----

    def batch(self, headers, body, problem, role, signed_owner=None):
        verdict = google_discovery.Verdict()
        if problem:
            verdict.refuse(problem)
        parts = None if problem else google_discovery.parse_multipart(headers.get("content-type", ""), body,
                                                                      "multipart/mixed", verdict)
        if parts is not None and len(parts) > BATCH_LIMIT:
            verdict.refuse("a batch holds at most %d requests, this one %d" % (BATCH_LIMIT, len(parts)))
        if parts is not None and not parts:
            verdict.refuse("the batch holds no request")
        if verdict.problems:
            return google_error(400, "; ".join(verdict.problems), mark="refused", problems=verdict.problems,
                                operation="batch")
        boundary = "batch_" + os.urandom(12).hex()
        out = []
        for index, (part_headers, payload) in enumerate(parts):
            inner = self.batch_part(index, part_headers, payload, headers, role, signed_owner)
            content_id = part_headers.get("content-id", "")
            if content_id.startswith("<") and content_id.endswith(">"):
                content_id = "<response-%s>" % content_id[1:-1]
            elif content_id:
                content_id = "response-" + content_id
            data = inner.body()
            out.append(("--%s\r\nContent-Type: application/http\r\n%s\r\n"
                        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                        % (boundary, "Content-ID: %s\r\n" % content_id if content_id else "", inner.status,
                           status_text(inner.status), inner.type(), len(data))).encode("utf-8") + data + b"\r\n")
        data = b"".join(out) + ("--%s--\r\n" % boundary).encode("ascii")
        return Answer(200, data=data, content_type="multipart/mixed; boundary=" + boundary, operation="batch")

    def batch_part(self, index, part_headers, payload, outer_headers, role, signed_owner=None):
        """The answer to one part of a batch, logged as a request of its own."""
        entry = {"method": "", "path": "", "query": "", "headers": {}, "body": "", "role": role, "batch": index}
        if part_headers.get("content-type", "").split(";")[0].strip().lower() != "application/http":
            answer = google_error(400, "a batch part is application/http", mark="refused",
                                  problems=["a batch part is not application/http"])
        else:
            split = re.search(rb"\r?\n\r?\n", payload)
            head, inner_body = (payload[:split.start()], payload[split.end():]) if split else (payload, b"")
            lines = head.decode("latin-1").replace("\r\n", "\n").split("\n")
            request_line = lines[0].split(" ")
            if len(request_line) < 2:
                answer = google_error(400, "a batch part holds no request line", mark="refused",
                                      problems=["no request line in a batch part"])
            else:
                verb = request_line[0].upper()
                target = urllib.parse.urlsplit(request_line[1])
                inner_headers = {name: value for name, value in outer_headers.items()
                                 if name in ("authorization",)}
                inner_headers.update(google_discovery.header_block("\n".join(lines[1:])))
                entry.update({"method": verb, "path": target.path, "query": target.query,
                              "headers": inner_headers, "body": inner_body.decode("utf-8", "replace")})
                answer = self.answer(verb, target.path, target.query, inner_headers, inner_body, in_batch=True,
                                     signed_owner=signed_owner)
        entry.update(self.log_fields(answer))
        self.state.log(entry)
        return answer

    @staticmethod
    def log_fields(answer):
        return {"operation": answer.operation, "mark": answer.mark, "schema_error": "; ".join(answer.problems)}

    # ---- models ----

    def page_size(self, verdict, name):
        parameter = verdict.method.parameters.get(name, {})
        size = int(parameter.get("default", "100"))
        given = verdict.query.get(name)
        if given and int(given[0]) > 0:
            size = int(given[0])
        return min(size, PAGE_MAXIMA.get(verdict.method_id, size))

    def profile(self, verdict, account, owner):
        return Answer(200, account.profile())

    def labels_list(self, verdict, account, owner):
        return Answer(200, account.label_list())

    def labels_get(self, verdict, account, owner):
        label_id = verdict.path_values["id"]
        if label_id not in account.labels:
            return google_error(404, "Requested entity was not found.")
        return Answer(200, account.label_resource(label_id))

    def messages_list(self, verdict, account, owner):
        label_ids = verdict.query.get("labelIds", [])
        query = (verdict.query.get("q") or [""])[0]
        include = (verdict.query.get("includeSpamTrash") or ["false"])[0].lower() == "true"
        found, problem = gmail_store.search(account, label_ids, query, include)
        if found is None:
            return google_error(400, problem, "invalidArgument")
        key = gmail_store.listing_key(account.address, sorted(label_ids), query, include)
        offset = 0
        token = (verdict.query.get("pageToken") or [""])[0]
        if token:
            offset = gmail_store.token_offset(key, token)
            if offset is None:
                return google_error(400, "Invalid pageToken", "invalidArgument")
        size = self.page_size(verdict, "maxResults")
        page = found[offset:offset + size]
        answer = {"resultSizeEstimate": len(found)}
        if page:
            answer["messages"] = [{"id": message.id, "threadId": message.thread_id} for message in page]
        if offset + size < len(found):
            answer["nextPageToken"] = gmail_store.page_token(key, offset + size)
        return Answer(200, answer)

    def messages_get(self, verdict, account, owner):
        message = account.by_id.get(verdict.path_values["id"])
        if message is None:
            return google_error(404, "Requested entity was not found.")
        form = (verdict.query.get("format") or ["full"])[0]
        if form not in ("raw", "metadata", "minimal"):
            return google_error(501, "format %s is not served by this fake yet" % form, mark="unserved")
        return Answer(200, message.resource(form, verdict.query.get("metadataHeaders", [])))

    def messages_delete(self, verdict, account, owner):
        if not account.delete_message(verdict.path_values["id"]):
            return google_error(404, "Requested entity was not found.")
        return Answer(204, data=b"")

    def labels_delete(self, verdict, account, owner):
        label_id = verdict.path_values["id"]
        if label_id in account.labels and account.labels[label_id]["type"] != "user":
            return google_error(400, "Invalid delete request", "invalidArgument")
        if not account.delete_label(label_id):
            return google_error(404, "Requested entity was not found.")
        return Answer(204, data=b"")

    def history_list(self, verdict, account, owner):
        label_id = (verdict.query.get("labelId") or [""])[0]
        try:
            start = int((verdict.query.get("startHistoryId") or ["0"])[0])
        except ValueError:
            return google_error(400, "Invalid startHistoryId", "invalidArgument")
        found = account.history_since(label_id, start)
        if found is None:
            return google_error(404, "Requested entity was not found.")
        key = gmail_store.listing_key(account.address, "history", label_id, start)
        offset = 0
        token = (verdict.query.get("pageToken") or [""])[0]
        if token:
            offset = gmail_store.token_offset(key, token)
            if offset is None:
                return google_error(400, "Invalid pageToken", "invalidArgument")
        size = self.page_size(verdict, "maxResults")
        page = found[offset:offset + size]
        answer = {"historyId": str(account.history_id)}
        if page:
            answer["history"] = [{"id": str(m.history_id),
                                  "messages": [{"id": m.id, "threadId": m.thread_id}],
                                  "messagesAdded": [{"message": {"id": m.id, "threadId": m.thread_id,
                                                                 "labelIds": list(m.labels)}}]}
                                 for m in page]
        if offset + size < len(found):
            answer["nextPageToken"] = gmail_store.page_token(key, offset + size)
        return Answer(200, answer)

    def labels_create(self, verdict, account, owner):
        name = (verdict.body or {}).get("name", "")
        if not name.strip():
            return google_error(400, "Invalid label name", "invalidArgument")
        label = account.create_label(name)
        if label is None:
            return google_error(409, "Label name exists or conflicts", "duplicate")
        return Answer(200, dict(label))

    def messages_insert(self, verdict, account, owner):
        """The message of the media part, or of the metadata's "raw" member
        (base64url) when the media part is empty."""
        metadata = verdict.body or {}
        data = verdict.media[1] if verdict.media else b""
        if not data and metadata.get("raw"):
            try:
                data = base64.urlsafe_b64decode(metadata["raw"].encode("ascii"))
            except (ValueError, UnicodeEncodeError):
                return google_error(400, "Invalid value for ByteString: raw", "invalidArgument")
        if not gmail_store.looks_like_message(data):
            return google_error(400, "Recipient address required", "invalidArgument")
        message, problem = account.insert_message(data, metadata.get("labelIds", []), metadata.get("threadId"))
        if message is None:
            return google_error(400, problem, "invalidArgument")
        return Answer(200, {"id": message.id, "threadId": message.thread_id, "labelIds": list(message.labels)})

    def archive_insert(self, verdict, account, owner):
        data = verdict.media[1] if verdict.media else b""
        if not gmail_store.looks_like_message(data):
            return google_error(400, "Unable to parse the message", "invalidArgument")
        account.archive_in_group(verdict.path_values.get("groupId", ""), data)
        return Answer(200, {"kind": "groupsmigration#groups", "responseCode": "SUCCESS"})

    def filters_route(self, route):
        return lambda verdict, account, owner: self.drive_answer(route(account.filters, verdict))

    def userinfo(self, verdict, account, owner):
        return Answer(200, account.userinfo(str(100000000000000000000 + sum(ord(c) for c in owner[0]))))

    # ---- Calendar and the Admin SDK's resource calendars (google_calendar.py) ----

    def calendar_route(self, route):
        return lambda verdict, account, owner: self.drive_answer(route(self.state.calendars, verdict, account))

    def drive_files_get(self, verdict, account, owner):
        """A Drive file (v2: its resource; v3: its bytes with alt=media), or
        an event attachment's bytes (alt=media) or its metadata."""
        file_id = verdict.path_values["fileId"]
        if verdict.method.document.name == "drive.v2":
            return self.drive_answer(google_drive.file_v2(account.drive, file_id))
        if file_id in account.drive.by_id:
            if (verdict.query.get("alt") or [""])[0] != "media":
                return Answer(200, account.drive.by_id[file_id].listed())
            return self.drive_data(google_drive.file_media(account.drive, file_id))
        data = google_calendar.attachment_data(self.state.calendars, file_id)
        if data is None:
            return google_error(404, "File not found: %s." % file_id, "notFound")
        if (verdict.query.get("alt") or [""])[0] == "media":
            return Answer(200, data=data, content_type="application/octet-stream")
        return Answer(200, {"kind": "drive#file", "id": file_id, "name": file_id,
                            "mimeType": "application/octet-stream"})

    # ---- People (google_people.py) ----

    def people_route(self, route):
        return lambda verdict, account, owner: self.drive_answer(route(account.people, verdict))

    def tasks_route(self, route):
        return lambda verdict, account, owner: self.drive_answer(route(account.tasks, verdict))

    def vault_route(self, route):
        def answer(verdict, account, owner):
            with self.state.vault.lock:
                status, value = route(self.state.vault, verdict)
            if isinstance(value, bytes):
                return Answer(status, data=value, content_type="application/octet-stream")
            return self.drive_answer((status, value))
        return answer

    # ---- Drive (google_drive.py) ----

    @staticmethod
    def drive_answer(result):
        status, value = result
        if status == 200:
            return Answer(200, value)
        if status == 204:
            return Answer(204, data=b"")
        return google_error(status, value[0], value[1])

    def drive_data(self, result):
        status, value = result
        if status == 200:
            return Answer(200, data=value, content_type="application/octet-stream")
        return google_error(status, value[0], value[1])

    def drive_about_get(self, verdict, account, owner):
        return self.drive_answer(google_drive.about_get(account.drive))

    def drive_children_list(self, verdict, account, owner):
        return self.drive_answer(google_drive.children_list(account.drive, verdict.path_values["folderId"],
                                                            verdict.query))

    def drive_files_export(self, verdict, account, owner):
        return self.drive_data(google_drive.file_export(account.drive, verdict.path_values["fileId"], verdict.query))

    def drive_permissions_list(self, verdict, account, owner):
        return self.drive_answer(google_drive.permissions_list(account.drive, verdict.path_values["fileId"]))

    def drive_files_list(self, verdict, account, owner):
        return self.drive_answer(google_drive.files_list(account.drive, verdict.query))

    def drive_files_create(self, verdict, account, owner):
        media = verdict.media if verdict.kind == "upload" else None
        return self.drive_answer(google_drive.files_create(account.drive, verdict.body or {}, media))

    def drive_permissions_create(self, verdict, account, owner):
        return self.drive_answer(google_drive.permissions_create(account.drive, verdict.path_values["fileId"],
                                                                 verdict.query, verdict.body or {}))


def status_text(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


class Handler(fake_google.Handler):
    """One listener's requests: the sign-in routes as fake_google answers
    them, every other one through the Service."""

    def read_request_body(self):
        """The body's bytes and a problem text for a body cut short."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                line = self.rfile.readline(100)
                try:
                    size = int(line.split(b";")[0].strip() or b"x", 16)
                except ValueError:
                    return data, "a chunked body with a bad chunk size"
                if size == 0:
                    self.rfile.readline(100)
                    return data, None
                chunk = self.rfile.read(size)
                self.rfile.readline(100)
                data += chunk
                if len(chunk) < size:
                    return data, "the chunked body ended early"
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            return b"", "a bad Content-Length"
        data = self.rfile.read(length) if length > 0 else b""
        if len(data) < length:
            self.close_connection = True
            return data, "the body ended after %d of its %d bytes" % (len(data), length)
        return data, None

    def serve(self):
        state = self.server.state
        body, problem = self.read_request_body()
        url = urllib.parse.urlsplit(self.path)
        headers = {name.lower(): value for name, value in self.headers.items()}
        entry = {"method": self.command, "path": url.path, "query": url.query,
                 "headers": {name: value for name, value in self.headers.items()},
                 "body": body.decode("utf-8", "replace"), "role": self.server.role}
        sign_in = UNDESCRIBED.get((self.command, url.path), "")
        if sign_in in ("oauth2.authorize", "oauth2.token", "signin.redirect"):
            entry.update({"operation": sign_in, "mark": "undescribed", "schema_error": ""})
            state.log(entry)
            scripted = state.next_script(sign_in)
            if scripted and any(key in scripted for key in ("status", "json", "body", "raw", "drop")):
                answer = Answer(int(scripted.get("status", 200)), scripted.get("json"),
                                scripted["body"].encode("utf-8") if "body" in scripted else None,
                                operation=sign_in, script=scripted, headers=scripted.get("headers", {}))
                return self.write_answer(answer)
            if sign_in == "oauth2.token":
                return self.token(recording_server.form_fields(body))
            query = urllib.parse.parse_qs(url.query)
            return self.authorize(query) if sign_in == "oauth2.authorize" else self.redirect_page(query)
        try:
            answer = self.server.service.answer(self.command, url.path, url.query, headers, body, problem,
                                                role=self.server.role)
        except Exception as error:  # the fake keeps serving whatever a request holds
            answer = google_error(500, "the fake failed on this request: %s: %s" % (type(error).__name__, error),
                                  mark="refused", problems=["fake failure: %s" % error])
        entry.update(Service.log_fields(answer))
        state.log(entry)
        self.write_answer(answer)

    def write_answer(self, answer):
        script = answer.script
        if script.get("delay"):
            time.sleep(float(script["delay"]))
        if script.get("drop"):
            return self.hang_up()
        if "raw" in script:
            self.wfile.write(script["raw"].encode("latin-1"))
            self.wfile.flush()
            return self.hang_up()
        data = answer.body()
        self.send_response(answer.status)
        for name, value in answer.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Type", answer.type())
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if "drop_after" in script:
            self.wfile.write(data[:int(script["drop_after"])])
            self.wfile.flush()
            return self.hang_up()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_error(self, code, message=None, explain=None):
        """A request http.server cannot read (a bad request line, over-long
        headers): Google's error document, and a log line marked refused."""
        text = message or http.HTTPStatus(code).phrase
        self.server.state.log({"method": getattr(self, "command", "") or "", "path": "", "query": "",
                               "headers": {}, "body": "", "role": self.server.role, "operation": "",
                               "mark": "refused", "schema_error": "%s (%s)" % (text, self.requestline[:200])})
        self.close_connection = True
        self.write_answer(google_error(code, text))

    def hang_up(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = serve


# ---- the dump channel: a Unix socket in the output folder ----

class DumpHandler(socketserver.StreamRequestHandler):
    """"dump": the store as JSON; "add ADDRESS LABEL PATH": the message in
    the file PATH arrives in the account with that label ("-" none);
    answers {"id", "historyId"} or {"error"}."""

    def handle(self):
        words = self.rfile.readline(4200).decode("utf-8", "replace").strip().split(" ", 3)
        if words and words[0] == "add" and len(words) == 4:
            store = self.server.store
            account = store.account(words[1])
            try:
                with open(words[3], "rb") as source:
                    data = source.read()
                if account is None:
                    raise gmail_store.SeedError("no account " + words[1])
                with store.lock:
                    message = account.add_message(data, "" if words[2] == "-" else words[2])
                answer = {"id": message.id, "historyId": str(message.history_id)}
            except (OSError, gmail_store.SeedError) as error:
                answer = {"error": str(error)}
            self.wfile.write(json.dumps(answer).encode("utf-8"))
            return
        store = self.server.store
        answer = store.dump()
        with store.lock:
            for address, account in store.accounts.items():
                answer[account.address]["drive"] = account.drive.dump()
                answer[account.address].update(account.people.dump())
                answer[account.address]["filters"] = account.filters.dump()
                answer[account.address].update(account.tasks.dump())
                answer[account.address]["calendars"] = google_calendar_writes.dump(self.server.calendars,
                                                                                   account.address)
        self.wfile.write(json.dumps(answer).encode("utf-8"))


def control_path(folder):
    return os.path.join(folder, "control")


def control(folder, line):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        client.connect(control_path(folder))
    except OSError as error:
        print("fake_google: no running fake in %s: %s" % (folder, error), file=sys.stderr)
        return None
    client.sendall(line.encode("utf-8") + b"\n")
    data = b""
    while True:
        chunk = client.recv(65536)
        if not chunk:
            break
        data += chunk
    client.close()
    return json.loads(data)


def dump(folder):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        client.connect(control_path(folder))
    except OSError as error:
        print("fake_google: no running fake in %s: %s" % (folder, error), file=sys.stderr)
        return 1
    client.sendall(b"dump\n")
    data = b""
    while True:
        chunk = client.recv(65536)
        if not chunk:
            break
        data += chunk
    client.close()
    print(json.dumps(json.loads(data), indent=1))
    return 0


# ---- start-up ----

def check_one(method, path, body_file):
    if not google_discovery.documents_present():
        print("the Google discovery documents are not staged in " + google_discovery.documents_folder())
        return 2
    checker = google_discovery.Checker()
    url = urllib.parse.urlsplit(path)
    body = b""
    headers = {}
    if body_file:
        with open(body_file, "rb") as source:
            body = source.read()
        # the body's type as a client would name it: a multipart upload by its
        # first delimiter, a media upload by its bytes, JSON otherwise
        headers["content-type"] = "application/json"
        if body.startswith(b"--"):
            boundary = body[2:body.find(b"\n")].strip().decode("latin-1")
            headers["content-type"] = 'multipart/related; boundary="%s"' % boundary
        elif "uploadType=media" in url.query:
            headers["content-type"] = "message/rfc822" if gmail_store.looks_like_message(body) \
                else "application/octet-stream"
    if checker.is_batch_path(url.path):
        verdict = google_discovery.Verdict()
        verdict.refuse("--check takes one request; a batch's parts are checked one by one")
    else:
        verdict = checker.check(method.upper(), url.path, url.query, headers, body)
    if verdict.problems:
        for problem in verdict.problems:
            print(problem)
        return 1
    print(verdict.method_id)
    return 0


def serve(seed, out, lifetime):
    if not google_discovery.documents_present():
        print("fake_google: the Google discovery documents are not staged in " +
              google_discovery.documents_folder(), file=sys.stderr)
        return 3
    try:
        accounts = gmail_store.read_seed(seed)
    except gmail_store.SeedError as error:
        print("fake_google: " + str(error), file=sys.stderr)
        return 2
    for number, account in enumerate(accounts.values(), 1):
        account.drive = google_drive.read_drive(os.path.join(seed, account.address), number)
        google_drive.seed_tree(account.drive, os.path.join(seed, account.address))
        account.people = google_people.read_people(os.path.join(seed, account.address), number)
        try:
            account.filters = gmail_filters.read_filters(os.path.join(seed, account.address), account.labels, number)
        except gmail_filters.SeedError as error:
            print("fake_google: " + str(error), file=sys.stderr)
            return 2
        try:
            account.tasks = google_tasks.read_tasks(os.path.join(seed, account.address), number)
        except google_tasks.SeedError as error:
            print("fake_google: " + str(error), file=sys.stderr)
            return 2
    script = {}
    script_path = os.path.join(seed, "script.json")
    if os.path.exists(script_path):
        with open(script_path, encoding="utf-8") as source:
            script = json.load(source)
    os.makedirs(out, exist_ok=True)
    made = subprocess.run([sys.executable, os.path.join(HERE, "make_test_ca.py"), out])
    if made.returncode != 0:
        return 4
    config = {"client_id": "%d-fake%s.apps.googleusercontent.com" % (int.from_bytes(os.urandom(5), "big"),
                                                                      os.urandom(8).hex()),
              "client_secret": "GOCSPX-" + os.urandom(14).hex()}
    log_path = os.path.join(out, "requests.jsonl")
    open(log_path, "a").close()
    state = State(config, google_discovery.Checker(), gmail_store.Store(accounts), script, lifetime, log_path)
    try:
        state.calendars = google_calendar.Directory(seed, [account.address for account in accounts.values()])
    except (google_calendar.SeedError, ValueError, OSError) as error:
        print("fake_google: " + str(error), file=sys.stderr)
        return 2
    state.vault = google_vault.Vault(seed)
    consumer_key, consumer_secret, api_key = google_vault.write_oauth1(out)
    state.oauth1 = google_vault.OAuth1(consumer_key, consumer_secret, api_key)
    # A throw-away service account whose tokens act for any account.
    keys = os.path.join(out, "service-keys")
    service_address = "vault-exports@quorvane-test.iam.gserviceaccount.com"
    made = subprocess.run([sys.executable, os.path.join(HERE, "make_google_keys.py"), keys, service_address,
                           "notasecret"], capture_output=True)
    if made.returncode != 0:
        print("fake_google: make_google_keys.py failed: %s" % made.stderr.decode("utf-8", "replace"), file=sys.stderr)
        return 4
    with open(os.path.join(keys, "public.pem"), "rb") as source:
        state.public_keys[service_address] = source.read()
    with open(os.path.join(keys, "key.json"), encoding="ascii") as source:
        write_whole(os.path.join(out, "service-key.json"), source.read(), 0o600)
    refresh_keys = {}
    for account in accounts.values():
        key = "1//0fake-%s" % os.urandom(16).hex()
        state.refresh_tokens[key] = account.address
        refresh_keys[account.address] = key
    servers = recording_server.open_servers(Handler, len(ROLES), os.path.join(out, "server.pem"),
                                            os.path.join(out, "server.key"), log_path)
    service = Service(state)
    for server, (role, _) in zip(servers, ROLES):
        server.state = state
        server.service = service
        server.role = role
    state.redirect_uri = "https://127.0.0.1:%d/signin/redirect" % servers[0].server_address[1]
    lines = ["QP_CA_FILE=" + os.path.join(os.path.abspath(out), "ca.pem"),
             "GoogleClientId=" + config["client_id"], "GoogleClientSecret=" + config["client_secret"],
             "GoogleApiKey=" + api_key]
    lines += ["%s=127.0.0.1:%d" % (setting, server.server_address[1])
              for server, (_, setting) in zip(servers, ROLES)]
    write_whole(os.path.join(out, "settings.conf"), "\n".join(lines) + "\n", 0o600)
    write_whole(os.path.join(out, "accounts.json"), json.dumps(refresh_keys, indent=1) + "\n", 0o600)
    if os.path.exists(control_path(out)):
        os.remove(control_path(out))
    control = socketserver.ThreadingUnixStreamServer(control_path(out), DumpHandler)
    control.daemon_threads = True
    control.store = state.store
    control.calendars = state.calendars
    threading.Thread(target=control.serve_forever, daemon=True).start()
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    write_whole(os.path.join(out, "ready"), "%d\n" % os.getpid(), 0o644)
    threading.Event().wait()
    return 0


def write_whole(path, text, mode):
    temporary = path + ".tmp"
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed")
    parser.add_argument("--out")
    parser.add_argument("--token-lifetime", type=int, default=3599)
    parser.add_argument("--dump", metavar="FOLDER")
    parser.add_argument("--add", nargs=4, metavar=("FOLDER", "ADDRESS", "LABEL", "FILE"))
    parser.add_argument("--check", nargs="+", metavar="ARG")
    args = parser.parse_args(argv)
    if args.check:
        if len(args.check) not in (2, 3):
            parser.error("--check METHOD PATH [BODYFILE]")
        return check_one(args.check[0], args.check[1], args.check[2] if len(args.check) == 3 else None)
    if args.dump:
        return dump(args.dump)
    if args.add:
        answer = control(args.add[0], "add %s %s %s" % (args.add[1], args.add[2], os.path.abspath(args.add[3])))
        if answer is None:
            return 1
        print(json.dumps(answer))
        return 0 if "error" not in answer else 1
    if not args.seed or not args.out:
        parser.error("--seed DIR --out FOLDER, --dump FOLDER or --check METHOD PATH [BODYFILE]")
    return serve(args.seed, args.out, args.token_lifetime)
