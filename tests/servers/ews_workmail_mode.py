"""The fake EWS server's WorkMail mode (fake_ews.py --workmail): what an
Amazon WorkMail EWS endpoint does besides Exchange Web Services.

    fake_ews.py --workmail --service-token TOKEN --seed DIR --user ADDRESS
                --password TEXT ...

- Every answer, 401s included, carries an "X-amzn-request-id" header, a
  new id per answer.
- Credentials: Basic (--user and --password) or "Bearer TOKEN" with the
  token the WorkMail service fake issues (amz_service.py's "token"); no
  NTLM. A 401 offers Basic and Bearer.
- Sessions: the first answer to a request with valid credentials sets a
  session cookie ("Set-Cookie: workmail-session=..."); a later request that
  sends it back is taken without credentials (a logon without a role
  sends an empty Authorization header after it). An unknown cookie counts
  for nothing.
- Impersonation: an ExchangeImpersonation header must name the logon user
  (--user, any case); another address gets HTTP 500 with Exchange's
  ErrorImpersonateUserDenied fault.
"""
import base64
import itertools
import secrets
import threading

from lxml import etree  # python3-lxml

import ews_schema
from ews_operations import fault

COOKIE = "workmail-session"
IMPERSONATION = "{%s}ExchangeImpersonation" % ews_schema.TYPES
ADDRESS = "{%s}PrimarySmtpAddress" % ews_schema.TYPES


class WorkMailMode:
    def __init__(self, user, password, service_token):
        self.user = user
        self.password = password
        self.service_token = service_token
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
        if self.session_of(headers):
            return True, None
        header = headers.get("Authorization", "")
        scheme, _, value = header.partition(" ")
        valid = False
        if scheme.lower() == "basic":
            try:
                user, _, password = base64.b64decode(value.strip()).decode("utf-8").partition(":")
                valid = user.lower() == self.user.lower() and password == self.password
            except ValueError:
                valid = False
        elif scheme.lower() == "bearer":
            valid = bool(self.service_token) and value.strip() == self.service_token
        if not valid:
            return False, None
        session = secrets.token_hex(16)
        with self.lock:
            self.sessions.add(session)
        return True, "%s=%s; Path=/; Secure; HttpOnly" % (COOKIE, session)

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
