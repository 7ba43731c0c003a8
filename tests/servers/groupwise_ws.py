#!/usr/bin/python3
"""A fake GroupWise Web Services server on 127.0.0.1 (Debian's Python with
python3-lxml) that checks every request against the published GroupWise
schema and answers from a mailbox model read from a seed folder.

    groupwise_ws.py --cert PEM --key KEY --seed DIR --log FILE --port-file FILE
                    [--script SCRIPT.json]
    groupwise_ws.py --check FILE    checks one request (a SOAP envelope, or
                                    the bare method element): exit 0, or 1
                                    with the reason

It binds port 0, writes the port to --port-file (whole) and serves
POST /soap over TLS until it is stopped (SIGTERM). Requests are dispatched
on their SOAPAction ("getItemRequest"; the WSDL's "...RequestMessage"
names the same method), which must name the Body's method.

The seed folder holds users.json:
    {"users": [{"name": "ann", "password": "secret", "email": "ann@example.org",
                "displayName": "Ann Lee", "recipType": "User"}],
     "trusted": [{"name": "migration", "key": "trusted-key"}],
     "version": "8.0.2"}
A loginRequest signs in a user by password (PlainText), a trusted
application for any user (TrustedApplication), or a user for another's
mailbox (Proxy); other methods need the session of a login in the SOAP
header ("<gwt:code>59910</gwt:code>" otherwise). Later parts of the
connector add mail/, calendar/, contacts/, tasks/ and rules.json.

Every request's Body child is validated against methods.xsd and types.xsd
of ../shared/fixtures/schemas/groupwise (gws_schema.py: the normalisation
and the pinned table of what the connector sends that the schema lacks);
a refused request gets HTTP 500 with the fault "schema validation:
<reason>". Every request is appended to --log as one JSON line before it
is answered, as fake_https.py writes them, plus "action" (the SOAPAction),
"operation" (the same), "schema_error" (the reason, or null) and
"refused" (true or false).

SCRIPT.json: {"answers": [ANSWER, ...]}, taken in turn by the requests
they match, each "times" times (default 1); every key is optional:
    {"action": "getItemRequest",      match only this action
     "times": 2,
     "status": 503,                   the HTTP status of the answer
     "fault": "text",                 a SOAP fault with this faultstring
                                      (status 500 unless given)
     "code": 53505,                   a normal answer whose status holds
                                      this <gwt:code>
     "delay": 0.5,                    seconds before answering
     "drop": true,                    close the connection unanswered
     "drop_after": 300,               send the headers and this many bytes
                                      of the answer, then close
     "chunks": [100, 7]}              chunked transfer in these sizes (the
                                      last repeats)
Answers use the gwm: (methods) and gwt: (types) prefixes and come on one
line, as GroupWise sends them.
"""
import argparse
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gws_schema  # noqa: E402
import recording_server  # noqa: E402

from lxml import etree  # noqa: E402  python3-lxml

ENDPOINT = "/soap"
SESSION_INVALID = 59910
LOGIN_FAILED = 53505


def answer_envelope(method, inner):
    return ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="%s" xmlns:gwm="%s" xmlns:gwt="%s"><SOAP-ENV:Body><gwm:%s>%s</gwm:%s>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (gws_schema.SOAP, gws_schema.METHODS, gws_schema.TYPES,
                                                      method, inner, method))


def status(code, description=""):
    text = "<gwt:code>%d</gwt:code>" % code
    if description:
        text += "<gwt:description>%s</gwt:description>" % escape(description)
    return "<gwm:status>%s</gwm:status>" % text


def fault(text, code="SOAP-ENV:Server"):
    return ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s"><SOAP-ENV:Body>'
            '<SOAP-ENV:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring></SOAP-ENV:Fault>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (gws_schema.SOAP, code, escape(text)))


def response_name(action):
    return action[:-len("Request")] + "Response" if action.endswith("Request") else action + "Response"


# ---- the mailbox model ----

class Mailbox:
    def __init__(self, seed):
        users = {}
        if seed:
            with open(os.path.join(seed, "users.json"), encoding="utf-8") as source:
                users = json.load(source)
        self.users = {user["name"].lower(): user for user in users.get("users", [])}
        self.trusted = {entry["name"]: entry["key"] for entry in users.get("trusted", [])}
        self.version = users.get("version", "8.0.2")
        self.sessions = {}
        self.lock = threading.Lock()

    def login(self, auth):
        """(user, None) for the mailbox the auth element opens, else
        (None, the reason)."""
        kind = (auth.get("{%s}type" % gws_schema.XSI) or auth.get("type") or "").rpartition(":")[2]
        values = {etree.QName(child).localname: (child.text or "") for child in auth if isinstance(child.tag, str)}
        user = self.users.get(values.get("username", "").lower())
        if kind == "PlainText":
            if user and user.get("password") == values.get("password"):
                return user, None
        elif kind == "TrustedApplication":
            if user and self.trusted.get(values.get("name")) == values.get("key"):
                return user, None
        elif kind == "Proxy":
            owner = self.users.get(values.get("proxy", "").lower())
            if user and owner and user.get("password") == values.get("password"):
                return owner, None
        return None, "Invalid user name or password"

    def open_session(self, user):
        session = secrets.token_hex(12)
        with self.lock:
            self.sessions[session] = user
        return session

    def user_of(self, session):
        with self.lock:
            return self.sessions.get(session)

    def close_session(self, session):
        with self.lock:
            self.sessions.pop(session, None)


