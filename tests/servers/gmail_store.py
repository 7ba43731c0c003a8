"""The Gmail accounts of the fake Google service (Debian's Python, standard
library only), seeded from folders of .eml files:

    SEED/<address>/              one folder per account
        account.json             optional: {"name": "Ann Example"}
        *.eml                    messages without a label
        INBOX/*.eml              a folder named by a system label id (INBOX,
                                 SENT, DRAFT, SPAM, TRASH, STARRED, IMPORTANT,
                                 UNREAD, CHAT, CATEGORY_...) gives that label
        SNOOZED/*.eml            snoozed messages (found by "in:snoozed")
        Work/*.eml               any other folder is a user label ("Work"),
        Work/Projects/*.eml      nested folders nested labels ("Work/Projects")
        a%2Fb/*.eml              a level's name is percent-decoded: one label
                                 "a/b" without a label "a"

account.json may also hold "first_history_id" (the history id before the
first message; 1000 by default) and "history_floor" (the oldest start id
that history.list still takes; older ones, and 0, are answered 404 as
Gmail answers an expired start id; by default the id before the first
message). Every change (a message added, deleted, a label deleted) takes
the next history id; history.list answers the messages added since.

The same bytes in several folders are one message with several labels.
A file that is not a message is refused at start, naming it.

Answers keep to the Gmail, OAuth 2.0 v2 documents' schemas (Profile,
Label, ListLabelsResponse, ListMessagesResponse, Message, Tokeninfo,
Userinfo); 64-bit values (historyId, internalDate) are JSON strings. Page
tokens are opaque and hold "+", "/" and "=". A message's internalDate is its
Date header; "after:" and "before:" days are read in UTC.
"""
import base64
import calendar
import email.parser
import email.policy
import email.utils
import hashlib
import json
import os
import re
import struct
import threading
import urllib.parse

SYSTEM_LABELS = ["INBOX", "SENT", "DRAFT", "SPAM", "TRASH", "STARRED", "IMPORTANT", "UNREAD", "CHAT",
                 "CATEGORY_PERSONAL", "CATEGORY_SOCIAL", "CATEGORY_PROMOTIONS", "CATEGORY_UPDATES",
                 "CATEGORY_FORUMS"]
# System labels that labels.list shows with their visibilities, as Gmail does.
VISIBLE_SYSTEM = {"INBOX", "SENT", "DRAFT", "SPAM", "TRASH", "STARRED", "IMPORTANT", "UNREAD"}
SNOOZED_FOLDER = "SNOOZED"
HEADER_LINE = re.compile(rb"^[!-9;-~]+:")
TOKEN_PREFIX = b"\xfb\xff\xbf"  # "+/+/" in Base64: every page token holds "+" and "/"


class SeedError(Exception):
    pass


def looks_like_message(data):
    """A message starts with a header field and holds no NUL byte."""
    return bool(data) and b"\0" not in data and HEADER_LINE.match(data) is not None


def message_date(parsed):
    """Milliseconds since 1970 of the Date header (0 without a valid one)."""
    try:
        moment = email.utils.parsedate_to_datetime(parsed.get("Date", ""))
    except (TypeError, ValueError, IndexError):
        return 0
    if moment is None:
        return 0
    if moment.tzinfo is None:
        return calendar.timegm(moment.timetuple()) * 1000
    return int(moment.timestamp()) * 1000


def plain_text(parsed):
    for part in parsed.walk():
        if part.get_content_type() == "text/plain" and not part.get_filename():
            try:
                return part.get_content()
            except Exception:  # a seed message's odd charset or encoding leaves no snippet
                return ""
    return ""


class Message:
    def __init__(self, data, message_id, history_id):
        self.data = data
        self.id = message_id
        self.history_id = history_id
        self.labels = []
        self.snoozed = False
        self.parsed = email.parser.BytesParser(policy=email.policy.default).parsebytes(data)
        self.headers = email.parser.BytesParser().parsebytes(data, headersonly=True)
        self.internal_date = message_date(self.headers)
        self.thread_id = message_id
        self.sha256 = hashlib.sha256(data).hexdigest()
        self.snippet = " ".join(plain_text(self.parsed).split())[:200]
        self.text = data.decode("utf-8", "replace").lower()

    def resource(self, form, metadata_headers=()):
        answer = {"id": self.id, "threadId": self.thread_id, "labelIds": list(self.labels),
                  "snippet": self.snippet, "sizeEstimate": len(self.data),
                  "historyId": str(self.history_id), "internalDate": str(self.internal_date)}
        if form == "raw":
            answer["raw"] = base64.urlsafe_b64encode(self.data).decode("ascii")
        elif form == "metadata":
            wanted = {name.lower() for name in metadata_headers}
            answer["payload"] = {
                "partId": "", "mimeType": self.headers.get_content_type(), "filename": "",
                "headers": [{"name": name, "value": " ".join(str(value).split())}
                            for name, value in self.headers.items()
                            if not wanted or name.lower() in wanted]}
        return answer


