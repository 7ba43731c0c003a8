"""The Zoho account of fake_zoho.py, read from a seed folder (Debian's
Python with python3-icalendar and python3-vobject):

    mail/<path>/*.eml        one mail folder per folder that holds messages
                             or sub-folders ("mail/Inbox/Work" is the Zoho
                             path "/Inbox/Work"); a message whose file name
                             ends ".unread.eml" is unread
    calendar/<name>/*.ics    one calendar per folder, its VEVENTs the events
                             (a VEVENT with RECURRENCE-ID is a changed
                             instance of its series, STATUS:CANCELLED a
                             deleted one); calendar/<name>/calendar.json may
                             give {"name", "uid", "isdefault"}
    contacts.vcf             the contacts; CATEGORIES name their categories
    tasks.json               [task, ...] as Zoho Mail's task list gives them

Ids are given in the order of the sorted file names, so a seed gives the
same ids on every start. Every answer is built here; zoho_routes.py
decides which one a request gets."""
import email
import email.parser
import email.policy
import email.utils
import json
import os

import zoho_calendar
import zoho_contacts

FOLDER_BASE = 2560636000000076000
MESSAGE_BASE = 1700000000000100000


def _sorted_files(folder, ending):
    if not os.path.isdir(folder):
        return []
    return sorted(name for name in os.listdir(folder) if name.endswith(ending))


class MailFolder:
    def __init__(self, number, path):
        self.folder_id = str(FOLDER_BASE + number)
        self.path = path
        self.name = path.rsplit("/", 1)[-1]
        self.messages = []

    def answer(self, account_id):
        kind = {"Inbox": "Inbox", "Sent": "Sent", "Drafts": "Drafts", "Spam": "Spam", "Trash": "Trash",
                "Outbox": "Outbox"}.get(self.path[1:], "Custom")
        return {"folderId": self.folder_id, "folderName": self.name, "path": self.path, "folderType": kind,
                "isArchived": 0, "imapAccess": True,
                "URI": "https://mail.zoho.com/api/accounts/%s/folders/%s" % (account_id, self.folder_id)}


class Message:
    def __init__(self, number, folder, data, unread):
        self.message_id = str(MESSAGE_BASE + number)
        self.folder = folder
        self.data = data
        self.unread = unread
        self._headers = None

    def headers(self):
        """(subject, sender, to, time in ms), read from the header block on
        first use (a large seed starts at once)."""
        if self._headers is None:
            parsed = email.parser.BytesHeaderParser(policy=email.policy.compat32).parsebytes(self.data)
            try:
                stamp = int(email.utils.parsedate_to_datetime(parsed["Date"]).timestamp() * 1000)
            except (TypeError, ValueError, IndexError):
                stamp = 0
            self._headers = tuple(str(parsed.get(name, "")) for name in ("Subject", "From", "To")) + (str(stamp),)
        return self._headers

    def summary(self):
        subject, sender, to, time = self.headers()
        return {"messageId": self.message_id, "folderId": self.folder.folder_id, "subject": subject,
                "fromAddress": sender, "sender": sender, "toAddress": to,
                "ccAddress": "Not Provided", "summary": "", "status": "0" if self.unread else "1",
                "status2": "0", "priority": "3", "flagid": "flag_not_set", "hasAttachment": "0",
                "hasInline": "false", "size": str(len(self.data)), "sentDateInGMT": time,
                "receivedTime": time, "threadId": self.message_id, "threadCount": "1"}


class Account:
    def __init__(self, seed):
        self.folders = []
        self.messages = {}
        self.calendars = []
        self.contacts = []
        self.categories = []
        self.tasks = []
        if seed:
            self._read_mail(os.path.join(seed, "mail"))
            self._read_calendars(os.path.join(seed, "calendar"))
            self._read_contacts(os.path.join(seed, "contacts.vcf"))
            tasks = os.path.join(seed, "tasks.json")
            if os.path.exists(tasks):
                with open(tasks, encoding="utf-8") as source:
                    self.tasks = json.load(source)

    # ---- Mail ----

    def _read_mail(self, root):
        if not os.path.isdir(root):
            return
        paths = []
        for folder, children, _files in os.walk(root):
            children.sort()
            relative = os.path.relpath(folder, root)
            if relative != ".":
                paths.append("/" + relative.replace(os.sep, "/"))
        for path in sorted(paths):
            folder = MailFolder(len(self.folders), path)
            self.folders.append(folder)
            for name in _sorted_files(os.path.join(root, path[1:]), ".eml"):
                with open(os.path.join(root, path[1:], name), "rb") as source:
                    message = Message(len(self.messages), folder, source.read(), name.endswith(".unread.eml"))
                folder.messages.append(message)
                self.messages[message.message_id] = message

    def folder(self, folder_id):
        return next((folder for folder in self.folders if folder.folder_id == folder_id), None)

    # ---- Calendars ----

    def _read_calendars(self, root):
        if not os.path.isdir(root):
            return
        import icalendar
        for number, name in enumerate(sorted(os.listdir(root))):
            folder = os.path.join(root, name)
            if not os.path.isdir(folder):
                continue
            settings = {}
            if os.path.exists(os.path.join(folder, "calendar.json")):
                with open(os.path.join(folder, "calendar.json"), encoding="utf-8") as source:
                    settings = json.load(source)
            calendar = {"uid": settings.get("uid", "c%04d0000000000000000000000000000" % number),
                        "name": settings.get("name", name), "isdefault": bool(settings.get("isdefault")),
                        "events": []}
            for file_name in _sorted_files(folder, ".ics"):
                with open(os.path.join(folder, file_name), "rb") as source:
                    parsed = icalendar.Calendar.from_ical(source.read())
                for component in parsed.walk("VEVENT"):
                    calendar["events"].append(zoho_calendar.event(component, len(calendar["events"])))
            self.calendars.append(calendar)

    def calendar(self, uid):
        return next((calendar for calendar in self.calendars if calendar["uid"] == uid), None)

    # ---- Contacts ----

    def _read_contacts(self, path):
        if os.path.exists(path):
            self.contacts, self.categories = zoho_contacts.read(path)

    def contact(self, contact_id):
        return next((contact for contact in self.contacts if contact["contact_id"] == contact_id), None)

    def category_answer(self):
        return {"categories": [dict(category, contacts={"total_count": sum(
            1 for contact in self.contacts
            if any(text.startswith(category["category_id"] + ",") for text in contact.get("categories", [])))})
            for category in self.categories]}

