#!/usr/bin/python3
"""A fake Google OAuth 2.0 service, Gmail profile and Drive shared drives on
127.0.0.1 for the Google sign-in tests (Debian's Python with python3-jwt and
python3-cryptography), with the fake redirect page that leaves a browser
sign-in's code in the relay.

The Google connector's fake, seeded with accounts, one listener per host
role and every request checked against Google's discovery documents, has
command lines of its own (google_service.py):

    fake_google.py --seed DIR --out FOLDER [--token-lifetime SECONDS]
    fake_google.py --dump FOLDER
    fake_google.py --add FOLDER ADDRESS LABEL FILE
    fake_google.py --check METHOD PATH [BODYFILE]

The sign-in tests' command line:

    fake_google.py --cert server.pem --key server.key --config config.json
                   --log requests.jsonl --port-file ports.txt
                   [--relay-root FOLDER]

It binds one port, writes it to --port-file and serves until it is stopped
(SIGTERM). Every request is appended to --log as one JSON line before it is
answered: {"method", "path", "query", "headers", "body"}, as fake_https.py
writes them.

config.json:
    {"client_id": "...", "client_secret": "...",  the installed application
     "profiles": [{"emailAddress", "messagesTotal", "threadsTotal", "historyId"}],
     "refresh_tokens": {"token": "account"},      refresh keys known from the start
     "service_accounts": {"address": "public key PEM file"},
     "drives": [{"kind", "id", "name"}],          shared drives
     "script": {GRANT: [ANSWER, ...]}}            GRANT: refresh_token,
                                                  authorization_code, jwt-bearer;
                                                  ANSWER: {"status", "json"}
Profiles must keep to the Gmail description (google:gmail.v1:Profile) and
drives to Drive's (google:drive.v3:Drive); the server refuses to start
otherwise.

Routes:
  GET  /o/oauth2/auth       checks client_id, redirect_uri (this server's
       /signin/redirect), response_type=code, access_type=offline, a decimal
       state, a scope and an S256 PKCE challenge; signs in the account named
       by the extra query "fake_login" (what the "user" script and the
       viewer stand-in add) or, with "fake_cancel", refuses; redirects (302)
       to the redirect URI with code and state, or error and state.
  GET  /signin/redirect     writes the scrambled code (or "CANCEL: <error>")
       and a line end to the relay folder, in a file named by the state.
  POST /o/oauth2/token      grants refresh_token (client, secret, a known
       key), authorization_code (client, secret, code, redirect URI, PKCE
       verifier) and urn:ietf:params:oauth:grant-type:jwt-bearer: the
       assertion's RS256 signature over its first two segments as sent, with
       the service account's public key; the header text
       {"alg":"RS256","typ":"JWT"}; claims aud (this token URL), exp, iat,
       iss, scope, prn in that order with exp - iat = 3600; each segment in
       URL-safe Base64 with its "=" padding.
  GET  /gmail/v1/users/me/profile, /drive/v3/drives/<id>
       with "Authorization: Bearer" of a token this server issued (a token
       in the query is refused): the token's account's profile; a known
       shared drive.
"""
import base64
import collections
import json
import os
import sys
import urllib.parse

import jwt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oauth_service  # noqa: E402
import recording_server  # noqa: E402
import schema_check  # noqa: E402

JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"
CLAIM_ORDER = ["aud", "exp", "iat", "iss", "scope", "prn"]
HEADER_TEXT = b'{"alg":"RS256","typ":"JWT"}'


class State(oauth_service.SignInState):
    def __init__(self, config, relay_root):
        super().__init__(config, relay_root)
        self.public_keys = {}
        for address, path in config.get("service_accounts", {}).items():
            with open(path, "rb") as source:
                self.public_keys[address] = source.read()

    def issue(self, account, scope, refresh):
        with self.lock:
            serial = self.next_serial()
            access = "ya29.fake%d.%s" % (serial, os.urandom(12).hex())
            self.access_tokens[access] = account
            answer = {"access_token": access, "expires_in": 3599, "scope": scope, "token_type": "Bearer"}
            if refresh:
                token = "1//0fake%d-%s" % (serial, os.urandom(12).hex())
                self.refresh_tokens[token] = account
                answer["refresh_token"] = token
        return answer


def padded_segment(segment):
    """The bytes of a URL-safe Base64 segment that keeps its "=" padding;
    None when the padding is missing or the text is not Base64."""
    if len(segment) % 4:
        return None
    try:
        data = base64.urlsafe_b64decode(segment)
    except ValueError:
        return None
    return data if base64.urlsafe_b64encode(data).decode("ascii") == segment else None


def assertion_problem(state, assertion, audience):
    """What is wrong with a service account's assertion, or None."""
    parts = assertion.split(".")
    if len(parts) != 3:
        return "not three segments"
    header, claims_text = padded_segment(parts[0]), padded_segment(parts[1])
    if header is None or claims_text is None or padded_segment(parts[2]) is None:
        return "a segment is not padded URL-safe Base64"
    if header != HEADER_TEXT:
        return "header is %r" % header
    claims = json.loads(claims_text, object_pairs_hook=collections.OrderedDict)
    if list(claims.keys()) != CLAIM_ORDER:
        return "claims are %s" % list(claims.keys())
    key = state.public_keys.get(claims["iss"])
    if key is None:
        return "unknown service account " + str(claims["iss"])
    try:
        jwt.decode(assertion, key, algorithms=["RS256"], audience=audience,
                   options={"verify_exp": False, "verify_iat": False, "verify_nbf": False})
    except jwt.InvalidTokenError as error:
        return "%s: %s" % (type(error).__name__, error)
    if not isinstance(claims["exp"], int) or not isinstance(claims["iat"], int) or \
            claims["exp"] - claims["iat"] != 3600:
        return "exp - iat is not 3600"
    if not claims["scope"] or not claims["prn"]:
        return "no scope or no prn"
    return None