def message_id_of(message):
    """The Message-ID header without its angle brackets ("" without one)."""
    return (message.headers.get("Message-ID") or "").strip().strip("<>").strip()


class Account:
    def __init__(self, address, name):
        self.address = address
        self.name = name
        self.labels = {}        # id -> {"id", "name", "type", ...}
        self.messages = []      # newest first
        self.by_id = {}
        self.history_id = 1000
        self.history_floor = None
        self.deleted = set()  # ids of deleted messages, for the history records
        for label_id in SYSTEM_LABELS:
            label = {"id": label_id, "name": label_id, "type": "system"}
            if label_id in VISIBLE_SYSTEM:
                label["messageListVisibility"] = "hide" if label_id in ("SPAM", "TRASH") else "show"
                label["labelListVisibility"] = "labelHide" if label_id in ("SPAM", "TRASH") else "labelShow"
            self.labels[label_id] = label
        self.user_label_count = 0
        self.group_archives = {}  # group address (lower case) -> [Message] posted by this account

    def user_label(self, name):
        for label in self.labels.values():
            if label["type"] == "user" and label["name"] == name:
                return label["id"]
        self.user_label_count += 1
        label_id = "Label_%d" % self.user_label_count
        self.labels[label_id] = {"id": label_id, "name": name, "type": "user",
                                 "messageListVisibility": "show", "labelListVisibility": "labelShow"}
        return label_id

    def label_for(self, text):
        """The label id a query or labelIds value names (id or name, any case)."""
        lowered = text.lower()
        for label in self.labels.values():
            if label["id"].lower() == lowered or label["name"].lower() == lowered or \
                    label["name"].lower().replace(" ", "-").replace("/", "-") == lowered:
                return label["id"]
        return None

    def profile(self):
        return {"emailAddress": self.address, "messagesTotal": len(self.messages),
                "threadsTotal": len({message.thread_id for message in self.messages}),
                "historyId": str(self.history_id)}

    def label_resource(self, label_id):
        label = dict(self.labels[label_id])
        carrying = [message for message in self.messages if label_id in message.labels]
        unread = [message for message in carrying if "UNREAD" in message.labels]
        label.update({"messagesTotal": len(carrying), "messagesUnread": len(unread),
                      "threadsTotal": len({message.thread_id for message in carrying}),
                      "threadsUnread": len({message.thread_id for message in unread})})
        return label

    def label_list(self):
        return {"labels": [dict(label) for label in self.labels.values()]}

    def userinfo(self, user_id):
        given, _, family = self.name.partition(" ")
        answer = {"id": user_id, "email": self.address, "verified_email": True, "name": self.name,
                  "given_name": given, "locale": "en"}
        if family:
            answer["family_name"] = family
        return answer

    def add_label_to(self, message, label_name):
        if label_name.upper() == SNOOZED_FOLDER:
            message.snoozed = True
            return
        if not label_name:
            return
        label_id = label_name.upper() if label_name.upper() in SYSTEM_LABELS else None
        if label_id is None:
            parts = [urllib.parse.unquote(part) for part in label_name.split("/")]
            for depth in range(1, len(parts) + 1):
                label_id = self.user_label("/".join(parts[:depth]))
        if label_id not in message.labels:
            message.labels.append(label_id)

    def add_message(self, data, label_name):
        """A message arriving after the seed: the next id and history id."""
        if not looks_like_message(data):
            raise SeedError("not a message")
        number = 0x7000000 + len(self.by_id) + len(self.deleted)
        message = Message(data, "%016x" % (0x18c0000000000000 + number * 0x1f3), 0)
        self.add_label_to(message, label_name)
        self.history_id += 1
        message.history_id = self.history_id
        self.by_id[message.id] = message
        self.messages = sorted(list(self.by_id.values()), key=lambda m: (-m.internal_date, m.id))
        return message

    def insert_message(self, data, label_ids, thread_id):
        """messages.insert: the message as sent, with its labels; it joins
        thread_id when the account has that thread. None and the reason for
        a label that does not exist."""
        for label_id in label_ids:
            if label_id not in self.labels:
                return None, "Invalid label: %s" % label_id
        number = 0x7000000 + len(self.by_id) + len(self.deleted)
        message = Message(data, "%016x" % (0x18c0000000000000 + number * 0x1f3), 0)
        message.labels = list(dict.fromkeys(label_ids))
        if thread_id and any(other.thread_id == thread_id for other in self.by_id.values()):
            message.thread_id = thread_id
        self.history_id += 1
        message.history_id = self.history_id
        self.by_id[message.id] = message
        self.messages = sorted(list(self.by_id.values()), key=lambda m: (-m.internal_date, m.id))
        return message, None

    def create_label(self, name):
        """labels.create: the new label, or None when a label of that name
        (any case, as Gmail compares them) exists."""
        if any(label["name"].lower() == name.lower() for label in self.labels.values()):
            return None
        self.user_label_count += 1
        label_id = "Label_%d" % self.user_label_count
        self.labels[label_id] = {"id": label_id, "name": name, "type": "user",
                                 "messageListVisibility": "show", "labelListVisibility": "labelShow"}
        return self.labels[label_id]

    def archive_in_group(self, group_id, data):
        """groupsmigration's archive.insert: the message joins the group's archive."""
        self.group_archives.setdefault(group_id.lower(), []).append(Message(data, "", 0))

    def delete_message(self, message_id):
        message = self.by_id.pop(message_id, None)
        if message is None:
            return False
        self.deleted.add(message_id)
        self.messages = [m for m in self.messages if m.id != message_id]
        self.history_id += 1
        return True

    def delete_label(self, label_id):
        label = self.labels.get(label_id)
        if label is None or label["type"] != "user":
            return False
        del self.labels[label_id]
        for message in self.messages:
            if label_id in message.labels:
                message.labels.remove(label_id)
        self.history_id += 1
        return True

    def history_since(self, label_id, start):
        """The messages carrying label_id added after history id start,
        oldest change first; None when start is older than the floor."""
        floor = self.history_floor if self.history_floor is not None else 0
        if start <= 0 or start < floor:
            return None
        added = [m for m in self.messages if m.history_id > start and (not label_id or label_id in m.labels)]
        return sorted(added, key=lambda m: m.history_id)

    def dump(self):
        answer = {"labels": [self.label_resource(label_id) for label_id in self.labels],
                  "messages": [{"id": message.id, "labelIds": list(message.labels), "threadId": message.thread_id,
                                "sha256": message.sha256, "messageId": message_id_of(message),
                                "subject": str(message.headers.get("Subject", ""))}
                               for message in self.messages]}
        if self.group_archives:
            answer["groups"] = {group: [{"sha256": message.sha256, "messageId": message_id_of(message)}
                                        for message in messages]
                                for group, messages in self.group_archives.items()}
        return answer


