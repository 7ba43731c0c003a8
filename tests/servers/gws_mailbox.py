"""The fake GroupWise server's mailbox (groupwise_ws.py): folders, address
books and items read from the seed folder, for the folder, address-book
and item lists and the cursors (gws_lists.py). One mailbox a seed: every
user who logs on sees it.

The seed folder, every part optional:
    mail/<path>/        one mail folder a directory, "/" between levels;
                        each file in it is one item, whose creation time
                        is its Date header (2020-01-01T00:00:00Z when it
                        has none). A top-level directory named like a
                        system folder ("Mailbox", "Sent Items", "Trash",
                        ...) holds that folder's items. A file
                        "<name>.link" that holds the path of an item file
                        under mail/ links that item into this folder too;
                        its container stays its own folder.
    calendar/<name>/    a calendar ("Calendar" is the system calendar);
                        calendar/<mail path>/<name>/ puts the calendar
                        under that mail folder (a directory with
                        sub-directories is a level of the path). Its
                        ".ics" files give its appointments, a series one
                        item an instance (gws_calendar_model.py); any
                        other file is one item.
    contacts/<book>/    a personal address book, one entry a file, or
                        one a card of a ".vcf" file (gws_contact_model.py);
                        book.json in it may say {"description": "...",
                        "personal": false, "frequent": true}. A book named
                        "Frequent Contacts" fills the frequent-contacts
                        book.
    tasks/              the items of the system Checklist folder; each
                        VTODO of a ".ics" file is one task
                        (gws_task_model.py), any other file one item.
    shared.json         {"sharedWithMe": [{"name": "Team", "items": 2}],
                         "sharedByMe": ["Inbox/Projects"],
                         "proxy": [{"name": "Bob Lee"}],
                         "query": [{"name": "Find results"}]}
                        folders shared with the user (under the root, no
                        count in the list), mail folders the user shares,
                        proxy folders (a newer servers' kind, not in the
                        2005 schema) and query folders.

Ids: the root "F-root", system folders "F-mailbox" ..., other folders
"F<n>", items "I<n>.po1.100", address books "AB-system", "AB-frequent" and
"AB<n>", their entries "C<n>.po1.100".
"""
import datetime
import email.parser
import email.utils
import json
import os

import gws_calendar_model
import gws_contact_model
import gws_task_model
from gws_sessions import SYSTEM_FOLDERS

ROOT = "F-root"
DEFAULT_CREATED = "2020-01-01T00:00:00Z"


class Folder:
    def __init__(self, folder_id, name, parent, element="Folder", folder_type=None, counted=True):
        self.id = folder_id
        self.name = name
        self.parent = parent
        self.element = element          # the xsi:type: SystemFolder, Folder, SharedFolder, ...
        self.folder_type = folder_type  # the folderType element, or None
        self.calendar = False           # a calendarAttribute
        self.counted = counted          # the list gives <gwt:count>
        self.shared_by_me = None        # None: not shared
        self.items = []                 # the items listed in it, in order


class Item:
    def __init__(self, item_id, container, created, kind="Mail"):
        self.id = item_id
        self.container = container
        self.created = created
        self.kind = kind


class Book:
    def __init__(self, book_id, name, personal, frequent, description=""):
        self.id = book_id
        self.name = name
        self.personal = personal
        self.frequent = frequent
        self.description = description
        self.entries = []


