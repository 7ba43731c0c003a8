"""The fake GroupWise server's createItemRequest (groupwise_ws.py) for
folders and mail, stored in its mailbox model so that the folder list,
the cursors and getItemRequest serve them back as they serve the seed.

A Folder is created under its <parent> (a folder of the mailbox) with
its <name>; a second folder of the same name under the same parent is
refused with the fake's code 59922, an unknown parent with 59921. A Mail
goes into its <container>; the fake turns it into the message file a
seed would hold (Subject, From, To and Cc from the recipients, Date from
<delivered>, X-Gws-Read from <status><read>, Importance from the
priority, the text body from the Base64 message part, every attachment
as a part with its name and content type, "text.htm" among them), so
gws_items.py and gws_mail_model.py answer it like any seed item.
A Contact or Group goes into the address book of its <container>, an
Appointment into a calendar folder, a Task into a folder
(gws_created_items.py makes the seed models of them; a rule's instances
are items of their own). A Group member id that names no created or
seeded contact is refused with 59921, as is an unknown container. Other
item types are answered with the fake's code 59923.

For the tests that look at what was written: a file "refuse.txt" in the
seed folder ("<subject>\t<code>" lines, read at every Mail) makes the
fake refuse a Mail, Appointment or Task of that subject, or a Contact
or Group of that display name or name, with that code; after every stored
folder or mail the fake rewrites "created.txt" in the seed folder: one
"<folder path>\t<subject>" line per created mail ("^" between the levels
of the path), in the order they were stored, and one "<folder path>\t"
line per created folder; a created contact or group gives
"<book name>\t<name>", an appointment or task "<folder path>\t<subject>".

An item is stored only once its answer has been sent whole
(commit_after_answer): a connection the client closed before the answer,
or an answer the script cuts off, stores nothing.
"""
import base64
import email.message
import email.policy
import email.utils
import os
import threading

import gws_created_items
import gws_mailbox
from gws_sessions import envelope, status

UNKNOWN_PARENT = 59921
DUPLICATE = 59922
UNSUPPORTED = 59923


def local(element):
    return element.tag.rpartition("}")[2] if isinstance(element.tag, str) else ""


def child(element, name):
    for node in element:
        if local(node) == name:
            return node
    return None


def text_of(element, name, default=""):
    node = child(element, name) if element is not None else None
    return (node.text or "") if node is not None else default


