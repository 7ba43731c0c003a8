#!/usr/bin/python3
"""A fake Exchange Web Services server on 127.0.0.1 (Debian's Python with
python3-lxml) that checks every request against Exchange's published schema
and answers from a mailbox seeded from a folder of .eml files.

    fake_ews.py --cert PEM --key KEY --seed FOLDER --user ADDRESS
                --password TEXT --log FILE --port-file FILE [--config SCRIPT.json]
                [--version 14]      answer as Exchange 2010 SP2 (major version 14)
                [--rules FILE]      the Inbox rules (ews_rule_operations.py)
                [--workmail --service-token TOKEN...]
                                    answer as an Amazon WorkMail endpoint
                                    (ews_workmail_mode.py)
                [--store DIR]       with --workmail: keep written messages
                                    only once their answer went out whole,
                                    and write them under DIR
                                    (ews_workmail_store.py)
                [--check-answers]   validate each answer the fake builds
                                    as well (see below)
    fake_ews.py --check FILE.xml     validates one request: exit 0, or 1
                                     with the reason
    fake_ews.py --self-test [--seed FOLDER]
                                     validates one answer of each kind
                                     against messages.xsd: exit 0 or 1

It binds port 0, writes the port to --port-file (whole) and serves
POST /EWS/Exchange.asmx over TLS until it is stopped (SIGTERM).

Credentials: Basic (--user and --password), NTLM (the handshake on the
connection, then the NTLMv2 response checked against --password; the user
as --user, or "DOMAIN\\user" forms whose whole text or user part is --user)
and Bearer (a token the identity fake of the config accepts for --user, as
token_check.py asks it). A request without valid credentials gets 401 with
one WWW-Authenticate header per offered scheme.

Every request's soap:Header elements and its Body child are validated
against ../shared/fixtures/schemas/ews (ews_schema.py); a failing request
gets what Exchange answers, HTTP 500 with the fault "The request failed
schema validation: <the validator's message>".

Every request is appended to --log as one JSON line before it is answered,
as fake_https.py writes them, plus "operation" (the Body child's local
name, "" for none), "schema_error" (the validator's message, or null) and
"seq" (the line's number, from 0). With --check-answers every answer an
operation builds (not a scripted fault or body_file) is validated against
the schema too, and one that fails adds a line {"answer_to": <the
request's seq>, "operation": ..., "answer_error": <the validator's
message>}.

SCRIPT.json:
    {"auth": ["NTLM", "Basic", "Bearer"],       offered schemes (default NTLM
                                                and Basic, and Bearer with
                                                an identity fake)
     "identity": "127.0.0.1:<port>",            the identity fake for Bearer
     "identity_ca": "/path/ca.pem",             its CA (default ca.pem beside --cert)
     "mailbox": "boss@contoso.example",         the mailbox served (default
                                                --user, who signs in); a
                                                DistinguishedFolderId naming
                                                another Mailbox gets
                                                ErrorNonExistentMailbox
     "folders", "generate_folders", "public_folders", "generate_public_folders":
                                                more folders (ews_folder_seed.py)
     "refuse_subjects": ["text"],               CreateItem refuses each message whose
                                                subject holds a text (ews_writer_operations.py)
     "answers": [ANSWER, ...]}                  taken in turn by the requests
                                                they match, each "times" times
an ANSWER (every key optional):
    {"operation": "GetItem",                    match only this operation
     "times": 1,
     "status": 500, "fault": "text",            a SOAP fault with that status
     "faultcode": "a:ErrorInternalServerError",
     "back_off": 30000,                         BackOffMilliseconds in the fault
     "codes": ["NoError", "ErrorItemNotFound"], response code per item of the
                                                normal answer (the last repeats)
     "body_file": "/path",                      this file's bytes as the answer
     "delay": 0.5,                              seconds before answering
     "delay_after": 0.5,                        seconds after the operation ran
                                                (an item stored) before answering
     "drop": true,                              close the connection unanswered
     "drop_after": 300,                         send the headers and this many
                                                bytes of the answer, then close
     "chunks": [100, 7],                        chunked transfer in these sizes
                                                (the last repeats)
     "no_server_version": true}                 the answer without its
                                                ServerVersionInfo
Answers come on one line, as Exchange sends them.

Operations: GetFolder, FindFolder (Shallow and Deep), FindItem, GetItem,
CreateItem (MIME content or subject and body; saved to a folder) and
CreateFolder (ErrorFolderExists for a name its parent holds). The
answers: ews_operations.py; the mailbox: ews_mailbox.py. The item
operations as the mail reader uses them (FindItem pages and restriction,
GetItem with MIME content, properties and meeting items, GetAttachment,
ExpandDL) and the item properties seeded from "<name>.eml.json" files
beside the messages: ews_item_operations.py. SyncFolderItems, UpdateItem,
DeleteItem and DeleteFolder: ews_sync_operations.py. CreateAttachment:
ews_attachment_operations.py. FindItem's IsEqualTo restrictions for the
writers' look-ups: ews_lookup_operations.py. Calendar entries from .ics
files (and their "<name>.ics.json" sidecars), GetItem of them and of their
changed occurrences, and ResolveNames: ews_calendar_items.py. Contacts
and distribution lists from .vcf files, ExpandDL and UpdateItem of lists:
ews_contact_items.py. Tasks from .ics files of VTODOs, GetItem of them,
CreateItem of tasks and the look-ups of written tasks: ews_task_items.py.
CreateItem of
calendar entries (stored so that they are read back; ErrorTimeZone and
ErrorRecurrenceHasNoOccurrence as Exchange gives them):
ews_calendar_writer_operations.py. A series' occurrences by instance
index, DeleteItem and UpdateItem of them, attendees added to an entry, and
the answers to meeting requests: ews_occurrence_operations.py.
CreateItem of contacts and
distribution lists (stored so that they are read back), their look-ups,
"refuse_contacts" and --version: ews_contact_writer_operations.py.
GetInboxRules and UpdateInboxRules (the --rules seed, rules stored as
they are created, "refuse_rules"): ews_rule_operations.py.
"""
import argparse
import base64
import json
import os
import re
import ssl
import sys
import threading
import time
import http.client
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ews_calendar_items  # noqa: E402
import ews_contact_items  # noqa: E402
import ews_contact_writer_operations  # noqa: E402
import ews_folder_seed  # noqa: E402
import ews_item_operations  # noqa: E402
import ews_lookup_operations  # noqa: E402
import ews_mailbox  # noqa: E402
import ews_occurrence_operations  # noqa: E402
import ews_operations  # noqa: E402
import ews_rule_operations  # noqa: E402
import ews_schema  # noqa: E402
import ews_sync_operations  # noqa: E402
import ews_task_items  # noqa: E402
import ews_workmail_mode  # noqa: E402
import ews_workmail_store  # noqa: E402
import ntlm_server  # noqa: E402
import recording_server  # noqa: E402
from ews_operations import Operations, fault, schema_fault  # noqa: E402

