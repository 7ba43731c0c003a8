"""The fake EWS server's WorkMail mode (fake_ews.py --workmail): what an
Amazon WorkMail EWS endpoint does besides Exchange Web Services.

    fake_ews.py --workmail --service-token TOKEN --seed DIR --user ADDRESS
                --password TEXT ...

- Every answer, 401s included, carries an "X-amzn-request-id" header, a
  new id per answer.
- Credentials: Basic (--user and --password) or "Bearer TOKEN" with the
  token the WorkMail service fake issues (amz_service.py's "token"); no
  NTLM. A 401 offers Basic and Bearer.
- Token renewal: --service-token may be given more than once, the tokens
  in the order they are issued. The first request bearing a later token
  retires the earlier ones as expired: from then on they, and the
  sessions opened before, count for nothing.
- Sessions: the first answer to a request with valid credentials sets a
  session cookie ("Set-Cookie: workmail-session=..."); a later request that
  sends it back is taken without credentials (a logon without a role
  sends an empty Authorization header after it). An unknown cookie counts
  for nothing.
- Impersonation: an ExchangeImpersonation header must name the logon user
  (--user, any case); another address gets HTTP 500 with Exchange's
  ErrorImpersonateUserDenied fault.
- Distribution lists: WorkMail gives a list's members only inside its MIME
  content, a message whose body is a TNEF stream (application/ms-tnef,
  Base64); GetItem of a list with AllProperties answers that MimeContent
  and no Members element (list_mime_content()).
"""
import base64
import itertools
import secrets
import struct
import threading

from lxml import etree  # python3-lxml

import ews_schema
from ews_operations import fault

COOKIE = "workmail-session"
IMPERSONATION = "{%s}ExchangeImpersonation" % ews_schema.TYPES
ADDRESS = "{%s}PrimarySmtpAddress" % ews_schema.TYPES


class WorkMailMode:
    def __init__(self, user, password, service_tokens):
        self.user = user
        self.password = password
        self.service_tokens = [token for token in service_tokens or [] if token]
        self.current_token = 0
        self.sessions = set()
        self.lock = threading.Lock()
        self.ids = itertools.count(1)
        self.offered = ["Basic", "Bearer"]

    def request_id(self):
        with self.lock:
            return "wm-%08d-0000-4000-8000-000000000000" % next(self.ids)

    def session_of(self, headers):
        """The session id a request's Cookie header sends back, if known."""
        for cookie in (headers.get("Cookie") or "").split(";"):
            name, _, value = cookie.strip().partition("=")
            if name == COOKIE:
                with self.lock:
                    return value if value in self.sessions else None
        return None

    def authenticate(self, headers):
        """(True when the request may go on, the session cookie to set or
        None)."""
        header = headers.get("Authorization", "")
        scheme, _, value = header.partition(" ")
        if scheme.lower() == "bearer":
            self.retire_tokens_before(value.strip())
        if self.session_of(headers):
            return True, None
        valid = False
        if scheme.lower() == "basic":
            try:
                user, _, password = base64.b64decode(value.strip()).decode("utf-8").partition(":")
                valid = user.lower() == self.user.lower() and password == self.password
            except ValueError:
                valid = False
        elif scheme.lower() == "bearer":
            valid = value.strip() in self.service_tokens[self.current_token:]
        if not valid:
            return False, None
        session = secrets.token_hex(16)
        with self.lock:
            self.sessions.add(session)
        return True, "%s=%s; Path=/; Secure; HttpOnly" % (COOKIE, session)

    def retire_tokens_before(self, token):
        """A later token in use: the earlier ones and their sessions
        expire."""
        with self.lock:
            if token in self.service_tokens[self.current_token + 1:]:
                self.current_token = self.service_tokens.index(token)
                self.sessions.clear()

    def impersonation_fault(self, body):
        """The fault for an impersonation header naming another user, or
        None."""
        try:
            envelope = etree.fromstring(body)
        except etree.XMLSyntaxError:
            return None
        for impersonation in envelope.iter(IMPERSONATION):
            address = impersonation.find(".//" + ADDRESS)
            named = (address.text or "").strip() if address is not None else ""
            if named.lower() != self.user.lower():
                return fault("a:ErrorImpersonateUserDenied",
                             "The account does not have permission to impersonate the requested user.",
                             "ErrorImpersonateUserDenied")
        return None