def read_account(folder, address, first_number):
    name = address.split("@")[0].replace(".", " ").title()
    settings = os.path.join(folder, "account.json")
    if os.path.exists(settings):
        with open(settings, encoding="utf-8") as source:
            name = json.load(source).get("name", name)
    account = Account(address, name)
    extra = {}
    if os.path.exists(settings):
        with open(settings, encoding="utf-8") as source:
            extra = json.load(source)
    account.history_id = int(extra.get("first_history_id", account.history_id))
    found = {}   # sha256 -> Message
    order = []
    for root, folders, files in os.walk(folder):
        folders.sort()
        relative = os.path.relpath(root, folder)
        label_name = "" if relative == "." else relative.replace(os.sep, "/")
        for file_name in sorted(files):
            if not file_name.lower().endswith(".eml"):
                continue
            path = os.path.join(root, file_name)
            with open(path, "rb") as source:
                data = source.read()
            if not looks_like_message(data):
                raise SeedError("%s is not a message (no header field at its start)" % path)
            digest = hashlib.sha256(data).hexdigest()
            message = found.get(digest)
            if message is None:
                number = first_number + len(order)
                message = Message(data, "%016x" % (0x18c0000000000000 + number * 0x1f3), 0)
                found[digest] = message
                order.append(message)
            if label_name.upper() == SNOOZED_FOLDER:
                message.snoozed = True
            elif label_name:
                label_id = label_name.upper() if label_name.upper() in SYSTEM_LABELS else None
                if label_id is None:
                    parts = [urllib.parse.unquote(part) for part in label_name.split("/")]
                    for depth in range(1, len(parts) + 1):
                        label_id = account.user_label("/".join(parts[:depth]))
                if label_id not in message.labels:
                    message.labels.append(label_id)
    # threads: a reply joins the thread of the message it names
    by_message_id = {}
    for message in order:
        own = (message.headers.get("Message-ID") or "").strip()
        parents = (message.headers.get("In-Reply-To") or "") + " " + (message.headers.get("References") or "")
        for parent in re.findall(r"<[^>]+>", parents):
            if parent in by_message_id:
                message.thread_id = by_message_id[parent].thread_id
                break
        if own:
            by_message_id.setdefault(own, message)
    account.history_floor = int(extra.get("history_floor", account.history_id))
    for message in order:
        account.history_id += 1
        message.history_id = account.history_id
    account.messages = sorted(order, key=lambda message: (-message.internal_date, message.id))
    account.by_id = {message.id: message for message in order}
    return account


