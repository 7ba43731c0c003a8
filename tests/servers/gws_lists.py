"""The fake GroupWise server's lists over its mailbox (gws_mailbox.py):
getFolderListRequest, getAddressBookListRequest, getItemsRequest and the
cursors (createCursorRequest, readCursorRequest, destroyCursorRequest).

A cursor lists the items of one folder as they stood when it was made,
those linked into the folder included, each with its own container (an
item linked into a folder names the folder it lives in). A filter of
FilterEntry elements on "created" (gt, gte, lt, lte, eq) inside
FilterGroups ("and", "or", "not") chooses the items. readCursorRequest
reads on from where the last read stopped. A cursor or container the
server does not know is answered with a status code of the fake's own
(59921), not a fault.
"""
import threading
from xml.sax.saxutils import escape

from lxml import etree  # python3-lxml

import gws_mailbox
import gws_schema
from gws_sessions import envelope, status

UNKNOWN = 59921  # the code of an unknown cursor or container


def local(element):
    return etree.QName(element).localname


def child_text(element, name, default=None):
    for child in element:
        if isinstance(child.tag, str) and local(child) == name:
            return (child.text or "").strip()
    return default


def children(element, name):
    return [child for child in element if isinstance(child.tag, str) and local(child) == name]


def item_type(element):
    value = element.get("{%s}type" % gws_schema.XSI) or element.get("type") or ""
    return value.rpartition(":")[2]


def matches(element, item):
    """Whether the item passes a Filter's element."""
    kind = item_type(element)
    op = child_text(element, "op", "")
    if kind == "FilterGroup":
        results = [matches(child, item) for child in children(element, "element")]
        if op == "or":
            return any(results)
        if op == "not":
            return not all(results)
        return all(results)
    field = child_text(element, "field", "")
    value = child_text(element, "value", "")
    have = item.created if field == "created" else ""
    return {"gt": have > value, "gte": have >= value, "lt": have < value, "lte": have <= value,
            "eq": have == value}.get(op, True)


def folder_xml(folder):
    attributes = 'xsi:type="gwt:%s" xmlns:xsi="%s"' % (folder.element, gws_schema.XSI)
    parts = ["<gwt:id>%s</gwt:id>" % escape(folder.id), "<gwt:name>%s</gwt:name>" % escape(folder.name),
             "<gwt:parent>%s</gwt:parent>" % escape(folder.parent)]
    if folder.counted:
        parts.append("<gwt:count>%d</gwt:count>" % len(folder.items))
    if folder.calendar:
        parts.append("<gwt:calendarAttribute><gwt:color>255</gwt:color></gwt:calendarAttribute>")
    if folder.element in ("SystemFolder", "ContactFolder"):
        parts.append("<gwt:isSystemFolder>1</gwt:isSystemFolder>")
    if folder.folder_type:
        parts.append("<gwt:folderType>%s</gwt:folderType>" % folder.folder_type)
    if folder.element == "SharedFolder":
        parts.append("<gwt:isSharedByMe>%s</gwt:isSharedByMe><gwt:isSharedToMe>%s</gwt:isSharedToMe>"
                     % (("1", "0") if folder.shared_by_me else ("0", "1")))
    return "<gwt:folder %s>%s</gwt:folder>" % (attributes, "".join(parts))


