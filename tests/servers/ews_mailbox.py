"""The mailbox the fake EWS serves (Debian's Python, standard library only):
folders with ids, change keys, classes and child folders, and items with
their MIME content and extended properties, seeded from a folder of .eml
files, and their EWS XML as the answers write it (one line, elements in
the order types.xsd gives them).

The seed folder holds one sub-folder per mail folder under the top of the
information store, each with its messages as .eml files (read in name
order) and its child folders as sub-folders. Inbox, Drafts, Sent Items
and Deleted Items always exist (a seeded folder of that name, any case, is
that folder)."""
import base64
import email
import email.policy
import os
import threading
from xml.sax.saxutils import escape, quoteattr

WELL_KNOWN = (("Inbox", "inbox"), ("Drafts", "drafts"), ("Sent Items", "sentitems"),
              ("Deleted Items", "deleteditems"))
FOLDER_ELEMENTS = {"IPF.Appointment": "CalendarFolder", "IPF.Contact": "ContactsFolder", "IPF.Task": "TasksFolder"}
# A fixed received time: answers never depend on the day a test runs.
RECEIVED = "2024-03-01T09:30:00Z"


def extended_key(attributes):
    """One text for an ExtendedFieldURI's attributes, whatever their order
    (the property set and name or id, or the tag, and the type)."""
    return "|".join("%s=%s" % (name, attributes[name]) for name in sorted(attributes))


class Folder:
    def __init__(self, mailbox, name, parent, distinguished=None, folder_class="IPF.Note"):
        self.id = mailbox.new_id("folder")
        self.change_key = mailbox.new_id("ck")
        self.name = name
        self.parent = parent
        self.distinguished = distinguished
        self.folder_class = folder_class
        self.children = []
        self.items = []
        self.extended = {}
        if parent:
            parent.children.append(self)

    def path(self):
        names = []
        folder = self
        while folder.parent and folder.parent.parent:
            names.append(folder.name)
            folder = folder.parent
        return "/".join(reversed(names))

    def descendants(self):
        for child in self.children:
            yield child
            yield from child.descendants()


class Item:
    def __init__(self, mailbox, folder, mime, item_class="IPM.Note"):
        self.id = mailbox.new_id("item")
        self.change_key = mailbox.new_id("ck")
        self.folder = folder
        self.mime = mime
        self.item_class = item_class
        self.extended = {}
        parsed = email.message_from_bytes(mime, policy=email.policy.default)
        self.subject = str(parsed.get("Subject", "") or "")
        self.message_id = str(parsed.get("Message-ID", "") or "")
        self.has_attachments = any(True for _ in parsed.iter_attachments()) if parsed.is_multipart() else False
        folder.items.append(self)
        mailbox.items_by_id[self.id] = self


class Mailbox:
    def __init__(self, address):
        self.address = address
        self.lock = threading.Lock()
        self.serial = 0
        self.root = Folder(self, "root", None, "root", "")
        self.top = Folder(self, "Top of Information Store", self.root, "msgfolderroot", "IPF.Note")
        self.public_root = None  # the public folders' tree (ews_folder_seed.py), when seeded
        # Each item by its id as it is made; item_by_id checks that it is
        # still listed, so an item taken out of its folder (or one whose
        # folder left the tree) is found no more, as by a walk.
        self.items_by_id = {}

    def new_id(self, kind):
        self.serial += 1
        # Exchange's ids are Base64 texts; these carry the kind and a number.
        return base64.b64encode(("qp-fake-%s-%06d" % (kind, self.serial)).encode("ascii")).decode("ascii")

    def seed(self, folder_path):
        well_known = {name.lower(): (name, distinguished) for name, distinguished in WELL_KNOWN}
        names = sorted(os.listdir(folder_path)) if folder_path else []
        seeded = {name.lower() for name in names if os.path.isdir(os.path.join(folder_path, name))}
        for name, distinguished in WELL_KNOWN:
            if name.lower() not in seeded:
                Folder(self, name, self.top, distinguished)
        for name in names:
            path = os.path.join(folder_path, name)
            if os.path.isdir(path):
                distinguished = well_known.get(name.lower(), (None, None))[1]
                self._seed_folder(path, Folder(self, name, self.top, distinguished))

    def _seed_folder(self, path, folder):
        for name in sorted(os.listdir(path)):
            entry = os.path.join(path, name)
            if os.path.isdir(entry):
                self._seed_folder(entry, Folder(self, name, folder))
            elif name.lower().endswith(".eml"):
                with open(entry, "rb") as source:
                    Item(self, folder, source.read())

    def folders(self):
        yield self.root
        yield from self.root.descendants()
        if self.public_root is not None:
            yield self.public_root
            yield from self.public_root.descendants()

    def folder_by_id(self, folder_id):
        return next((folder for folder in self.folders() if folder.id == folder_id), None)

    def folder_by_name(self, distinguished):
        return next((folder for folder in self.folders() if folder.distinguished == distinguished), None)

    def item_by_id(self, item_id):
        item = self.items_by_id.get(item_id)
        if item is not None and item.id == item_id and self.in_tree(item.folder) and item in item.folder.items:
            return item
        # An id the index does not hold (or whose item has left its
        # folder): the walk gives the answer it always gave.
        for folder in self.folders():
            for item in folder.items:
                if item.id == item_id:
                    return item
        return None

    def in_tree(self, folder):
        """Whether the folder still hangs under the root or the public
        folders' root."""
        while folder.parent is not None:
            if not any(child is folder for child in folder.parent.children):
                return False
            folder = folder.parent
        return folder is self.root or folder is self.public_root


