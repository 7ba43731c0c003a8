"""The fake EWS server's (fake_ews.py) incremental and delete operations, as
the mail reader's incremental runs and delete mode use them:

- SyncFolderItems: the changes of one folder since a synchronisation
  state, in pages of MaxChangesReturned: a Create block for each item made
  since the state (every item when no state is sent), an Update block for
  each older item changed since (UpdateItem), a Delete block for each
  older item deleted since (DeleteItem). The state is the fake's own text, Base64 of
  "qp-fake-sync:<folder id>:<change number>"; a state of another folder,
  or one the fake never gave, gets ErrorInvalidSyncStateData.
- UpdateItem: any field change gives the item a new change key (so that
  tests can change items between runs); IsRead is kept.
- DeleteItem: removes each item named (any DeleteType); the test's
  scripted "codes" give each item its response code in turn, and an item
  whose code is not NoError stays.
- DeleteFolder: MoveToDeletedItems moves the folder under Deleted Items,
  the other types remove it.

Every item, folder and change key takes the mailbox's next serial number,
so the numbers order all changes: an item's creation is the number in
its id, its last change the number of its change key (the number after
its id when it never changed)."""
import base64

import ews_item_operations
import ews_mailbox
from ews_mailbox import element, text
from ews_operations import M, T, response, response_message, shape_fields

SYNC_PREFIX = "qp-fake-sync:"


def serial_of(fake_id):
    """The serial number inside an id or change key the fake made."""
    try:
        return int(base64.b64decode(fake_id).decode("ascii").rsplit("-", 1)[1])
    except (ValueError, IndexError, UnicodeDecodeError):
        return 0


def sync_state(folder, number):
    return base64.b64encode(("%s%s:%d" % (SYNC_PREFIX, folder.id, number)).encode("ascii")).decode("ascii")


def state_number(folder, state):
    """The change number a state of this folder stands for; None when the
    text is no state of this folder."""
    try:
        decoded = base64.b64decode(state, validate=True).decode("ascii")
    except (ValueError, UnicodeDecodeError):
        return None
    prefix = "%s%s:" % (SYNC_PREFIX, folder.id)
    if not decoded.startswith(prefix) or not decoded[len(prefix):].isdigit():
        return None
    return int(decoded[len(prefix):])


def deletions(folder):
    if not hasattr(folder, "deleted"):
        folder.deleted = []  # (id, change key, number of the deletion)
    return folder.deleted


def changes_since(folder, since):
    """(number, kind, item or (id, change key)) of every change after change
    number `since` (0: every item as created), in change order. An item
    made after `since` is one Create however often it changed since; one
    made before and changed since is an Update; one made before and
    deleted since is a Delete."""
    changes = []
    for item in folder.items:
        created, changed = serial_of(item.id), serial_of(item.change_key)
        if created > since:
            changes.append((created, "Create", item))
        elif changed > created + 1 and changed > since:
            changes.append((changed, "Update", item))
    changes += [(number, "Delete", (item_id, change_key)) for item_id, change_key, number in deletions(folder)
                if number > since and serial_of(item_id) <= since]
    return sorted(changes, key=lambda change: change[0])


