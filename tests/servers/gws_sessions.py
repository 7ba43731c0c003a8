"""The fake GroupWise server's users, sessions and the lists every logon
asks for (groupwise_ws.py): loginRequest in its three forms, logoutRequest,
getFolderListRequest, getCategoryListRequest and getAddressBookListRequest.

users.json in the seed folder:
    {"users": [{"name": "ann", "password": "secret", "email": "ann@example.org",
                "displayName": "Ann Lee", "recipType": "User",
                "proxyFor": ["bob"]}],           mailboxes ann may open by proxy
     "trusted": [{"name": "migration", "key": "trusted-key"}],
     "categories": ["Urgent", "Personal"],      default: GroupWise's four
     "version": "8.0.2"}

Login codes, as GroupWise gives them: 53505 for a user (or proxy mailbox)
the post office does not know, 53273 for a wrong password or application
key and for a proxy login without the right to the mailbox.
"""
import json
import os
import secrets
import threading
from xml.sax.saxutils import escape

from lxml import etree  # python3-lxml

import gws_schema

BAD_USER = 53505
BAD_PASSWORD = 53273
DEFAULT_CATEGORIES = ["Follow Up", "Low Priority", "Personal", "Urgent"]
# The folders every mailbox has: (id, name, folderType); all under the root.
SYSTEM_FOLDERS = [
    ("F-mailbox", "Mailbox", "Mailbox"),
    ("F-sent", "Sent Items", "SentItems"),
    ("F-calendar", "Calendar", "Calendar"),
    ("F-contacts", "Contacts", "Contacts"),
    ("F-checklist", "Checklist", "Checklist"),
    ("F-documents", "Documents", "Documents"),
    ("F-cabinet", "Cabinet", "Cabinet"),
    ("F-trash", "Trash", "Trash"),
]


def envelope(method, inner):
    return ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="%s" xmlns:gwm="%s" xmlns:gwt="%s"><SOAP-ENV:Body><gwm:%s>%s</gwm:%s>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (gws_schema.SOAP, gws_schema.METHODS, gws_schema.TYPES,
                                                      method, inner, method))


def status(code, description=""):
    text = "<gwt:code>%d</gwt:code>" % code
    if description:
        text += "<gwt:description>%s</gwt:description>" % escape(description)
    return "<gwm:status>%s</gwm:status>" % text


class Users:
    """The users of users.json and the open sessions."""

    def __init__(self, seed):
        users = {}
        if seed:
            with open(os.path.join(seed, "users.json"), encoding="utf-8") as source:
                users = json.load(source)
        self.users = {user["name"].lower(): user for user in users.get("users", [])}
        self.trusted = {entry["name"]: entry["key"] for entry in users.get("trusted", [])}
        self.categories = users.get("categories", DEFAULT_CATEGORIES)
        self.version = users.get("version", "8.0.2")
        self.sessions = {}
        self.lock = threading.Lock()

    def login(self, auth):
        """(user, 0, "") for the mailbox the auth element opens, else
        (None, GroupWise's code, its description)."""
        kind = (auth.get("{%s}type" % gws_schema.XSI) or auth.get("type") or "").rpartition(":")[2]
        values = {etree.QName(child).localname: (child.text or "") for child in auth if isinstance(child.tag, str)}
        user = self.users.get(values.get("username", "").lower())
        if user is None:
            return None, BAD_USER, "Invalid user name: %s" % values.get("username", "")
        if kind == "PlainText":
            if user.get("password") == values.get("password"):
                return user, 0, ""
            return None, BAD_PASSWORD, "Invalid password"
        if kind == "TrustedApplication":
            if values.get("name") in self.trusted and self.trusted[values["name"]] == values.get("key"):
                return user, 0, ""
            return None, BAD_PASSWORD, "Invalid trusted application name or key"
        if kind == "Proxy":
            owner = self.users.get(values.get("proxy", "").lower())
            if user.get("password") != values.get("password"):
                return None, BAD_PASSWORD, "Invalid password"
            if owner is None:
                return None, BAD_USER, "Invalid user name: %s" % values.get("proxy", "")
            rights = [name.lower() for name in user.get("proxyFor", [])]
            if owner["name"].lower() not in rights:
                return None, BAD_PASSWORD, "No proxy access to %s" % owner["name"]
            return owner, 0, ""
        return None, BAD_PASSWORD, "Unknown authentication %s" % kind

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