# ---- XML of the answers ----

def element(name, content="", attributes=None):
    """<name attr="...">content</name> (content is XML already); an empty
    element when there is no content."""
    attrs = "".join(" %s=%s" % (key, quoteattr(str(value))) for key, value in (attributes or {}).items())
    return "<%s%s>%s</%s>" % (name, attrs, content, name) if content != "" else "<%s%s/>" % (name, attrs)


def text(name, value, attributes=None):
    return element(name, escape(str(value)), attributes) if str(value) != "" else element(name, "", attributes)


def extended_xml(extended, wanted):
    out = ""
    for key in wanted:
        if key in extended:
            attributes, value = extended[key]
            out += element("t:ExtendedProperty", element("t:ExtendedFieldURI", "", attributes) +
                           text("t:Value", value))
    return out


def folder_xml(folder, fields, extended_wanted=()):
    """The folder's element with the wanted fields (FieldURI names without
    "folder:"), in the schema's order."""
    parts = [element("t:FolderId", "", {"Id": folder.id, "ChangeKey": folder.change_key})]
    if "ParentFolderId" in fields and folder.parent:
        parts.append(element("t:ParentFolderId", "", {"Id": folder.parent.id, "ChangeKey": folder.parent.change_key}))
    if "FolderClass" in fields and folder.folder_class:
        parts.append(text("t:FolderClass", folder.folder_class))
    if "DisplayName" in fields:
        parts.append(text("t:DisplayName", folder.name))
    if "TotalCount" in fields:
        parts.append(text("t:TotalCount", len(folder.items)))
    if "ChildFolderCount" in fields:
        parts.append(text("t:ChildFolderCount", len(folder.children)))
    parts.append(extended_xml(folder.extended, extended_wanted))
    kind = FOLDER_ELEMENTS.get(folder.folder_class, "Folder")
    if "UnreadCount" in fields and kind == "Folder":
        parts.append(text("t:UnreadCount", 0))
    return element("t:" + kind, "".join(parts))


def item_xml(item, fields, extended_wanted=()):
    """The item's element with the wanted fields (FieldURI names without
    "item:" or "message:"), in the schema's order."""
    parts = []
    if "MimeContent" in fields:
        parts.append(text("t:MimeContent", base64.b64encode(item.mime).decode("ascii"), {"CharacterSet": "UTF-8"}))
    parts.append(element("t:ItemId", "", {"Id": item.id, "ChangeKey": item.change_key}))
    if "ParentFolderId" in fields:
        parts.append(element("t:ParentFolderId", "", {"Id": item.folder.id, "ChangeKey": item.folder.change_key}))
    if "ItemClass" in fields:
        parts.append(text("t:ItemClass", item.item_class))
    if "Subject" in fields:
        parts.append(text("t:Subject", item.subject))
    if "DateTimeReceived" in fields:
        parts.append(text("t:DateTimeReceived", RECEIVED))
    if "Size" in fields:
        parts.append(text("t:Size", len(item.mime)))
    if "HasAttachments" in fields:
        parts.append(text("t:HasAttachments", "true" if item.has_attachments else "false"))
    parts.append(extended_xml(item.extended, extended_wanted))
    if "InternetMessageId" in fields and item.message_id:
        parts.append(text("t:InternetMessageId", item.message_id))
    return element("t:Message", "".join(parts))


FOLDER_DEFAULT = {"DisplayName", "TotalCount", "ChildFolderCount", "UnreadCount"}
FOLDER_ALL = FOLDER_DEFAULT | {"ParentFolderId", "FolderClass"}
ITEM_DEFAULT = {"ItemClass", "Subject", "DateTimeReceived", "Size", "HasAttachments"}
ITEM_ALL = ITEM_DEFAULT | {"ParentFolderId", "InternetMessageId"}