class Handler(recording_server.RecordingHandler):
    def api_error(self, status, message):
        self.send(status, {"error": {"code": status, "message": message,
                                     "errors": [{"message": message, "domain": "global", "reason": "notFound"}]}})

    # ---- OAuth ----

    def authorize(self, query):
        state = self.server.state
        first = oauth_service.first_values(query)

        def new_code():
            code = "4/0fake%d_%s" % (state.next_serial(), os.urandom(8).hex())
            state.codes[code] = {"account": first.get("fake_login", ""), "scope": first["scope"],
                                 "challenge": first["code_challenge"]}
            return code
        problems = oauth_service.authorize_problems(
            state, first, [("response_type", "code"), ("access_type", "offline")], pkce=True)
        oauth_service.answer_authorize(self, first, problems, new_code)

    def redirect_page(self, query):
        oauth_service.answer_redirect_page(self, query)

    def token(self, form):
        state = self.server.state
        config = state.config
        grant = form.get("grant_type", "")
        scripted = state.scripted("jwt-bearer" if grant == JWT_BEARER else grant)
        if scripted and "status" in scripted:
            return self.send(scripted["status"], scripted.get("json", {}))
        if grant == JWT_BEARER:
            audience = "https://%s/o/oauth2/token" % self.headers.get("Host", "")
            assertion = form.get("assertion", "")
            problem = assertion_problem(state, assertion, audience)
            if problem:
                return self.refuse(400, "invalid_grant", "Invalid JWT: " + problem)
            claims = json.loads(padded_segment(assertion.split(".")[1]))
            return self.send(200, state.issue(claims["prn"], claims["scope"], refresh=False))
        if form.get("client_id") != config.get("client_id") or form.get("client_secret") != config.get("client_secret"):
            return self.refuse(401, "invalid_client", "The OAuth client was not found.")
        if grant == "refresh_token":
            account = state.refresh_tokens.get(form.get("refresh_token", ""))
            if account is None:
                return self.refuse(400, "invalid_grant", "Token has been expired or revoked.")
            return self.send(200, state.issue(account, "", refresh=False))
        if grant == "authorization_code":
            if form.get("redirect_uri") != state.redirect_uri:
                return self.refuse(400, "redirect_uri_mismatch", "Bad Request")
            with state.lock:
                issued = state.codes.pop(form.get("code", ""), None)
            if not issued:
                return self.refuse(400, "invalid_grant", "Malformed auth code.")
            if oauth_service.pkce_challenge(form.get("code_verifier", "")) != issued["challenge"]:
                return self.refuse(400, "invalid_grant", "Invalid code verifier.")
            return self.send(200, state.issue(issued["account"], issued["scope"], refresh=True))
        self.refuse(400, "unsupported_grant_type", "Invalid grant_type: " + grant)

    # ---- Gmail and Drive ----

    def api(self, url):
        state = self.server.state
        query = urllib.parse.parse_qs(url.query)
        account = oauth_service.token_owner(self)
        if "access_token" in query or account is None:
            return self.send(401, {"error": {"code": 401, "message": "Request is missing required authentication "
                                             "credential.", "status": "UNAUTHENTICATED"}})
        if url.path == "/gmail/v1/users/me/profile":
            for profile in state.config.get("profiles", []):
                if profile["emailAddress"].lower() == account.lower():
                    return self.send(200, profile)
            return self.api_error(400, "Mail service not enabled")
        prefix = "/drive/v3/drives/"
        if url.path.startswith(prefix):
            wanted = urllib.parse.unquote(url.path[len(prefix):])
            for drive in state.config.get("drives", []):
                if drive["id"] == wanted:
                    return self.send(200, drive)
            return self.api_error(404, "Shared drive not found: " + wanted)
        self.send(404, text="no route")

    def do_GET(self):
        url = self.record(b"")
        if url.path == "/o/oauth2/auth":
            return self.authorize(urllib.parse.parse_qs(url.query))
        if url.path == "/signin/redirect":
            return self.redirect_page(urllib.parse.parse_qs(url.query))
        self.api(url)

    def do_POST(self):
        body = self.read_body()
        url = self.record(body)
        if url.path != "/o/oauth2/token":
            return self.send(404, text="no route")
        self.token(recording_server.form_fields(body))


def check_config(config):
    found = []
    for profile in config.get("profiles", []):
        found += schema_check.problems("google:gmail.v1:Profile", profile)
    for drive in config.get("drives", []):
        found += schema_check.problems("google:drive.v3:Drive", drive)
    return found


def main():
    if any(argument in ("--seed", "--dump", "--check", "--add") for argument in sys.argv[1:]):
        import google_service
        return google_service.main(sys.argv[1:])
    return oauth_service.serve_from_command_line(__doc__.split("\n\n")[0], "fake_google", Handler, State,
                                                 check_config)


if __name__ == "__main__":
    sys.exit(main())