from lxml import etree  # noqa: E402  python3-lxml

ENDPOINT = "/EWS/Exchange.asmx"


# ---- the server ----

class State:
    def __init__(self, args, config, schema, mailbox):
        self.args = args
        self.config = config
        self.schema = schema
        self.mailbox = mailbox
        rules = ews_rule_operations.read_seed(args.rules, mailbox, schema) if args.rules else []
        self.operations = ews_rule_operations.RuleOperations(mailbox, config, rules)
        self.lock = threading.Lock()
        self.script = [[answer, int(answer.get("times", 1))] for answer in config.get("answers", [])]
        self.tokens = {}
        default = ["NTLM", "Basic"] + (["Bearer"] if config.get("identity") else [])
        self.offered = config.get("auth", default)
        self.workmail = ews_workmail_mode.WorkMailMode(args.user, args.password, args.service_token) \
            if args.workmail else None
        if self.workmail:
            self.offered = self.workmail.offered
        self.store = ews_workmail_store.WorkMailStore(args.store) if args.workmail and args.store else None

    def scripted(self, operation):
        with self.lock:
            for entry in self.script:
                answer = entry[0]
                if entry[1] > 0 and answer.get("operation", operation) == operation:
                    entry[1] -= 1
                    return answer
        return None

    def user_matches(self, user, domain=""):
        wanted = self.args.user.lower()
        return user.lower() == wanted or ("%s\\%s" % (domain, user)).lower() == wanted

    def bearer_valid(self, token):
        with self.lock:
            if token in self.tokens:
                return self.tokens[token]
        host = self.config.get("identity")
        ca = self.config.get("identity_ca") or os.path.join(os.path.dirname(self.args.cert), "ca.pem")
        name, port = host.rsplit(":", 1)
        connection = http.client.HTTPSConnection(name, int(port), context=ssl.create_default_context(cafile=ca),
                                                 timeout=10)
        try:
            connection.request("GET", "/beta/users/" + urllib.parse.quote(self.args.user),
                               headers={"Authorization": "Bearer " + token})
            valid = connection.getresponse().status == 200
        except OSError as problem:
            print("fake_ews: cannot ask the identity fake at %s: %s" % (host, problem), file=sys.stderr)
            return False
        finally:
            connection.close()
        with self.lock:
            self.tokens[token] = valid
        return valid


