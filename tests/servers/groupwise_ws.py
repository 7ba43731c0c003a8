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

The seed folder holds users.json (users with passwords and proxy rights,
trusted applications, categories; see gws_sessions.py). A loginRequest
signs in a user by password (PlainText), a trusted application for any
user (TrustedApplication), or a user for another's mailbox (Proxy), and
refuses with GroupWise's codes 53505 (unknown user) and 53273 (wrong
password or key, no proxy right); other methods need the session of a
login in the SOAP header ("<gwt:code>59910</gwt:code>" otherwise). The
category list comes from the same module; the folder and address-book
lists, the items of address books and the cursors over the folders' items
from the seed's mail/, calendar/, contacts/, tasks/ and shared.json
(gws_mailbox.py, gws_lists.py).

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
     "after": 1,                      let this many requests of the action
                                      pass first (counted from the start)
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
import select
import socket
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gws_items  # noqa: E402
import gws_lists  # noqa: E402
import gws_mailbox  # noqa: E402
import gws_rules  # noqa: E402
import gws_schema  # noqa: E402
import gws_sessions  # noqa: E402
import gws_writes  # noqa: E402
import recording_server  # noqa: E402

from lxml import etree  # noqa: E402  python3-lxml

ENDPOINT = "/soap"
SESSION_INVALID = 59910


answer_envelope = gws_sessions.envelope
status = gws_sessions.status


def fault(text, code="SOAP-ENV:Server"):
    return ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s"><SOAP-ENV:Body>'
            '<SOAP-ENV:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring></SOAP-ENV:Fault>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (gws_schema.SOAP, code, escape(text)))


def response_name(action):
    return action[:-len("Request")] + "Response" if action.endswith("Request") else action + "Response"


# ---- the methods ----

class Methods(gws_lists.MailboxMethods, gws_sessions.SessionMethods, gws_items.ItemMethods,
              gws_rules.RuleMethods, gws_writes.WriteMethods):
    """The answers, one method per action; each returns (HTTP status,
    answer text) for the method element and the signed-in user, and may
    add a third value, the change to make once the answer has been sent
    whole. The session methods are gws_sessions.py's, the lists and
    cursors gws_lists.py's, the items and attachments gws_items.py's, the
    rules gws_rules.py's, the created folders and mail gws_writes.py's."""

    def __init__(self, users, mailbox, seed=None):
        self.users = users
        self.mailbox = mailbox
        self.seed = seed
        self.item_store = gws_items.ItemStore(seed, mailbox)


# ---- the server ----

class State:
    def __init__(self, schema, users, script, mailbox, seed=None):
        self.schema = schema
        self.users = users
        self.methods = Methods(users, mailbox, seed)
        self.lock = threading.Lock()
        self.script = [[answer, int(answer.get("times", 1))] for answer in script.get("answers", [])]

    def scripted(self, action):
        """The answer the script gives this request, or None. Every entry
        of the action counts the request against its "after" first."""
        chosen = None
        with self.lock:
            for entry in self.script:
                answer = entry[0]
                if answer.get("action", action) != action:
                    continue
                if answer.get("after", 0) > 0:
                    answer["after"] -= 1
                    continue
                if entry[1] > 0 and chosen is None:
                    entry[1] -= 1
                    chosen = answer
        return chosen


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
        user = state.users.user_of(session)
        commit = None
        if handler is None:
            status_, answer = 500, fault("The fake GroupWise server does not answer %s." % action)
        elif action != "loginRequest" and user is None:
            status_, answer = 200, answer_envelope(response_name(action), status(SESSION_INVALID, "Invalid session"))
        else:
            method_element = etree.fromstring(body).find("{%s}Body" % gws_schema.SOAP)[0]
            result = handler(method_element, user, session)
            status_, answer = result[0], result[1]
            commit = result[2] if len(result) > 2 else None
        if commit is not None and self.peer_gone():
            # The client went away while the answer was held: nothing is stored.
            return self.drop()
        try:
            self.answer(int(scripted.get("status", status_)), answer, scripted)
            self.wfile.flush()
        except OSError:
            return None
        if commit is not None and scripted.get("drop_after") is None:
            commit()

    def peer_gone(self):
        """True when the client has closed its side of the connection."""
        try:
            ready, _, _ = select.select([self.connection], [], [], 0)
            if not ready:
                return False
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except (OSError, ValueError):
            return True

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
    servers[0].state = State(schema, gws_sessions.Users(args.seed), script, gws_mailbox.Mailbox(args.seed),
                             args.seed)
    recording_server.serve(servers, args.port_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