def utf16z(text):
    """A NUL-terminated UTF-16LE string."""
    return text.encode("utf-16-le") + b"\0\0"


def tnef_members(list_name, members):
    """The member stream of a WorkMail list's TNEF body: a 119-byte header
    block beginning with the TNEF signature's first bytes 78 9F, the
    length and UTF-16 text of the list's name, a run of NUL bytes ended by
    a non-zero one, 27 bytes, the member count, 28 bytes, and per member
    three NUL-terminated UTF-16 strings (display name, a second name,
    address), each padded with NUL bytes, and 28 bytes. The byte runs the
    readers leave alone are filled with non-zero bytes, as the next string
    read stops at the first non-zero byte."""
    name = list_name.encode("utf-16-le")
    out = b"\x78\x9f\x3e\x22" + bytes([0x90]) * 115
    out += struct.pack("<I", len(name)) + name + b"\0\0\0" + b"\x01"
    out += bytes([0x02]) * 27 + struct.pack("<I", len(members)) + bytes([0x03]) * 28
    for member in members:
        address = member["address"]
        out += utf16z(member["name"] or address) + b"\0\0"
        out += utf16z("SMTP:" + address.upper())
        out += utf16z(address) + b"\0\0\0\0"
        out += bytes([0x04]) * 28
    return out


def list_mime_content(list_name, members):
    """A WorkMail list's MIME content: headers, an empty line, the TNEF
    stream in Base64 lines of 76 characters, and an empty line."""
    encoded = base64.b64encode(tnef_members(list_name, members)).decode("ascii")
    lines = [encoded[at:at + 76] for at in range(0, len(encoded), 76)]
    mime = ("From: \r\nSubject: %s\r\nMIME-Version: 1.0\r\nContent-Type: application/ms-tnef; "
            "name=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n%s\r\n\r\n"
            % (list_name.replace("\r", " ").replace("\n", " "), "\r\n".join(lines)))
    return base64.b64encode(mime.encode("utf-8")).decode("ascii")


def self_test(schema):
    """Validates GetItem of a WorkMail list (its MimeContent, no Members)
    against the schema; returns 0 or 1."""
    import os
    import tempfile

    import ews_contact_items
    import ews_mailbox

    mailbox = ews_mailbox.Mailbox("ann@example.org")
    mailbox.workmail = True
    folder_path = tempfile.mkdtemp()
    os.makedirs(os.path.join(folder_path, "Contacts"))
    with open(os.path.join(folder_path, "Contacts", "team.vcf"), "w", encoding="utf-8") as out:
        out.write("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
                  "MEMBER;CN=Bob:mailto:bob@example.org\r\nEND:VCARD\r\n")
    ews_mailbox.Folder(mailbox, "Contacts", mailbox.top)
    ews_contact_items.seed(mailbox, folder_path)
    item = mailbox.folder_by_name("contacts").items[0]
    request = etree.fromstring(
        '<m:GetItem xmlns:m="%s" xmlns:t="%s"><m:ItemShape><t:BaseShape>AllProperties</t:BaseShape>'
        '<t:BodyType>Text</t:BodyType></m:ItemShape><m:ItemIds><t:ItemId Id="%s"/></m:ItemIds></m:GetItem>'
        % (ews_schema.MESSAGES, ews_schema.TYPES, item.id))
    _, answer = ews_contact_items.ContactOperations(mailbox).GetItem(request, None)
    problem = schema.check_answer(answer.encode("utf-8"))
    if not problem and ("<t:MimeContent" not in answer or "<t:Members>" in answer):
        problem = "the list's members are not in its MIME content alone"
    print("GetItem (WorkMail list): %s" % (problem or "valid"))
    return 1 if problem else 0
