#!/usr/bin/python3
"""A fake Zoho accounts service (OAuth 2.0) and Zoho Mail account list on
127.0.0.1 for the Zoho sign-in tests, with the fake redirect page that
leaves a browser sign-in's code in the relay.

    fake_zoho.py --cert server.pem --key server.key --config config.json
                 --log requests.jsonl --port-file ports.txt
                 [--relay-root FOLDER]

It binds one port, writes it to --port-file and serves until it is stopped
(SIGTERM). Every request is appended to --log as one JSON line before it is
answered, as fake_https.py writes them.

config.json:
    {"client_id": "...", "client_secret": "...",   the OAuth client
     "users": [{"login": "address",                 who signs in
                "mailboxAddress": "address",        what the list answers
                "account": {...}}],                 a Zoho Mail account
     "refresh_tokens": {"token": "login"},          keys known from the start
     "script": {GRANT: [ANSWER, ...]}}              GRANT: refresh_token or
                                                    authorization_code;
                                                    ANSWER: {"status", "json"}
Each "account" must keep to the Zoho description (zoho:Account); the server
refuses to start otherwise. That description lacks "mailboxAddress", which
Zoho Mail sends in each account: the server adds it from "mailboxAddress".

Routes:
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
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_google  # noqa: E402
import oauth_service  # noqa: E402
import recording_server  # noqa: E402
import schema_check  # noqa: E402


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

    def api(self, url):
        state = self.server.state
        login = oauth_service.token_owner(self, "Zoho-oauthtoken ")
        if login is None:
            return self.send(401, {"status": {"code": 401, "description": "Invalid Input"},
                                   "data": {"errorCode": "INVALID_OAUTHTOKEN"}})
        if url.path != "/api/accounts":
            return self.send(404, text="no route")
        data = []
        for user in state.config.get("users", []):
            if user["login"].lower() == login.lower():
                account = dict(user["account"])
                account["mailboxAddress"] = user["mailboxAddress"]
                data.append(account)
        self.send(200, {"status": {"code": 200, "description": "success"}, "data": data})

    def do_GET(self):
        url = self.record(b"")
        if url.path == "/oauth/v2/auth":
            return self.authorize(urllib.parse.parse_qs(url.query))
        if url.path == "/signin/redirect":
            return self.redirect_page(urllib.parse.parse_qs(url.query))
        self.api(url)

    def do_POST(self):
        body = self.read_body()
        url = self.record(body)
        if url.path != "/oauth/v2/token":
            return self.send(404, text="no route")
        self.token(recording_server.form_fields(body))


def check_config(config):
    found = []
    for user in config.get("users", []):
        found += schema_check.problems("zoho:Account", user["account"])
    return found


def main():
    return oauth_service.serve_from_command_line(__doc__.split("\n\n")[0], "fake_zoho", Handler, fake_google.State,
                                                 check_config)


if __name__ == "__main__":
    sys.exit(main())
