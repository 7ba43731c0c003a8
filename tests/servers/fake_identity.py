#!/usr/bin/python3
"""A fake Microsoft identity platform and Microsoft Graph on 127.0.0.1 for
the sign-in tests (Debian's Python, standard library only), with the fake
redirect page that leaves a browser sign-in's code in the relay.

    fake_identity.py --cert server.pem --key server.key --config config.json
                     --log requests.jsonl --port-file ports.txt
                     [--listeners N] [--relay-root FOLDER] [--seed FOLDER]

It binds N ports (default 1; a test gives each cloud's hosts their own
port, so the log shows which host was asked), writes them to --port-file,
one a line (whole, so a reader never sees half of it), and serves until it
is stopped (SIGTERM). Every request is appended to --log as one JSON line
before it is answered: {"method", "path", "query", "headers", "body"}, as
fake_https.py writes them.

config.json:
    {"client_id": "...",                         the built-in application
     "secrets": {"common": "...", "consumers": "..."},
     "redirect_uri": "https://...",              default: this server's own
                                                 /signin/redirect on the first port
     "apps": [{"tenant": "contoso.example", "client_id": "...", "client_secret": "..."}],
     "users": [{"id", "displayName", "userPrincipalName", "mail",
                "drive": {"id", "name", "driveType"}}],
     "drives": [{"id", "name", "driveType"}],    document libraries known by id
     "refresh_tokens": {"token": "account"},     refresh tokens known from the start
     "relay_text": "...",                        the redirect page leaves this
                                                 text in place of the code
     "script": {GRANT or "graph_user": [ANSWER, ...]},
     "mailbox": "...",                           whose mailbox and OneDrive the
                                                 seed is (default the first user)
     "site": "contoso.sharepoint.com",           the SharePoint site host
     "shared": [driveItem, ...],                 the user's drive/sharedWithMe
     "ids": {...}, "overrides": {...},           see graph_mailbox.py
     "faults": [{"path": REGEX, "status": 429, "after": K, "times": N,
                 "json" | "body", "headers"}],   answers in place of the
                                                 Graph route's (graph_mailbox.Faults)
     "download_listener": N,                     the listener (0-based) that serves
                                                 the SharePoint download URLs and
                                                 nothing else (graph_drive_files.py)
     "permissions": {...}, "cut": [...]}         see graph_drive_files.py
Users, drives and shared items must keep to Microsoft Graph's description
(graph:user, graph:drive, graph:driveItem, schema_check.py); the server
refuses to start otherwise.

Routes:
  GET  /<tenant>/oauth2/v2.0/authorize   checks client_id, redirect_uri,
       response_type=code, state, scope, the PKCE challenge (S256); signs in
       the account named by the extra query "fake_login" (what the "user"
       script adds) or, with "fake_cancel", refuses; redirects (302) to the
       redirect URI with code and state, or error and state.
  GET  /signin/redirect                  the redirect page: writes the
       scrambled code (or "CANCEL: <error>") and a line end to the relay
       folder, in a file named by the state.
  POST /<tenant>/oauth2/v2.0/token       grants authorization_code (client,
       secret of the tenant segment, code, redirect URI, scope, PKCE
       verifier), refresh_token (client, secret, known token) and
       client_credentials (an app of "apps", a ".default" scope). The
       script's answers for a grant are taken in turn first: {"status": N,
       "json": {...}} answers so, {"status": N, "text": "..."} with that
       text as it stands; {"omit": [...]} and {"set": {...}} change the
       normal answer; {} is the normal answer.
  GET  /beta/me, /beta/me/mailboxSettings/timeZone (the user's
       "mailboxSettings"."timeZone" as "value"; the script's "me" and
       "mailbox_timezone" answers first, each {"status": N, "json": {...}}
       or {"delay": seconds} before the normal answer),
       /beta/users/<id>, /v1.0/users?$filter=mail eq '<mail>',
       /v1.0/me/drive, /v1.0/users/<id>/drive, /v1.0/drives/<id>
       Graph, with "Authorization: Bearer" of a token this server issued:
       a user's token reads that user only (403 otherwise, and for the
       user list), an app-only token reads every user.
  GET, POST, DELETE /v1.0/users/<id>/..., /beta/users/<id>/..., /v1.0/sites/<site>/...
       the mailbox, OneDrive and SharePoint libraries of --seed
       (graph_mailbox.py; message contents and deletion in graph_messages.py,
       events, their instances and attachments in graph_events.py,
       contacts, their groups (/beta/admin/exchange/...) and the Exchange
       settings in graph_contacts.py, tasks and their attachments in
       graph_tasks.py,
       file contents and permissions in graph_drive_files.py) with
       "@odata.nextLink" paging; every JSON answer is
       checked against Graph's metadata (schema_check.py) first, and a
       failing one is reported on stderr ("answer fails Graph's metadata").
       /v1.0/users/<id> reads the user (with $select).
  POST /v1.0/users/<id>/getMailTips     the mail tips of each address
       (graph_mail_tips.py; config "mail_tips").
  POST, PATCH /v1.0/..., /beta/...
       with a token this server issued: the body of a message, mail folder,
       event, calendar, contact, contact folder, to-do list or task,
       attachment or mail rule (by the path) must use only members of its
       Graph type (graph_body_check.py, the npm Graph types that
       `scripts/setup test` installs); else 400 RequestBodyRead naming
       each, and the log line's "schema_error" says the same.
  POST .../drive/root:/<name>:/createUploadSession, .../drive/items/<id>:/<name>:/createUploadSession,
       .../drive/items/<id>/invite, PUT /upload/<session>
       uploads into the seeded OneDrive and invitations to its files
       (graph_drive_upload.py; config "upload_folder").
  POST .../mailFolders/<f>/messages, .../messages/<id>/attachments[/createUploadSession],
       PUT /attachment-upload/<session>, POST /v1.0/groups/<g>/conversations
       messages a mail writer creates, their attachments and group posts
       (graph_message_creation.py; config "created_folder", "groups",
       "create_answers").
  POST .../calendars/<c>/events, /v1.0/groups/<g>/calendar/events,
       PATCH and DELETE of occurrences, event attachments, PUT
       /event-attachment-upload/<session>, POST .../translateExchangeIds
       events a calendar writer creates (graph_event_creation.py).
"""
import json
import os
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import graph_body_check  # noqa: E402
import graph_contacts  # noqa: E402
import graph_drive_files  # noqa: E402
import graph_drive_upload  # noqa: E402
import graph_event_creation  # noqa: E402
import graph_mail_tips  # noqa: E402
import graph_message_creation  # noqa: E402
import graph_mailbox  # noqa: E402
import graph_messages  # noqa: E402
import oauth_service  # noqa: E402
import recording_server  # noqa: E402
import schema_check  # noqa: E402