def read_seed(seed):
    """{address (lower case): Account} of a seed folder; SeedError names a
    file that is not a message."""
    accounts = {}
    number = 1
    for entry in sorted(os.listdir(seed)):
        folder = os.path.join(seed, entry)
        if os.path.isdir(folder) and "@" in entry:
            account = read_account(folder, entry, number)
            number += len(account.by_id)
            accounts[entry.lower()] = account
    return accounts


# ---- searches ----

def parse_day(text):
    """Seconds since 1970 (UTC) of "2020/01/31", "2020-01-31" or a number of seconds."""
    if re.fullmatch(r"[0-9]{9,}", text):
        return int(text)
    match = re.fullmatch(r"([0-9]{4})[/-]([0-9]{1,2})[/-]([0-9]{1,2})", text)
    if not match:
        return None
    return calendar.timegm((int(match.group(1)), int(match.group(2)), int(match.group(3)), 0, 0, 0))


def term_matches(account, message, term):
    """Whether one search term (without its "-") holds for a message; None
    for a term this fake does not understand."""
    operator, colon, value = term.partition(":")
    operator = operator.lower()
    value = value.strip('"').lower()
    if not colon:
        return term.strip('"').lower() in message.text
    if operator in ("in", "label", "is"):
        if value == "snoozed":
            return message.snoozed
        if value == "anywhere":
            return True
        if value in ("read",):
            return "UNREAD" not in message.labels
        if value in ("chats", "chat"):
            return "CHAT" in message.labels
        label_id = account.label_for({"drafts": "DRAFT"}.get(value, value))
        return label_id is not None and label_id in message.labels
    if operator == "has":
        user = [label for label in message.labels if account.labels[label]["type"] == "user"]
        if value == "nouserlabels":
            return not user
        if value == "userlabels":
            return bool(user)
        if value == "attachment":
            return any(part.get_filename() for part in message.parsed.walk())
        return None
    if operator in ("after", "before", "older", "newer"):
        day = parse_day(value)
        if day is None:
            return None
        seconds = message.internal_date // 1000
        return seconds >= day if operator in ("after", "newer") else seconds < day
    if operator == "rfc822msgid":
        return message_id_of(message).lower() == value.strip("<>")
    if operator in ("from", "to", "cc", "subject"):
        return value in str(message.headers.get(operator, "")).lower()
    return term.lower() in message.text


def search(account, label_ids, query, include_spam_trash):
    """The messages (newest first) that carry every label of label_ids and
    match the query; None and the reason for a label id that does not exist."""
    for label_id in label_ids:
        if label_id not in account.labels:
            return None, "Invalid label: %s" % label_id
    terms = re.findall(r'-?(?:[^\s"]+:)?"[^"]*"|\S+', query or "")
    wide = include_spam_trash or any(label in ("SPAM", "TRASH") for label in label_ids) or \
        any(term.lower() in ("in:spam", "in:trash", "in:anywhere", "label:spam", "label:trash")
            for term in terms)
    found = []
    for message in account.messages:
        if not all(label in message.labels for label in label_ids):
            continue
        if not wide and ("SPAM" in message.labels or "TRASH" in message.labels):
            continue
        keep = True
        for term in terms:
            negated = term.startswith("-") and len(term) > 1
            result = term_matches(account, message, term[1:] if negated else term)
            if result is None:
                result = False
            if result == negated:
                keep = False
                break
        if keep:
            found.append(message)
    return found, None


# ---- page tokens ----

def listing_key(*parts):
    return hashlib.sha256(json.dumps(parts).encode("utf-8")).digest()[:6]


def page_token(key, offset):
    """An opaque token: "+/+/" first, "=" padding last (13 bytes)."""
    return base64.b64encode(TOKEN_PREFIX + key + struct.pack(">I", offset)).decode("ascii")


def token_offset(key, token):
    """The offset a page token of this listing names; None for any other text."""
    try:
        data = base64.b64decode(token.encode("ascii"), validate=True)
    except (ValueError, UnicodeEncodeError):
        return None
    if len(data) != 13 or data[:3] != TOKEN_PREFIX or data[3:9] != key:
        return None
    return struct.unpack(">I", data[9:])[0]


class Store:
    """The accounts, shared by the listeners' threads."""

    def __init__(self, accounts):
        self.accounts = accounts
        self.lock = threading.Lock()

    def account(self, address):
        return self.accounts.get((address or "").lower())

    def dump(self):
        with self.lock:
            return {account.address: account.dump() for account in self.accounts.values()}
