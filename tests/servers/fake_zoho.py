#!/usr/bin/python3
"""A fake Zoho accounts service (OAuth 2.0) and Zoho Mail account list on
127.0.0.1 for the Zoho sign-in tests, with the fake redirect page that
leaves a browser sign-in's code in the relay.

    fake_zoho.py --cert server.pem --key server.key --config config.json
                 --log requests.jsonl --port-file ports.txt
                 [--relay-root FOLDER] [--seed DIR]

It binds one port, writes it to --port-file and serves until it is stopped
(SIGTERM). Every request is appended to --log as one JSON line before it is
answered, as fake_https.py writes them, with "operation" (the route's
name), "mark" ("undescribed" for a route no description covers, "refused"
for a request the fake turned down, "" otherwise) and "schema_error" (the
reasons of a refusal, or members of an answer the description lacks).

config.json:
    {"client_id": "...", "client_secret": "...",   the OAuth client
     "users": [{"login": "address",                 who signs in
                "mailboxAddress": "address",        what the list answers
                "account": {...}}],                 a Zoho Mail account
     "refresh_tokens": {"token": "login"},          keys known from the start
     "script": {NAME: [ANSWER, ...]}}               NAME: a grant
                                                    (refresh_token,
                                                    authorization_code) or a
                                                    route's name (below)
A grant's ANSWER is {"status", "json"}. A route's ANSWERs are taken in turn
before the model answers: "status", "json" or "body", "delay" (seconds),
"drop" (close unanswered), "drop_after" (close after that many bytes of the
body), "raw" (bytes sent as they stand), "chunks"; {} is the model's answer.
Each "account" must keep to the Zoho description (zoho:Account); the server
refuses to start otherwise. That description lacks "mailboxAddress", which
Zoho Mail sends in each account: the server adds it from "mailboxAddress".

--seed DIR: the Zoho account of the first user (zoho_account.py: mail
folders of .eml files, calendars of .ics files, contacts.vcf, tasks.json),
served on the same port with the routes of zoho_routes.py: the mail
interface's folders, message list and original messages (checked against
the Zoho description), and the calendars, events, event attachments,
contact categories, contacts and tasks (undescribed). Each asks for the
"Authorization: Zoho-oauthtoken" of a token this server issued; an account
id in the path must be the token's.

Routes of the sign-in:
  GET  /oauth/v2/auth    checks client_id, redirect_uri (this server's
       /signin/redirect), response_type=code, access_type=offline,
       prompt=consent, a decimal state and a scope; signs in the login named
       by the extra query "fake_login" (what the "user" script adds) or, with
       "fake_cancel", refuses; redirects (302) to the redirect URI with code
       and state, or error and state.
  GET  /signin/redirect  writes the scrambled code (or "CANCEL: <error>") and
       a line end to the relay folder, in a file named by the state.
  POST /oauth/v2/token   grants refresh_token (client, secret, a known key)
       and authorization_code (client, secret, code, redirect URI); Zoho
       answers refused grants with status 200 and {"error": ...}.
  GET  /api/accounts     with "Authorization: Zoho-oauthtoken" of a token
       this server issued: {"status", "data": [the login's account]}.
"""
import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_google  # noqa: E402
import oauth_service  # noqa: E402
import recording_server  # noqa: E402
import schema_check  # noqa: E402
import zoho_account  # noqa: E402
import zoho_routes  # noqa: E402


class State(fake_google.State):
    """fake_google's tokens and codes, with the seeded account."""

    def __init__(self, config, relay_root, seed=None):
        super().__init__(config, relay_root)
        self.account = zoho_account.Account(seed)
        users = config.get("users", [])
        self.owner = users[0]["login"].lower() if users else ""
        self.account_id = users[0]["account"].get("accountId", "") if users else ""