class State(oauth_service.SignInState):
    def __init__(self, config, relay_root, seed=None):
        super().__init__(config, relay_root)
        self.redirect_uri = config.get("redirect_uri")
        users = config.get("users", [])
        self.mailbox_user = self.user(config.get("mailbox")) or (users[0] if users else None)
        owner = dict(config, owner=(self.mailbox_user or {}).get("mail", ""))
        self.mailbox = graph_mailbox.Mailbox(seed, owner)
        self.faults = graph_mailbox.Faults(config.get("faults", []))

    def user(self, name):
        for user in self.config.get("users", []):
            if name and name.lower() in (user.get("userPrincipalName", "").lower(), user.get("mail", "").lower(),
                                         user.get("id", "").lower()):
                return user
        return None


def user_view(user):
    return {key: value for key, value in user.items() if key != "drive"}


class Handler(recording_server.RecordingHandler):
    # ---- identity ----

    def authorize(self, tenant, query):
        state = self.server.state
        first = oauth_service.first_values(query)

        def new_code():
            code = "M.C%d_%s" % (state.next_serial(), os.urandom(8).hex())
            state.codes[code] = {"account": first.get("fake_login", ""), "tenant": tenant,
                                 "redirect_uri": first["redirect_uri"], "scope": first["scope"],
                                 "challenge": first["code_challenge"]}
            return code
        problems = oauth_service.authorize_problems(state, first, [("response_type", "code")], pkce=True)
        oauth_service.answer_authorize(self, first, problems, new_code)

    def redirect_page(self, query):
        # A configured "relay_text" stands in the code's place.
        oauth_service.answer_redirect_page(self, query, self.server.state.config.get("relay_text"))

    def issue(self, account, scope, refresh=True):
        state = self.server.state
        with state.lock:
            serial = state.next_serial()
            access = "eyJ0eXAiOiJKV1Qi.at%d.%s" % (serial, os.urandom(12).hex())
            state.access_tokens[access] = account
            answer = {"token_type": "Bearer", "scope": scope, "expires_in": 3599, "ext_expires_in": 3599,
                      "access_token": access}
            if refresh:
                token = "M.R3_BAY.rt%d.%s" % (serial, os.urandom(12).hex())
                state.refresh_tokens[token] = account
                answer["refresh_token"] = token
        return answer

    def token(self, tenant, form):
        state = self.server.state
        config = state.config
        grant = form.get("grant_type", "")
        scripted = state.scripted(grant)
        if scripted and "status" in scripted:
            if "text" in scripted:
                return self.send(scripted["status"], text=scripted["text"])
            return self.send(scripted["status"], scripted.get("json", {}))
        answer = None
        if grant == "client_credentials":
            apps = [app for app in config.get("apps", []) if app.get("tenant") == tenant
                    and app.get("client_id") == form.get("client_id")]
            if not apps or apps[0].get("client_secret") != form.get("client_secret"):
                return self.refuse(401, "invalid_client", "unknown client or wrong secret for " + tenant)
            if not form.get("scope", "").endswith("/.default"):
                return self.refuse(400, "invalid_scope", "app-only scopes end in /.default")
            answer = self.issue("app:" + apps[0]["client_id"], form["scope"], refresh=False)
        else:
            if form.get("client_id") != config.get("client_id"):
                return self.refuse(400, "unauthorized_client", "unknown client_id")
            secret = config.get("secrets", {}).get(tenant)
            if "client_secret" in form and form["client_secret"] != secret:
                return self.refuse(401, "invalid_client", "wrong client secret for " + tenant)
            if form.get("redirect_uri") != state.redirect_uri:
                return self.refuse(400, "invalid_request", "redirect_uri differs from the registered one")
            if grant == "authorization_code":
                with state.lock:
                    issued = state.codes.pop(form.get("code", ""), None)
                if not issued or issued["tenant"] != tenant:
                    return self.refuse(400, "invalid_grant", "unknown or used authorization code")
                if "client_secret" not in form:
                    return self.refuse(401, "invalid_client", "a web application must send its secret")
                if form.get("scope") != issued["scope"]:
                    return self.refuse(400, "invalid_scope", "scope differs from the authorization request")
                if oauth_service.pkce_challenge(form.get("code_verifier", "")) != issued["challenge"]:
                    return self.refuse(400, "invalid_grant", "PKCE verification failed")
                answer = self.issue(issued["account"], form["scope"])
            elif grant == "refresh_token":
                if "client_secret" not in form:
                    return self.refuse(401, "invalid_client", "a web application must send its secret")
                account = state.refresh_tokens.get(form.get("refresh_token", ""))
                if account is None:
                    return self.refuse(400, "invalid_grant", "unknown refresh token")
                answer = self.issue(account, form.get("scope", ""))
            else:
                return self.refuse(400, "unsupported_grant_type", "grant " + grant)
        if scripted:
            for name in scripted.get("omit", []):
                answer.pop(name, None)
            answer.update(scripted.get("set", {}))
        self.send(200, answer)

    # ---- Graph ----

    def answer_checked(self, answer):
        """Sends a route's (status, value, type text); a value that Graph's
        metadata does not describe is reported first."""
        status, value, type_text = answer
        if isinstance(value, graph_messages.RawBody):
            return value.send(self, status)
        if type_text:
            found = schema_check.problems(type_text, value)
            if found:
                print("fake_identity: the answer to %s %s fails Graph's metadata: %s" %
                      (self.command, self.path, "; ".join(found)), file=sys.stderr, flush=True)
        self.send(status, value)

    def answer_fault(self, url):
        """Answers with the configuration's next fault for this request;
        False when none applies."""
        fault = self.server.state.faults.next(self.command, urllib.parse.unquote(url.path), url.query)
        if not fault:
            return False
        if "json" in fault:
            self.send(int(fault.get("status", 500)), fault["json"], headers=fault.get("headers"))
        else:
            self.send(int(fault.get("status", 500)), headers=fault.get("headers"), text=fault.get("body", ""))
        return True

    def mailbox_route(self, url, account, body=None):
        """Serves a request of the seeded mailbox, its drives and the site;
        False when no such route takes it."""
        state = self.server.state
        segments = [urllib.parse.unquote(segment) for segment in url.path.split("/")[1:]]
        if len(segments) < 3 or segments[0] not in ("v1.0", "beta"):
            return False
        request = graph_mailbox.Request(self.command, url.path, url.query, "https://" + self.headers.get("Host", ""),
                                        body)
        state.mailbox.download_base = self.download_base()
        if segments[1] == "me" and segments[2:] != ["drive"]:
            segments = segments[:1] + ["users", account] + segments[2:]
        if segments[1] == "users" and len(segments) > 3 and segments[3:] != ["drive"]:
            user = state.user(segments[2])
            if user is None:
                answer = (404, {"error": {"code": "ErrorInvalidUser", "message": "The requested user '%s' is "
                                          "invalid." % segments[2]}}, None)
            elif not (account.startswith("app:") or user is state.user(account)):
                answer = (403, {"error": {"code": "ErrorAccessDenied", "message": "Access is denied."}}, None)
            elif user is not state.mailbox_user:
                answer = (404, {"error": {"code": "MailboxNotEnabledForRESTAPI",
                                          "message": "The mailbox is either inactive, soft-deleted, or is hosted "
                                          "on-premise."}}, None)
            else:
                answer = lambda: graph_mailbox.serve_user(state.mailbox, request, segments[3:])  # noqa: E731
        elif segments[:2] == ["beta", "admin"]:
            answer = lambda: graph_contacts.serve_admin(state.mailbox, request, segments[2:])  # noqa: E731
        elif segments[1] == "sites" and len(segments) > 3:
            answer = lambda: graph_mailbox.serve_site(state.mailbox, request, segments[2], segments[3:])  # noqa: E731
        else:
            return False
        if callable(answer):
            answer = answer()
            if answer is None:
                return False
        self.answer_checked(answer)
        return True

    def graph(self, url):
        state = self.server.state
        account = oauth_service.token_owner(self)
        if account is None:
            return self.send(401, {"error": {"code": "InvalidAuthenticationToken", "message": "Access token is empty"
                                             " or not one this service issued."}})
        path = urllib.parse.unquote(url.path)
        not_found = {"error": {"code": "Request_ResourceNotFound", "message": "Resource does not exist."}}
        denied = {"error": {"code": "Authorization_RequestDenied",
                            "message": "Insufficient privileges to complete the operation."}}
        # A user's delegated token reads that user only; an app's reads all.
        app = account.startswith("app:")

        def readable(user):
            return app or (user is not None and user is state.user(account))
        for route, name in (("/beta/me", "me"), ("/beta/me/mailboxSettings/timeZone", "mailbox_timezone")):
            if path != route:
                continue
            scripted = state.scripted(name) or {}
            if "delay" in scripted:
                time.sleep(scripted["delay"])
            if "status" in scripted:
                return self.send(scripted["status"], scripted.get("json", {}))
            user = None if app else state.user(account)
            if user is None:
                return self.send(404, not_found)
            if name == "me":
                return self.send(200, {key: value for key, value in user_view(user).items()
                                       if key != "mailboxSettings"})
            zone = user.get("mailboxSettings", {}).get("timeZone")
            return self.send(200, {"value": zone}) if zone else self.send(404, not_found)
        if self.answer_fault(url) or self.mailbox_route(url, account):
            return
        if graph_event_creation.is_group_calendar(url.path):
            return self.answer_checked(graph_event_creation.serve_group(state, "GET", url, None))
        match = re.fullmatch(r"/(?:beta|v1.0)/users/([^/]+)", path)
        if match:
            scripted = state.scripted("graph_user")
            if scripted and "status" in scripted:
                return self.send(scripted["status"], scripted.get("json", {}))
            user = state.user(match.group(1))
            if user and not readable(user):
                return self.send(403, denied)
            if not user:
                return self.send(404, not_found)
            select = oauth_service.first_values(urllib.parse.parse_qs(url.query)).get("$select")
            return self.answer_checked((200, graph_mailbox.selected(user_view(user), select), "graph:user"))
        if path == "/v1.0/users":
            if not app:
                return self.send(403, denied)
            query = dict(urllib.parse.parse_qsl(url.query))
            found = re.fullmatch(r"mail eq '((?:[^']|'')*)'", query.get("$filter", ""))
            if not found:
                return self.send(400, {"error": {"code": "BadRequest", "message": "Invalid filter clause"}})
            mail = found.group(1).replace("''", "'")
            users = [user_view(user) for user in state.config.get("users", [])
                     if user.get("mail", "").lower() == mail.lower()]
            return self.send(200, {"value": users})
        if path == "/v1.0/me/drive":
            user = state.user(account)
            return self.send(200, user["drive"]) if user and "drive" in user else self.send(404, not_found)
        match = re.fullmatch(r"/v1.0/users/([^/]+)/drive", path)
        if match:
            user = state.user(match.group(1))
            if user and not readable(user):
                return self.send(403, denied)
            return self.send(200, user["drive"]) if user and "drive" in user else self.send(404, not_found)
        match = re.fullmatch(r"/v1.0/drives/([^/]+)", path)
        if match:
            drives = state.config.get("drives", []) + [user["drive"] for user in state.config.get("users", [])
                                                       if "drive" in user]
            for drive in drives:
                if drive.get("id") == match.group(1):
                    return self.send(200, drive)
            return self.send(404, {"error": {"code": "itemNotFound", "message": "The drive does not exist."}})
        self.send(404, text="no route")

    def download_base(self):
        """"https://127.0.0.1:<port>" of the download listener; None when
        the configuration names none."""
        index = self.server.state.config.get("download_listener")
        if index is None or not 0 <= int(index) < len(self.server.listeners):
            return None
        return "https://127.0.0.1:%d" % self.server.listeners[int(index)].server_address[1]

    def do_GET(self):
        url = self.record(b"")
        if self.download_base() == "https://127.0.0.1:%d" % self.server.server_address[1]:
            return graph_drive_files.serve_download(self, self.server.state.mailbox)
        match = re.fullmatch(r"/([^/]+)/oauth2/v2.0/authorize", url.path)
        if match:
            return self.authorize(match.group(1), urllib.parse.parse_qs(url.query))
        if url.path == "/signin/redirect":
            return self.redirect_page(urllib.parse.parse_qs(url.query))
        self.graph(url)

    def graph_write(self, body):
        """A Graph POST or PATCH: refused with Graph's 400 RequestBodyRead
        when its body has a member that its type does not (graph_body_check.py,
        the log line's "schema_error"); the seeded mailbox takes the
        writes graph_mailbox.py serves, others answer 404."""
        url = urllib.parse.urlsplit(self.path)
        if graph_mail_tips.matches(url.path):
            status, answer, problem = graph_mail_tips.answer(self, body)
            self.record(body, {"schema_error": problem})
            return self.send(status, answer)
        if self.command == "POST" and graph_drive_upload.matches(url.path):
            status, answer, problem, type_text = graph_drive_upload.answer_post(self, body)
            self.record(body, {"schema_error": problem})
            return self.answer_checked((status, answer, type_text))
        if oauth_service.token_owner(self) is None:
            self.record(body)
            return self.send(401, {"error": {"code": "InvalidAuthenticationToken",
                                             "message": "Access token is empty or not one this service issued."}})
        type_name = graph_body_check.type_of_path(urllib.parse.unquote(url.path))
        problem = None
        if type_name:
            try:
                found = graph_body_check.problems(type_name, json.loads(body or b"{}"))
            except ValueError:
                found = ["the body is not JSON"]
            except graph_body_check.TypesMissing as missing:
                found = [str(missing)]
            problem = "; ".join(found) or None
        self.record(body, {"schema_error": problem})
        if problem:
            return self.send(400, {"error": {"code": "RequestBodyRead", "message": problem}})
        try:
            parsed = json.loads(body or b"{}")
        except ValueError:
            return self.send(400, {"error": {"code": "BadRequest", "message": "The body is not JSON."}})
        if self.answer_fault(url):
            return
        if self.command == "POST" and graph_message_creation.is_group_post(url.path) and isinstance(parsed, dict):
            status, answer, problem = graph_message_creation.post_group(self, parsed)
            return self.answer_checked((status, answer, "graph:conversation" if status == 201 else None))
        if graph_event_creation.is_group_calendar(url.path) and isinstance(parsed, dict):
            return self.answer_checked(graph_event_creation.serve_group(self.server.state, self.command, url, parsed))
        if self.command in ("POST", "PATCH") and isinstance(parsed, dict) and self.mailbox_route(
                url, oauth_service.token_owner(self), parsed):
            return
        self.send(404, text="no route")

    def do_POST(self):
        body = self.read_body()
        match = re.fullmatch(r"/([^/]+)/oauth2/v2.0/token", urllib.parse.urlsplit(self.path).path)
        if not match:
            return self.graph_write(body)
        self.record(body)
        self.token(match.group(1), recording_server.form_fields(body))

    def do_DELETE(self):
        body = self.read_body()
        url = self.record(body)
        account = oauth_service.token_owner(self)
        if account is None:
            return self.send(401, {"error": {"code": "InvalidAuthenticationToken",
                                             "message": "Access token is empty or not one this service issued."}})
        if self.answer_fault(url) or self.mailbox_route(url, account):
            return
        self.send(404, text="no route")

    def do_PATCH(self):
        self.graph_write(self.read_body())

    def do_PUT(self):
        if graph_event_creation.is_upload(urllib.parse.urlsplit(self.path).path):
            return graph_event_creation.put(self)
        if graph_message_creation.is_upload(urllib.parse.urlsplit(self.path).path):
            return graph_message_creation.put(self)
        graph_drive_upload.put(self)


def check_config(config):
    found = []
    for user in config.get("users", []):
        found += schema_check.problems("graph:user", user_view(user))
        if "drive" in user:
            found += schema_check.problems("graph:drive", user["drive"])
    for drive in config.get("drives", []):
        found += schema_check.problems("graph:drive", drive)
    for item in config.get("shared", []):
        found += schema_check.problems("graph:driveItem", item)
    return found


def main():
    return oauth_service.serve_from_command_line(__doc__.split("\n\n")[0], "fake_identity", Handler, State,
                                                 check_config, listeners=True, seed=True)


if __name__ == "__main__":
    sys.exit(main())