class Methods:
    """The answers, one method per action; each returns (HTTP status,
    answer text) for the method element and the signed-in user."""

    def __init__(self, mailbox):
        self.mailbox = mailbox

    def loginRequest(self, method, user, session):
        auth = method.find("{%s}auth" % gws_schema.METHODS)
        if auth is None:
            auth = method.find("auth")
        user, reason = self.mailbox.login(auth) if auth is not None else (None, "no auth element")
        if user is None:
            return 200, answer_envelope("loginResponse", status(LOGIN_FAILED, reason))
        session = self.mailbox.open_session(user)
        # The user's name is required; a user without a display name goes by
        # the login name.
        shown = dict(user, displayName=user.get("displayName") or user["name"])
        info = "".join("<gwt:%s>%s</gwt:%s>" % (name, escape(str(shown[key])), name)
                       for name, key in (("name", "displayName"), ("email", "email"), ("recipType", "recipType"))
                       if shown.get(key))
        return 200, answer_envelope("loginResponse", "<gwm:session>%s</gwm:session><gwm:userinfo>%s</gwm:userinfo>"
                                    "<gwm:gwVersion>%s</gwm:gwVersion>%s" % (session, info, self.mailbox.version,
                                                                             status(0)))

    def logoutRequest(self, method, user, session):
        self.mailbox.close_session(session)
        return 200, answer_envelope("logoutResponse", status(0))


# ---- the server ----

class State:
    def __init__(self, schema, mailbox, script):
        self.schema = schema
        self.mailbox = mailbox
        self.methods = Methods(mailbox)
        self.lock = threading.Lock()
        self.script = [[answer, int(answer.get("times", 1))] for answer in script.get("answers", [])]

    def scripted(self, action):
        with self.lock:
            for entry in self.script:
                answer = entry[0]
                if entry[1] > 0 and answer.get("action", action) == action:
                    entry[1] -= 1
                    return answer
        return None


def action_of(header):
    action = (header or "").strip().strip('"')
    return action[:-len("Message")] if action.endswith("RequestMessage") else action


def session_of(data):
    try:
        root = etree.fromstring(data, etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True))
    except etree.XMLSyntaxError:
        return ""
    header = root.find("{%s}Header" % gws_schema.SOAP)
    for element in ([] if header is None else header.iter()):
        if isinstance(element.tag, str) and etree.QName(element).localname == "session":
            return (element.text or "").strip()
    return ""


class Handler(recording_server.RecordingHandler):
    def do_POST(self):
        body = self.read_body()
        state = self.server.state
        action = action_of(self.headers.get("SOAPAction"))
        if urllib.parse.urlsplit(self.path).path != ENDPOINT:
            self.record(body, {"action": action, "operation": action, "schema_error": None, "refused": False})
            return self.send(404, text="no route")
        method, error = state.schema.check_request(body)
        if not error and method != action:
            error = "the SOAPAction %s does not name the body's method %s" % (action or "(none)", method)
        self.record(body, {"action": action, "operation": action, "schema_error": error, "refused": bool(error)})
        if error:
            return self.answer(500, fault("schema validation: %s" % error))
        scripted = state.scripted(action) or {}
        if scripted.get("delay"):
            time.sleep(float(scripted["delay"]))
        if scripted.get("drop"):
            return self.drop()
        if "fault" in scripted:
            return self.answer(int(scripted.get("status", 500)), fault(scripted["fault"]), scripted)
        if "code" in scripted:
            return self.answer(int(scripted.get("status", 200)),
                               answer_envelope(response_name(action), status(int(scripted["code"]))), scripted)
        session = session_of(body)
        handler = getattr(state.methods, action, None) if action.endswith("Request") else None
        user = state.mailbox.user_of(session)
        if handler is None:
            status_, answer = 500, fault("The fake GroupWise server does not answer %s." % action)
        elif action != "loginRequest" and user is None:
            status_, answer = 200, answer_envelope(response_name(action), status(SESSION_INVALID, "Invalid session"))
        else:
            method_element = etree.fromstring(body).find("{%s}Body" % gws_schema.SOAP)[0]
            status_, answer = handler(method_element, user, session)
        self.answer(int(scripted.get("status", status_)), answer, scripted)

    def answer(self, status_, text, scripted=None):
        scripted = scripted or {}
        self.send_scripted(status_, text.encode("utf-8"), "text/xml; charset=utf-8", scripted.get("chunks"),
                           scripted.get("drop_after"))


# ---- the check by hand ----

def check_file(path):
    with open(path, "rb") as source:
        data = source.read()
    schema = gws_schema.GwsSchema()
    if b"Envelope" not in data:
        data = ('<soap:Envelope xmlns:soap="%s" xmlns:t="%s" xmlns:m="%s"><soap:Body>' %
                (gws_schema.SOAP, gws_schema.TYPES, gws_schema.METHODS)).encode("utf-8") + data + \
            b"</soap:Body></soap:Envelope>"
    method, error = schema.check_request(data)
    if error:
        print("%s: %s" % (path, error))
        return 1
    print("%s: %s request is valid" % (path, method))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--seed")
    parser.add_argument("--log")
    parser.add_argument("--port-file")
    parser.add_argument("--script")
    args = parser.parse_args()
    try:
        if args.check:
            return check_file(args.check)
        missing = [name for name in ("cert", "key", "seed", "log", "port_file") if getattr(args, name) is None]
        if missing:
            parser.error("the server needs --" + ", --".join(name.replace("_", "-") for name in missing))
        script = {}
        if args.script:
            with open(args.script, encoding="utf-8") as source:
                script = json.load(source)
        schema = gws_schema.GwsSchema()
    except gws_schema.SchemaMissing as problem:
        print("groupwise_ws: %s" % problem, file=sys.stderr)
        return 2
    servers = recording_server.open_servers(Handler, 1, args.cert, args.key, args.log)
    servers[0].state = State(schema, Mailbox(args.seed), script)
    recording_server.serve(servers, args.port_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