class SessionMethods:
    """The answers of the session and list methods; each returns (HTTP
    status, answer text). Needs self.users (a Users)."""

    def loginRequest(self, method, user, session):
        auth = method.find("{%s}auth" % gws_schema.METHODS)
        if auth is None:
            auth = method.find("auth")
        if auth is None:
            return 200, envelope("loginResponse", status(BAD_PASSWORD, "no auth element"))
        user, code, description = self.users.login(auth)
        if user is None:
            return 200, envelope("loginResponse", status(code, description))
        session = self.users.open_session(user)
        # The user's name is required; a user without a display name goes by
        # the login name.
        shown = dict(user, displayName=user.get("displayName") or user["name"])
        info = "".join("<gwt:%s>%s</gwt:%s>" % (name, escape(str(shown[key])), name)
                       for name, key in (("name", "displayName"), ("email", "email"), ("recipType", "recipType"))
                       if shown.get(key))
        return 200, envelope("loginResponse", "<gwm:session>%s</gwm:session><gwm:userinfo>%s</gwm:userinfo>"
                             "<gwm:gwVersion>%s</gwm:gwVersion>%s" % (session, info, escape(self.users.version),
                                                                      status(0)))

    def logoutRequest(self, method, user, session):
        self.users.close_session(session)
        return 200, envelope("logoutResponse", status(0))

    def getFolderListRequest(self, method, user, session):
        root = "F-root"
        folders = ['<gwt:folder xsi:type="gwt:SystemFolder" xmlns:xsi="%s"><gwt:id>%s</gwt:id><gwt:name>%s</gwt:name>'
                   '<gwt:parent>F-none</gwt:parent><gwt:isSystemFolder>1</gwt:isSystemFolder>'
                   '<gwt:folderType>Root</gwt:folderType></gwt:folder>'
                   % (gws_schema.XSI, root, escape(user.get("displayName") or user["name"]))]
        for folder_id, name, kind in SYSTEM_FOLDERS:
            element = "ContactFolder" if kind == "Contacts" else "SystemFolder"
            folders.append('<gwt:folder xsi:type="gwt:%s" xmlns:xsi="%s"><gwt:id>%s</gwt:id><gwt:name>%s</gwt:name>'
                           '<gwt:parent>%s</gwt:parent><gwt:count>0</gwt:count><gwt:isSystemFolder>1'
                           '</gwt:isSystemFolder><gwt:folderType>%s</gwt:folderType></gwt:folder>'
                           % (element, gws_schema.XSI, folder_id, escape(name), root, kind))
        return 200, envelope("getFolderListResponse", "<gwm:folders>%s</gwm:folders>%s" % ("".join(folders), status(0)))

    def getCategoryListRequest(self, method, user, session):
        categories = "".join("<gwt:category><gwt:id>C%d</gwt:id><gwt:name>%s</gwt:name></gwt:category>"
                             % (number, escape(name)) for number, name in enumerate(self.users.categories, 1))
        return 200, envelope("getCategoryListResponse",
                             "<gwm:categories>%s</gwm:categories>%s" % (categories, status(0)))

    def getAddressBookListRequest(self, method, user, session):
        books = [("AB-system", "Novell GroupWise Address Book", False, False),
                 ("AB-frequent", "Frequent Contacts", True, True),
                 ("AB-personal", user.get("displayName") or user["name"], True, False)]
        text = "".join("<gwt:book><gwt:id>%s</gwt:id><gwt:name>%s</gwt:name><gwt:isPersonal>%s</gwt:isPersonal>"
                       "<gwt:isFrequentContacts>%s</gwt:isFrequentContacts></gwt:book>"
                       % (book_id, escape(name), "1" if personal else "0", "1" if frequent else "0")
                       for book_id, name, personal, frequent in books)
        return 200, envelope("getAddressBookListResponse", "<gwm:books>%s</gwm:books>%s" % (text, status(0)))