def created_of(path):
    """The Date header of an item file as "YYYY-MM-DDTHH:MM:SSZ"."""
    try:
        with open(path, "rb") as source:
            headers = email.parser.BytesHeaderParser().parse(source)
        when = email.utils.parsedate_to_datetime(headers["Date"])
    except (TypeError, ValueError, OSError, IndexError):
        return DEFAULT_CREATED
    if when.tzinfo is not None:
        when = when.astimezone(datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


class Mailbox:
    def __init__(self, seed, display_name="Mailbox"):
        self.folders = []
        self.by_id = {}
        self.books = []
        self.items_by_path = {}
        self.item_count = 0
        self.appointments = {}          # item id -> gws_calendar_model.Appointment
        self.calendar_attachments = {}  # attachment id -> its CalendarAttachment
        self.contacts = {}              # entry id -> gws_contact_model.Entry
        self.tasks = {}                 # item id -> gws_task_model.Task
        self.root_name = display_name
        for folder_id, name, folder_type in SYSTEM_FOLDERS:
            counted = folder_type not in ("Calendar", "Checklist", "Contacts")
            self.add(Folder(folder_id, name, ROOT, "ContactFolder" if folder_type == "Contacts" else "SystemFolder",
                            folder_type, counted))
        self.books.append(Book("AB-system", "Novell GroupWise Address Book", False, False))
        self.books.append(Book("AB-frequent", "Frequent Contacts", True, True))
        if not seed:
            return
        links = []
        self.read_mail(os.path.join(seed, "mail"), ROOT, "", links)
        for folder, target in links:
            item = self.items_by_path.get(target)
            if item is not None:
                folder.items.append(item)
        self.read_calendars(os.path.join(seed, "calendar"), ROOT, "")
        tasks = os.path.join(seed, "tasks")
        if os.path.isdir(tasks):
            self.read_tasks(tasks, self.by_id["F-checklist"])
        self.read_books(os.path.join(seed, "contacts"))
        self.read_shared(os.path.join(seed, "shared.json"))

    # ---- building ----

    def add(self, folder):
        self.folders.append(folder)
        self.by_id[folder.id] = folder
        return folder

    def new_id(self):
        return "F%d" % (len(self.folders) + 1)

    def child(self, parent, name):
        for folder in self.folders:
            if folder.parent == parent and folder.name == name and folder.element != "SharedFolder":
                return folder
        return None

    def read_items(self, directory, folder, kind, relative, links=None):
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isfile(path) or name == "book.json":
                continue
            if name.endswith(".link") and links is not None:
                with open(path, encoding="utf-8") as source:
                    links.append((folder, source.read().strip()))
                continue
            self.item_count += 1
            item = Item("I%d.po1.100" % self.item_count, folder.id, created_of(path), kind)
            folder.items.append(item)
            self.items_by_path[relative + "/" + name if relative else name] = item

    def read_calendar_items(self, directory, folder, relative):
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isfile(path):
                continue
            appointments = gws_calendar_model.read_ics(path) if name.endswith(".ics") else None
            if appointments is None:
                self.read_file_item(path, folder, "Appointment", relative + "/" + name)
                continue
            for appointment in appointments:
                self.item_count += 1
                appointment.id = "I%d.po1.100" % self.item_count
                appointment.container = folder.id
                gws_calendar_model.add_html_attachment(appointment)
                for attachment in appointment.attachments:
                    self.calendar_attachments[attachment.id] = attachment
                self.appointments[appointment.id] = appointment
                folder.items.append(Item(appointment.id, folder.id, appointment.created, "Appointment"))

    def read_tasks(self, directory, folder):
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isfile(path):
                continue
            if not name.endswith(".ics"):
                self.read_file_item(path, folder, "Task", "tasks/" + name)
                continue
            for task in gws_task_model.read_ics(path):
                self.item_count += 1
                task.id = "I%d.po1.100" % self.item_count
                task.container = folder.id
                self.tasks[task.id] = task
                folder.items.append(Item(task.id, folder.id, task.created, "Task"))

    def read_file_item(self, path, folder, kind, relative):
        self.item_count += 1
        item = Item("I%d.po1.100" % self.item_count, folder.id, created_of(path), kind)
        folder.items.append(item)
        self.items_by_path[relative] = item

    def read_mail(self, directory, parent, relative, links):
        if not os.path.isdir(directory):
            return
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isdir(path):
                continue
            folder = self.child(parent, name) if parent == ROOT else None
            if folder is None:
                folder = self.add(Folder(self.new_id(), name, parent))
            where = relative + "/" + name if relative else name
            self.read_items(path, folder, "Mail", where, links)
            self.read_mail(path, folder.id, where, links)

    def read_calendars(self, directory, parent, relative):
        if not os.path.isdir(directory):
            return
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isdir(path):
                continue
            deeper = any(os.path.isdir(os.path.join(path, entry)) for entry in os.listdir(path))
            if deeper:
                # A level of the path: the mail folder of that name.
                folder = self.child(parent, name) or self.add(Folder(self.new_id(), name, parent))
                self.read_calendars(path, folder.id, relative + "/" + name if relative else name)
                continue
            if parent == ROOT and name == "Calendar":
                folder = self.by_id["F-calendar"]
            else:
                folder = self.add(Folder(self.new_id(), name, parent, counted=False))
                folder.calendar = True
            self.read_calendar_items(path, folder, "calendar/" + name)

    def read_books(self, directory):
        if not os.path.isdir(directory):
            return
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if not os.path.isdir(path):
                continue
            settings = {}
            if os.path.isfile(os.path.join(path, "book.json")):
                with open(os.path.join(path, "book.json"), encoding="utf-8") as source:
                    settings = json.load(source)
            if name == "Frequent Contacts":
                book = self.books[1]
            else:
                book = Book("AB%d" % (len(self.books) + 1), name, settings.get("personal", True),
                            settings.get("frequent", False), settings.get("description", ""))
                self.books.append(book)
            for entry in sorted(os.listdir(path)):
                if entry == "book.json" or not os.path.isfile(os.path.join(path, entry)):
                    continue
                cards = gws_contact_model.read_vcf(os.path.join(path, entry)) if entry.endswith(".vcf") else []
                for card in cards or [None]:
                    self.item_count += 1
                    entry_id = "C%d.po1.100" % self.item_count
                    book.entries.append(entry_id)
                    if card is not None:
                        card.id = entry_id
                        card.container = book.id
                        self.contacts[entry_id] = card

    def read_shared(self, path):
        if not os.path.isfile(path):
            return
        with open(path, encoding="utf-8") as source:
            shared = json.load(source)
        for entry in shared.get("sharedWithMe", []):
            folder = self.add(Folder(self.new_id(), entry["name"], ROOT, "SharedFolder", counted=False))
            folder.shared_by_me = False
            for _ in range(int(entry.get("items", 0))):
                self.item_count += 1
                folder.items.append(Item("I%d.po1.100" % self.item_count, folder.id, DEFAULT_CREATED))
        for mail_path in shared.get("sharedByMe", []):
            folder = self.folder_at(mail_path)
            if folder is not None:
                folder.element = "SharedFolder"
                folder.shared_by_me = True
        for entry in shared.get("proxy", []):
            self.add(Folder(self.new_id(), entry["name"], ROOT, "ProxyFolder", counted=False))
        for entry in shared.get("query", []):
            self.add(Folder(self.new_id(), entry["name"], ROOT, "QueryFolder", "Query", counted=False))

    def folder_at(self, mail_path):
        parent = ROOT
        folder = None
        for name in mail_path.split("/"):
            folder = self.child(parent, name)
            if folder is None:
                return None
            parent = folder.id
        return folder

    # ---- questions ----

    def contact_names(self):
        """The names of the seed's cards by their addresses (lower case),
        made once."""
        if getattr(self, "_contact_names", None) is None:
            names = {}
            for entry in self.contacts.values():
                for address in entry.emails:
                    names.setdefault(address.lower(), entry.name or address)
            self._contact_names = names
        return self._contact_names

    def container(self, container_id):
        """The folder or address book of an id, or None."""
        folder = self.by_id.get(container_id)
        if folder is not None:
            return folder
        for book in self.books:
            if book.id == container_id:
                return book
        return None