class Handler(fake_google.Handler):

    def authorize(self, query):
        state = self.server.state
        first = oauth_service.first_values(query)

        def new_code():
            code = "1000.fakecode%d.%s" % (state.next_serial(), os.urandom(8).hex())
            state.codes[code] = {"account": first.get("fake_login", ""), "scope": first["scope"]}
            return code
        problems = oauth_service.authorize_problems(
            state, first, [("response_type", "code"), ("access_type", "offline"), ("prompt", "consent")], pkce=False)
        oauth_service.answer_authorize(self, first, problems, new_code)

    def token(self, form):
        state = self.server.state
        config = state.config
        grant = form.get("grant_type", "")
        scripted = state.scripted(grant)
        if scripted and "status" in scripted:
            return self.send(scripted["status"], scripted.get("json", {}))
        if form.get("client_id") != config.get("client_id") or form.get("client_secret") != config.get("client_secret"):
            return self.send(200, {"error": "invalid_client"})
        if grant == "refresh_token":
            account = state.refresh_tokens.get(form.get("refresh_token", ""))
            if account is None:
                return self.send(200, {"error": "invalid_code"})
            return self.send(200, state.issue(account, "", refresh=False))
        if grant == "authorization_code":
            if form.get("redirect_uri") != state.redirect_uri:
                return self.send(200, {"error": "invalid_redirect_uri"})
            with state.lock:
                issued = state.codes.pop(form.get("code", ""), None)
            if not issued:
                return self.send(200, {"error": "invalid_code"})
            return self.send(200, state.issue(issued["account"], issued["scope"], refresh=True))
        self.send(200, {"error": "unsupported_grant_type"})

    def account_list(self, login):
        data = []
        for user in self.server.state.config.get("users", []):
            if user["login"].lower() == login.lower():
                account = dict(user["account"])
                account["mailboxAddress"] = user["mailboxAddress"]
                data.append(account)
        return 200, {"status": zoho_routes.OK, "data": data}

    def api(self, url):
        state = self.server.state
        route, values = zoho_routes.match(url.path)
        if route is None:
            self.record(b"", {"operation": "", "mark": "refused", "schema_error": "no route %s" % url.path})
            return self.send(404, text="no route")
        login = oauth_service.token_owner(self, "Zoho-oauthtoken ")
        problems = zoho_routes.query_problems(route, url.query)
        if login is None:
            problems.append("no Zoho-oauthtoken this server issued")
        elif route.name != "accounts" and login.lower() != state.owner:
            problems.append("the token's account holds no seeded data")
        if problems:
            self.record(b"", {"operation": route.name, "mark": "refused", "schema_error": "; ".join(problems)})
            if login is None:
                return self.send(*zoho_routes.mail_error(401, "INVALID_OAUTHTOKEN"))
            return self.send(*zoho_routes.mail_error(400, "INVALID_INPUT"))
        mark = "" if route.described else "undescribed"
        scripted = state.scripted(route.name) or {}
        if scripted.get("delay"):
            time.sleep(float(scripted["delay"]))
        if set(scripted) & {"status", "json", "body", "drop", "raw"}:
            self.record(b"", {"operation": route.name, "mark": mark, "schema_error": ""})
            return self.send_script(scripted)
        if route.name == "accounts":
            answer = self.account_list(login)
        else:
            answer = zoho_routes.answer(route, values, url.query, state.account, state.account_id)
        # The account list was checked at start; its "mailboxAddress" is one
        # the description lacks.
        wrong = [] if route.name == "accounts" else zoho_routes.answer_problems(route, answer[0], answer[1])
        self.record(b"", {"operation": route.name, "mark": mark, "schema_error": "; ".join(wrong)})
        if wrong:
            return self.send(500, text="the fake's answer breaks the description: " + "; ".join(wrong))
        if len(answer) == 3:
            return self.send_scripted(answer[0], answer[1], answer[2] or "application/octet-stream")
        self.send(answer[0], answer[1])

    def send_script(self, scripted):
        if scripted.get("drop"):
            return self.drop()
        if "raw" in scripted:
            self.wfile.write(scripted["raw"].encode("latin-1"))
            self.wfile.flush()
            return self.drop()
        if "json" in scripted:
            data, kind = json.dumps(scripted["json"]).encode("utf-8"), "application/json"
        else:
            data, kind = scripted.get("body", "").encode("utf-8"), "text/plain"
        self.send_scripted(scripted.get("status", 200), data, kind, scripted.get("chunks"),
                           scripted.get("drop_after"))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/oauth/v2/auth":
            self.record(b"", {"operation": "authorize", "mark": "undescribed", "schema_error": ""})
            return self.authorize(urllib.parse.parse_qs(url.query))
        if url.path == "/signin/redirect":
            self.record(b"", {"operation": "signin.redirect", "mark": "undescribed", "schema_error": ""})
            return self.redirect_page(urllib.parse.parse_qs(url.query))
        self.api(url)

    def do_POST(self):
        body = self.read_body()
        url = self.record(body, {"operation": "token", "mark": "undescribed", "schema_error": ""})
        if url.path != "/oauth/v2/token":
            return self.send(404, text="no route")
        self.token(recording_server.form_fields(body))


def check_config(config):
    found = []
    for user in config.get("users", []):
        found += schema_check.problems("zoho:Account", user["account"])
    return found


def main():
    return oauth_service.serve_from_command_line(__doc__.split("\n\n")[0], "fake_zoho", Handler, State,
                                                 check_config, seed=True)


if __name__ == "__main__":
    sys.exit(main())