def mail_message(item):
    """The message file of a created Mail element."""
    message = email.message.EmailMessage(policy=email.policy.SMTP)
    subject = text_of(item, "subject")
    distribution = child(item, "distribution")
    sender = child(distribution, "from") if distribution is not None else None
    if sender is not None:
        message["From"] = email.utils.formataddr((text_of(sender, "displayName"), text_of(sender, "email")))
    listed = {"TO": [], "CC": []}
    recipients = child(distribution, "recipients") if distribution is not None else None
    for recipient in ([] if recipients is None else recipients):
        dist = text_of(recipient, "distType", "TO")
        listed.setdefault(dist, []).append(email.utils.formataddr((text_of(recipient, "displayName"),
                                                                   text_of(recipient, "email"))))
    if listed["TO"]:
        message["To"] = ", ".join(listed["TO"])
    if listed["CC"]:
        message["Cc"] = ", ".join(listed["CC"])
    message["Subject"] = subject
    delivered = text_of(item, "delivered")
    if delivered:
        when = gws_mailbox.datetime.datetime.strptime(delivered, "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=gws_mailbox.datetime.timezone.utc)
        message["Date"] = email.utils.format_datetime(when)
    read = child(item, "status")
    if read is not None and text_of(read, "read") == "1":
        message["X-Gws-Read"] = "1"
    priority = text_of(child(item, "options"), "priority") if child(item, "options") is not None else ""
    if priority in ("High", "Low"):
        message["Importance"] = priority.lower()
    body = b""
    part = child(child(item, "message"), "part") if child(item, "message") is not None else None
    if part is not None:
        body = base64.b64decode("".join((part.text or "").split()))
    message.set_content(body, maintype="text", subtype="plain", cte="base64")
    attachments = child(item, "attachments")
    for attachment in ([] if attachments is None else attachments):
        data = base64.b64decode("".join(text_of(attachment, "data").split()))
        maintype, _, subtype = (text_of(attachment, "contentType") or "application/octet-stream").partition("/")
        message.add_attachment(data, maintype=maintype, subtype=subtype or "octet-stream",
                               filename=text_of(attachment, "name"))
    return email.message_from_bytes(message.as_bytes(), policy=email.policy.compat32)


def folder_path(mailbox, folder):
    names = []
    while folder is not None and folder.id != gws_mailbox.ROOT:
        names.append(folder.name)
        folder = mailbox.by_id.get(folder.parent)
    return "^".join(reversed(names))


def refused_code(seed, subject):
    path = os.path.join(seed or "", "refuse.txt")
    if not seed or not os.path.isfile(path):
        return 0
    with open(path, encoding="utf-8") as source:
        for line in source:
            refused, _, code = line.rstrip("\n").partition("\t")
            if refused == subject:
                return int(code or 59924)
    return 0


class WriteMethods:
    """createItemRequest; needs self.mailbox, self.item_store and
    self.seed."""

    write_lock = threading.Lock()

    def note_created(self, line):
        """Appends a line to the list of created things and rewrites
        "created.txt" whole."""
        created = getattr(self, "created_lines", None)
        if created is None:
            created = self.created_lines = []
        created.append(line)
        if self.seed:
            path = os.path.join(self.seed, "created.txt")
            with open(path + ".tmp", "w", encoding="utf-8") as target:
                target.write("".join(text + "\n" for text in created))
            os.replace(path + ".tmp", path)

    def createItemRequest(self, method, user, session):
        item = child(method, "item")
        kind = (item.get("{http://www.w3.org/2001/XMLSchema-instance}type") or item.get("type") or "")
        kind = kind.rpartition(":")[2]
        mailbox = self.mailbox
        with self.write_lock:
            if kind == "Folder":
                parent = text_of(item, "parent")
                name = text_of(item, "name")
                if parent != gws_mailbox.ROOT and parent not in mailbox.by_id:
                    return 200, envelope("createItemResponse", status(UNKNOWN_PARENT, "No such parent folder"))
                if mailbox.child(parent, name) is not None:
                    return 200, envelope("createItemResponse", status(DUPLICATE, "The folder exists"))
                folder_id = mailbox.new_id()

                def store_folder():
                    with self.write_lock:
                        folder = mailbox.add(gws_mailbox.Folder(folder_id, name, parent))
                        self.note_created(folder_path(mailbox, folder) + "\t")
                return 200, envelope("createItemResponse", "<gwm:id>%s</gwm:id>" % folder_id + status(0)), \
                    store_folder
            if kind == "Mail":
                container = text_of(item, "container")
                folder = mailbox.by_id.get(container)
                if folder is None:
                    return 200, envelope("createItemResponse", status(UNKNOWN_PARENT, "No such folder"))
                code = refused_code(self.seed, text_of(item, "subject"))
                if code:
                    return 200, envelope("createItemResponse", status(code, "Refused by the test"))
                message = mail_message(item)
                mailbox.item_count += 1
                item_id = "I%d.po1.100" % mailbox.item_count

                def store_mail():
                    self.item_store.load()
                    with self.write_lock:
                        created = gws_mailbox.DEFAULT_CREATED
                        delivered = text_of(item, "delivered")
                        if delivered:
                            created = delivered
                        folder.items.append(gws_mailbox.Item(item_id, container, created))
                        self.item_store.add_item(item_id, message, container)
                        self.note_created(folder_path(mailbox, folder) + "\t" + text_of(item, "subject"))
                return 200, envelope("createItemResponse", "<gwm:id>%s</gwm:id>" % item_id + status(0)), store_mail
            if kind in ("Contact", "Group", "Appointment", "Task"):
                return self.create_other(kind, item)
        return 200, envelope("createItemResponse", status(UNSUPPORTED, "The fake does not create %s items" % kind))

    def create_other(self, kind, item):
        """A Contact, Group, Appointment or Task; called under write_lock."""
        mailbox = self.mailbox
        container = text_of(item, "container")
        place = mailbox.container(container)
        is_book = isinstance(place, gws_mailbox.Book)
        if place is None or is_book != (kind in ("Contact", "Group")):
            return 200, envelope("createItemResponse", status(UNKNOWN_PARENT, "No such container"))
        if kind == "Contact":
            entry = gws_created_items.contact_entry(item)
            name = entry.name
        elif kind == "Group":
            addresses = {entry_id: (entry.emails[0] if entry.emails else "")
                         for entry_id, entry in mailbox.contacts.items()}
            entry = gws_created_items.group_entry(item, addresses)
            if entry is None:
                return 200, envelope("createItemResponse", status(UNKNOWN_PARENT, "No such member"))
            name = entry.name
        else:
            name = text_of(item, "subject")
        code = refused_code(self.seed, name)
        if code:
            return 200, envelope("createItemResponse", status(code, "Refused by the test"))
        mailbox.item_count += 1
        prefix = "C" if kind in ("Contact", "Group") else "I"
        item_id = "%s%d.po1.100" % (prefix, mailbox.item_count)
        created = gws_mailbox.DEFAULT_CREATED

        def store():
            with self.write_lock:
                if kind in ("Contact", "Group"):
                    entry.id, entry.container = item_id, container
                    place.entries.append(item_id)
                    mailbox.contacts[item_id] = entry
                    mailbox._contact_names = None
                    self.note_created(place.name + "\t" + name)
                    return
                if kind == "Task":
                    made = [gws_created_items.task(item, created)]
                else:
                    made = gws_created_items.appointments(item, created)
                for n, thing in enumerate(made):
                    if n:
                        mailbox.item_count += 1
                    thing.id = item_id if n == 0 else "I%d.po1.100" % mailbox.item_count
                    thing.container = container
                    for number, attachment in enumerate(getattr(thing, "attachments", []), 1):
                        attachment = gws_created_items.copy_attachment(attachment, "A%d-%s" % (number, thing.id))
                        thing.attachments[number - 1] = attachment
                        mailbox.calendar_attachments[attachment.id] = attachment
                    (mailbox.tasks if kind == "Task" else mailbox.appointments)[thing.id] = thing
                    place.items.append(gws_mailbox.Item(thing.id, container, created, kind))
                self.note_created(folder_path(mailbox, place) + "\t" + name)
        return 200, envelope("createItemResponse", "<gwm:id>%s</gwm:id>" % item_id + status(0)), store