class Handler(recording_server.RecordingHandler):
    ntlm_challenge = None
    ntlm_reply = None
    ntlm_user = None
    set_cookie = None

    def end_headers(self):
        workmail = self.server.state.workmail
        if workmail:
            self.send_header("X-amzn-request-id", workmail.request_id())
            if self.set_cookie:
                self.send_header("Set-Cookie", self.set_cookie)
                self.set_cookie = None
        super().end_headers()

    def log_request_line(self, body, operation, schema_error):
        url = urllib.parse.urlsplit(self.path)
        entry = {"method": self.command, "path": url.path, "query": url.query,
                 "headers": {}, "body": body.decode("utf-8", "replace"), "operation": operation,
                 "schema_error": schema_error}
        # A header sent twice is logged as one, its values joined by ", ",
        # so a test sees every one of them.
        for name, value in self.headers.items():
            entry["headers"][name] = entry["headers"][name] + ", " + value if name in entry["headers"] else value
        with self.server.log_lock:
            seq = entry["seq"] = getattr(self.server, "logged", 0)
            self.server.logged = seq + 1
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        return seq

    def log_answer_error(self, seq, operation, answer):
        """With --check-answers: one line for an answer the schema refuses
        (a test's "replace" texts can make one that is not even XML; it is
        still sent)."""
        try:
            problem = self.server.state.schema.check_answer(
                answer.encode("utf-8") if isinstance(answer, str) else answer)
        except etree.XMLSyntaxError as error:
            problem = "not well-formed: %s" % error
        if problem:
            with self.server.log_lock:
                with open(self.server.log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"answer_to": seq, "operation": operation, "answer_error": problem}) + "\n")

    def challenge(self, ntlm_token=None):
        headers = []
        state = self.server.state
        for scheme in state.offered:
            if scheme == "NTLM":
                headers.append("NTLM " + base64.b64encode(ntlm_token).decode("ascii") if ntlm_token else "NTLM")
            elif scheme == "Basic" and not ntlm_token:
                headers.append('Basic realm="127.0.0.1"')
            elif scheme == "Bearer" and not ntlm_token:
                headers.append("Bearer")
        self.send_response(401)
        for value in headers:
            self.send_header("WWW-Authenticate", value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def authenticated(self):
        """True when the request may go on; else False, and `ntlm_reply`
        holds the CHALLENGE message when the request began NTLM."""
        state = self.server.state
        self.ntlm_reply = None
        if state.workmail:
            valid, self.set_cookie = state.workmail.authenticate(self.headers)
            return valid
        header = self.headers.get("Authorization", "")
        # Scheme names are case-insensitive (RFC 7235): "bearer" is Bearer.
        scheme = header.split(" ", 1)[0].capitalize()
        if scheme == "Ntlm":
            scheme = "NTLM"
        if scheme == "NTLM" and "NTLM" in state.offered:
            token = ntlm_server.decode_header(header)
            kind = ntlm_server.message_type(token or b"")
            if kind == 1:
                self.ntlm_challenge, self.ntlm_reply = ntlm_server.challenge()
                return False
            if kind == 3 and self.ntlm_challenge:
                try:
                    user, domain, response_ = ntlm_server.authenticate_fields(token)
                except ValueError:
                    user, domain, response_ = "", "", b""
                challenge_, self.ntlm_challenge = self.ntlm_challenge, None
                if state.user_matches(user, domain) and ntlm_server.ntlmv2_valid(
                        challenge_, user, domain, state.args.password, response_):
                    self.ntlm_user = user
                    return True
        elif scheme == "Basic" and "Basic" in state.offered:
            try:
                user, _, password = base64.b64decode(header[6:].strip()).decode("utf-8").partition(":")
            except ValueError:
                user, password = "", None
            domain, _, bare = user.rpartition("\\")
            if (state.user_matches(user) or state.user_matches(bare, domain)) and password == state.args.password:
                return True
        elif scheme == "Bearer" and "Bearer" in state.offered:
            if state.bearer_valid(header[7:].strip()):
                return True
        elif not header and self.ntlm_user:
            return True  # the connection NTLM authenticated earlier
        return False

    def do_POST(self):
        body = self.read_body()
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        # Any path that ends in the endpoint: a test's host settings can
        # carry a path of their own, which the log then shows.
        if not url.path.lower().endswith(ENDPOINT.lower()):
            self.log_request_line(body, "", None)
            return self.send(404, text="no route")
        # As on Exchange, the credentials come first: a request that is
        # answered 401 never reaches the schema check.
        if not self.authenticated():
            self.log_request_line(body, ews_schema.operation_of(body), None)
            return self.challenge(self.ntlm_reply)
        operation, error = state.schema.check_request(body)
        seq = self.log_request_line(body, operation, error)
        if error:
            return self.answer(500, schema_fault(error))
        denied = state.workmail.impersonation_fault(body) if state.workmail else None
        if denied:
            return self.answer(500, denied)
        scripted = state.scripted(operation)
        if scripted and scripted.get("delay"):
            time.sleep(float(scripted["delay"]))
        if scripted and scripted.get("drop"):
            return self.drop()
        if scripted and "fault" in scripted:
            return self.answer(int(scripted.get("status", 500)), fault(
                scripted.get("faultcode", "a:ErrorInternalServerError"), scripted["fault"],
                scripted.get("faultcode", "a:ErrorInternalServerError").split(":")[-1], scripted.get("back_off")),
                scripted)
        if scripted and "body_file" in scripted:
            with open(scripted["body_file"], "rb") as source:
                return self.answer(int(scripted.get("status", 200)), source.read(), scripted)
        handler = getattr(state.operations, operation, None) if operation and operation[0].isupper() else None
        if handler is None:
            return self.answer(500, fault("a:ErrorInvalidRequest", "The fake EWS server does not answer %s."
                                          % operation, "ErrorInvalidRequest"))
        with state.mailbox.lock:
            before = state.store.snapshot(state.mailbox) if state.store else None
            status, answer = handler(etree.fromstring(body).find(".//{%s}Body" % ews_schema.SOAP)[0], scripted)
            added = state.store.added(state.mailbox, before) if state.store else []
        if state.args.check_answers:
            self.log_answer_error(seq, operation, answer)
        if scripted and scripted.get("delay_after"):
            time.sleep(float(scripted["delay_after"]))
        if not added:
            return self.answer(int(scripted.get("status", status)) if scripted else status, answer, scripted)
        # WorkMail mode with a store: what the answer does not reach is not kept.
        if ews_workmail_store.peer_closed(self.connection):
            state.store.forget(state.mailbox, added)
            return self.drop()
        kept = state.store.keep(added)
        try:
            self.answer(int(scripted.get("status", status)) if scripted else status, answer, scripted)
            self.wfile.flush()
        except OSError:
            state.store.forget(state.mailbox, added, kept)
            raise
        if scripted and scripted.get("drop_after") is not None:
            state.store.forget(state.mailbox, added, kept)

    def answer(self, status, data, scripted=None):
        data = data.encode("utf-8") if isinstance(data, str) else data
        scripted = scripted or {}
        if scripted.get("no_server_version"):
            data = re.sub(rb"<h:ServerVersionInfo [^>]*/>", b"", data)
        data = ews_contact_writer_operations.server_version_info(data, self.server.state.args.version)
        self.send_scripted(status, data, "text/xml; charset=utf-8", scripted.get("chunks"), scripted.get("drop_after"))


# ---- checks ----

def check_file(path):
    with open(path, "rb") as source:
        operation, error = ews_schema.EwsSchema().check_request(source.read())
    if error:
        print("%s: %s" % (path, error))
        return 1
    print("%s: %s request is valid" % (path, operation or "the"))
    return 0


def self_test(seed):
    """Validates one answer of each kind the fake gives against the schema."""
    schema = ews_schema.EwsSchema()
    mailbox = ews_mailbox.Mailbox("ann@contoso.example")
    mailbox.seed(seed)
    inbox = mailbox.folder_by_name("inbox")
    item = ews_mailbox.Item(mailbox, inbox, b"Subject: self test\r\nMessage-ID: <st@example>\r\n\r\nbody\r\n")
    item.extended["x"] = ({"PropertyTag": "0x1081", "PropertyType": "Integer"}, "102")
    operations = Operations(mailbox)
    every_folder = ('<m:FolderShape><t:BaseShape>AllProperties</t:BaseShape><t:AdditionalProperties>'
                    '<t:ExtendedFieldURI PropertyTag="0x1081" PropertyType="Integer"/></t:AdditionalProperties>'
                    '</m:FolderShape>')
    every_item = ('<m:ItemShape><t:BaseShape>AllProperties</t:BaseShape><t:IncludeMimeContent>true'
                  '</t:IncludeMimeContent><t:AdditionalProperties><t:ExtendedFieldURI PropertyTag="0x1081" '
                  'PropertyType="Integer"/></t:AdditionalProperties></m:ItemShape>')
    requests = {
        "GetFolder": every_folder + '<m:FolderIds><t:DistinguishedFolderId Id="inbox"/>'
                     '<t:DistinguishedFolderId Id="calendar"/></m:FolderIds>',
        "FindFolder": every_folder + '<m:ParentFolderIds><t:DistinguishedFolderId Id="root"/></m:ParentFolderIds>',
        "FindItem": every_item + '<m:ParentFolderIds><t:FolderId Id="%s"/></m:ParentFolderIds>' % inbox.id,
        "GetItem": every_item + '<m:ItemIds><t:ItemId Id="%s"/><t:ItemId Id="cXAtZmFrZS1pdGVtLTk5OTk5OQ=="/>'
                   '</m:ItemIds>' % item.id,
        "CreateItem": '<m:SavedItemFolderId><t:DistinguishedFolderId Id="inbox"/></m:SavedItemFolderId><m:Items>'
                      '<t:Message><t:MimeContent>U3ViamVjdDogbmV3DQoNCmJvZHkNCg==</t:MimeContent></t:Message>'
                      '</m:Items>',
        "CreateFolder": '<m:ParentFolderId><t:DistinguishedFolderId Id="msgfolderroot"/></m:ParentFolderId>'
                        '<m:Folders><t:Folder><t:DisplayName>Inbox</t:DisplayName></t:Folder><t:Folder>'
                        '<t:DisplayName>Projects</t:DisplayName></t:Folder></m:Folders>',
    }
    failed = 0
    for operation, inner in requests.items():
        request = etree.fromstring('<m:%s xmlns:m="%s" xmlns:t="%s"%s>%s</m:%s>' % (
            operation, ews_schema.MESSAGES, ews_schema.TYPES,
            ' Traversal="Deep"' if operation == "FindFolder" else ' Traversal="Shallow"' if operation == "FindItem" else "", inner, operation))
        problem = schema.element_error(request)
        if problem:
            print("%s request of the self-test: %s" % (operation, problem))
            failed = 1
            continue
        _, answer = getattr(operations, operation)(request, None)
        problem = schema.check_answer(answer.encode("utf-8"))
        print("%s: %s" % (operation, problem or "valid"))
        failed |= 1 if problem else 0
    failed |= ews_item_operations.self_test(schema, mailbox)
    failed |= ews_sync_operations.self_test(schema, mailbox)
    failed |= ews_lookup_operations.self_test(schema, mailbox, ews_sync_operations.SyncOperations(mailbox))
    failed |= ews_calendar_items.self_test(schema, mailbox)
    failed |= ews_occurrence_operations.self_test(schema, mailbox)
    failed |= ews_task_items.self_test(schema, mailbox)
    failed |= ews_rule_operations.self_test(schema, mailbox)
    failed |= ews_workmail_mode.self_test(schema)
    for name, answer in (("fault", fault("a:ErrorServerBusy", ews_operations.MESSAGE_TEXTS["ErrorServerBusy"], "ErrorServerBusy",
                                         30000)), ("schema fault", schema_fault("Element 'X': not expected."))):
        try:
            etree.fromstring(answer.encode("utf-8"))
            print("%s: well-formed" % name)
        except etree.XMLSyntaxError as problem:
            print("%s: %s" % (name, problem))
            failed = 1
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--seed")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--log")
    parser.add_argument("--port-file")
    parser.add_argument("--config")
    parser.add_argument("--version", type=int)
    parser.add_argument("--rules")
    parser.add_argument("--workmail", action="store_true")
    parser.add_argument("--service-token", action="append")
    parser.add_argument("--store")
    parser.add_argument("--check-answers", action="store_true")
    args = parser.parse_args()
    try:
        if args.check:
            return check_file(args.check)
        if args.self_test:
            return self_test(args.seed)
        missing = [name for name in ("cert", "key", "user", "password", "log", "port_file")
                   if getattr(args, name) is None]
        if missing:
            parser.error("the server needs --" + ", --".join(name.replace("_", "-") for name in missing))
        config = {}
        if args.config:
            with open(args.config, encoding="utf-8") as source:
                config = json.load(source)
        schema = ews_schema.EwsSchema()
    except ews_schema.SchemaMissing as problem:
        print("fake_ews: %s" % problem, file=sys.stderr)
        return 2
    mailbox = ews_mailbox.Mailbox(config.get("mailbox", args.user))
    mailbox.workmail = args.workmail
    mailbox.seed(args.seed)
    ews_folder_seed.apply(mailbox, config)
    ews_item_operations.seed_item_properties(mailbox, args.seed)
    ews_calendar_items.seed(mailbox, args.seed)
    ews_contact_items.seed(mailbox, args.seed)
    ews_task_items.seed(mailbox, args.seed)
    servers = recording_server.open_servers(Handler, 1, args.cert, args.key, args.log)
    servers[0].state = State(args, config, schema, mailbox)
    recording_server.serve(servers, args.port_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