class MailboxMethods:
    """The list and cursor answers; each returns (HTTP status, answer
    text). Needs self.mailbox (a gws_mailbox.Mailbox)."""

    cursor_lock = threading.Lock()

    def cursors(self):
        if not hasattr(self, "_cursors"):
            self._cursors = {}
            self._next_cursor = 1
        return self._cursors

    def getFolderListRequest(self, method, user, session):
        mailbox = self.mailbox
        folders = ['<gwt:folder xsi:type="gwt:SystemFolder" xmlns:xsi="%s"><gwt:id>%s</gwt:id><gwt:name>%s</gwt:name>'
                   '<gwt:parent>F-none</gwt:parent><gwt:isSystemFolder>1</gwt:isSystemFolder>'
                   '<gwt:folderType>Root</gwt:folderType></gwt:folder>'
                   % (gws_schema.XSI, "F-root", escape(user.get("displayName") or user["name"]))]
        folders.extend(folder_xml(folder) for folder in mailbox.folders)
        return 200, envelope("getFolderListResponse", "<gwm:folders>%s</gwm:folders>%s" % ("".join(folders), status(0)))

    def getAddressBookListRequest(self, method, user, session):
        books = list(self.mailbox.books)
        if len(books) == 2:
            # Without books in the seed the user has one personal book of
            # their own name.
            books.append(gws_mailbox.Book("AB-personal", user.get("displayName") or user["name"], True, False))
        text = "".join("<gwt:book><gwt:id>%s</gwt:id><gwt:name>%s</gwt:name>%s<gwt:isPersonal>%s</gwt:isPersonal>"
                       "<gwt:isFrequentContacts>%s</gwt:isFrequentContacts></gwt:book>"
                       % (escape(book.id), escape(book.name),
                          "<gwt:description>%s</gwt:description>" % escape(book.description)
                          if book.description else "",
                          "1" if book.personal else "0", "1" if book.frequent else "0") for book in books)
        return 200, envelope("getAddressBookListResponse", "<gwm:books>%s</gwm:books>%s" % (text, status(0)))

    def getItemsRequest(self, method, user, session):
        container = self.mailbox.container(child_text(method, "container", ""))
        if container is None:
            return 200, envelope("getItemsResponse", status(UNKNOWN, "No such container"))
        count = int(child_text(method, "count", "-1") or -1)
        if hasattr(container, "entries"):
            contacts = getattr(self.mailbox, "contacts", {})
            listed = ['<gwt:item xsi:type="gwt:%s" xmlns:xsi="%s"><gwt:id>%s</gwt:id>'
                      '<gwt:container>%s</gwt:container></gwt:item>'
                      % ("Group" if entry in contacts and contacts[entry].group else "Contact", gws_schema.XSI, entry,
                         escape(container.id)) for entry in container.entries]
        else:
            listed = [self.item_xml(item) for item in container.items]
        if count >= 0:
            listed = listed[:count]
        return 200, envelope("getItemsResponse", "<gwm:items>%s</gwm:items>%s" % ("".join(listed), status(0)))

    def book_items(self, book):
        """The entries of an address book as the items of a cursor."""
        contacts = getattr(self.mailbox, "contacts", {})
        return [gws_mailbox.Item(entry, book.id, gws_mailbox.DEFAULT_CREATED,
                                 "Group" if entry in contacts and contacts[entry].group else "Contact")
                for entry in book.entries]

    @staticmethod
    def item_xml(item):
        if item.kind in ("Contact", "Group"):
            # Address-book items carry no delivered time.
            return ('<gwt:item xsi:type="gwt:%s" xmlns:xsi="%s"><gwt:id>%s</gwt:id><gwt:container>%s</gwt:container>'
                    '<gwt:created>%s</gwt:created></gwt:item>'
                    % (item.kind, gws_schema.XSI, escape(item.id), escape(item.container), item.created))
        return ('<gwt:item xsi:type="gwt:%s" xmlns:xsi="%s"><gwt:id>%s</gwt:id><gwt:container>%s</gwt:container>'
                '<gwt:created>%s</gwt:created><gwt:delivered>%s</gwt:delivered></gwt:item>'
                % (item.kind, gws_schema.XSI, escape(item.id), escape(item.container), item.created, item.created))

    def createCursorRequest(self, method, user, session):
        folder = self.mailbox.container(child_text(method, "container", ""))
        if folder is None:
            return 200, envelope("createCursorResponse", status(UNKNOWN, "No such container"))
        filters = children(method, "filter")
        elements = children(filters[0], "element") if filters else []
        listed = self.book_items(folder) if hasattr(folder, "entries") else folder.items
        items = [item for item in listed if all(matches(element, item) for element in elements)]
        with self.cursor_lock:
            cursors = self.cursors()
            number = self._next_cursor
            self._next_cursor += 1
            cursors[number] = {"container": folder.id, "items": items, "at": 0}
        return 200, envelope("createCursorResponse", "<gwm:cursor>%d</gwm:cursor>%s" % (number, status(0)))

    def readCursorRequest(self, method, user, session):
        with self.cursor_lock:
            cursor = self.cursors().get(int(child_text(method, "cursor", "0") or 0))
            if cursor is None or cursor["container"] != child_text(method, "container", ""):
                return 200, envelope("readCursorResponse", status(UNKNOWN, "No such cursor"))
            count = int(child_text(method, "count", "0") or 0)
            block = cursor["items"][cursor["at"]:cursor["at"] + count]
            cursor["at"] += len(block)
        items = "".join(self.item_xml(item) for item in block)
        return 200, envelope("readCursorResponse", "<gwm:items>%s</gwm:items>%s" % (items, status(0)))

    def destroyCursorRequest(self, method, user, session):
        with self.cursor_lock:
            cursor = self.cursors().pop(int(child_text(method, "cursor", "0") or 0), None)
        if cursor is None:
            return 200, envelope("destroyCursorResponse", status(UNKNOWN, "No such cursor"))
        return 200, envelope("destroyCursorResponse", status(0))

    def open_cursors(self):
        """How many cursors are open (for tests)."""
        with self.cursor_lock:
            return len(self.cursors())


def folder_names(answer):
    """The names of the folders of a getFolderListResponse, in order."""
    root = etree.fromstring(answer.encode("utf-8"))
    return [element.text for element in root.iter("{%s}name" % gws_schema.TYPES)]