class SyncOperations(ews_item_operations.ItemOperations):
    """The item operations with SyncFolderItems, UpdateItem, DeleteItem and
    DeleteFolder."""

    def SyncFolderItems(self, request, scripted):
        fields, extended = shape_fields(request.find(M + "ItemShape"), ews_mailbox.ITEM_DEFAULT,
                                        ews_mailbox.ITEM_ALL | ews_item_operations.ITEM_FIELDS)
        fields.discard("MimeContent")
        holder = request.find(M + "SyncFolderId")
        folder_id = next((child for child in (holder if holder is not None else []) if isinstance(child.tag, str)),
                         None)
        folder, code = self.folder_of(folder_id) if folder_id is not None else (None, "ErrorFolderNotFound")
        state = request.findtext(M + "SyncState")
        since = 0
        if code == "NoError" and state:
            since = state_number(folder, state.strip())
            if since is None:
                code = "ErrorInvalidSyncStateData"
        code = self.codes(scripted, 0, code)
        if code != "NoError":
            return 200, response("SyncFolderItems", [response_message("SyncFolderItems", code)])
        limit = int(request.findtext(M + "MaxChangesReturned") or "512")
        changes = changes_since(folder, since)
        page = changes[:limit]
        last = len(page) == len(changes)
        number = page[-1][0] if not last else max(since, self.mailbox.serial)
        blocks = ""
        for _, kind, what in page:
            if kind == "Delete":
                blocks += element("t:Delete", element("t:ItemId", "", {"Id": what[0], "ChangeKey": what[1]}))
            else:
                blocks += element("t:" + kind, ews_item_operations.item_xml(what, fields, extended))
        content = (text("m:SyncState", sync_state(folder, number)) +
                   text("m:IncludesLastItemInRange", "true" if last else "false") + element("m:Changes", blocks))
        return 200, response("SyncFolderItems", [response_message("SyncFolderItems", "NoError", content)])

    def UpdateItem(self, request, scripted):
        messages = []
        changes = request.find(M + "ItemChanges")
        for index, change in enumerate(child for child in (changes if changes is not None else [])
                                       if isinstance(child.tag, str)):
            item_id = change.find(T + "ItemId")
            item = self.mailbox.item_by_id(item_id.get("Id")) if item_id is not None else None
            code = self.codes(scripted, index, "NoError" if item else "ErrorItemNotFound")
            content = ""
            if code == "NoError" and item:
                is_read = change.findtext(".//" + T + "IsRead")
                if is_read is not None:
                    item.props = dict(getattr(item, "props", {}), is_read=is_read.strip().lower() == "true")
                item.change_key = self.mailbox.new_id("ck")
                content = element("m:Items", element("t:Message", element(
                    "t:ItemId", "", {"Id": item.id, "ChangeKey": item.change_key}))) + element(
                    "m:ConflictResults", text("t:Count", 0))
            messages.append(response_message("UpdateItem", code, content))
        return 200, response("UpdateItem", messages)

    def DeleteItem(self, request, scripted):
        messages = []
        for index, item_id in enumerate(self.folder_ids(request, "ItemIds")):
            item = self.mailbox.item_by_id(item_id.get("Id"))
            code = self.codes(scripted, index, "NoError" if item else "ErrorItemNotFound")
            if code == "NoError" and item:
                item.folder.items.remove(item)
                deletions(item.folder).append((item.id, item.change_key, serial_of(self.mailbox.new_id("del"))))
            messages.append(response_message("DeleteItem", code))
        return 200, response("DeleteItem", messages)

    def DeleteFolder(self, request, scripted):
        messages = []
        for index, folder_id in enumerate(self.folder_ids(request, "FolderIds")):
            folder, code = self.folder_of(folder_id)
            if code == "NoError" and (folder.parent is None or folder.distinguished):
                code = "ErrorDeleteDistinguishedFolder"
            code = self.codes(scripted, index, code)
            if code == "NoError":
                folder.parent.children.remove(folder)
                if request.get("DeleteType") == "MoveToDeletedItems":
                    folder.parent = self.mailbox.folder_by_name("deleteditems")
                    folder.parent.children.append(folder)
            messages.append(response_message("DeleteFolder", code))
        return 200, response("DeleteFolder", messages)


def self_test(schema, mailbox):
    """Validates the requests and answers of these operations against the
    schema; returns 0 or 1."""
    from lxml import etree  # python3-lxml
    inbox = mailbox.folder_by_name("inbox")
    first = ews_mailbox.Item(mailbox, inbox, b"Subject: one\r\n\r\nbody\r\n")
    second = ews_mailbox.Item(mailbox, inbox, b"Subject: two\r\n\r\nbody\r\n")
    project = ews_mailbox.Folder(mailbox, "Project", mailbox.top)
    operations = SyncOperations(mailbox)
    shape = "<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
    sync = shape + '<m:SyncFolderId><t:FolderId Id="%s"/></m:SyncFolderId>%s<m:MaxChangesReturned>1' \
                   '</m:MaxChangesReturned>'
    failed = 0

    def run(operation, inner, attributes=""):
        nonlocal failed
        request = etree.fromstring('<m:%s xmlns:m="%s" xmlns:t="%s"%s>%s</m:%s>' % (
            operation, ews_item_operations.ews_schema.MESSAGES, ews_item_operations.ews_schema.TYPES, attributes,
            inner, operation))
        problem = schema.element_error(request)
        if problem:
            print("%s request of the self-test: %s" % (operation, problem))
            failed = 1
            return ""
        _, answer = getattr(operations, operation)(request, None)
        problem = schema.check_answer(answer.encode("utf-8"))
        print("%s (sync): %s" % (operation, problem or "valid"))
        failed |= 1 if problem else 0
        return answer

    answer = run("SyncFolderItems", sync % (inbox.id, ""))
    state = answer.split("<m:SyncState>")[1].split("</m:SyncState>")[0] if "<m:SyncState>" in answer else ""
    run("UpdateItem", '<m:ItemChanges><t:ItemChange><t:ItemId Id="%s"/><t:Updates><t:SetItemField>'
                      '<t:FieldURI FieldURI="message:IsRead"/><t:Message><t:IsRead>true</t:IsRead></t:Message>'
                      '</t:SetItemField></t:Updates></t:ItemChange></m:ItemChanges>' % first.id,
        ' ConflictResolution="AlwaysOverwrite" MessageDisposition="SaveOnly"')
    run("DeleteItem", '<m:ItemIds><t:ItemId Id="%s"/></m:ItemIds>' % second.id, ' DeleteType="HardDelete"')
    run("SyncFolderItems", sync % (inbox.id, "<m:SyncState>%s</m:SyncState>" % state))
    run("DeleteFolder", '<m:FolderIds><t:FolderId Id="%s"/></m:FolderIds>' % project.id,
        ' DeleteType="MoveToDeletedItems"')
    return failed
