"""The fake EWS server's (fake_ews.py) CreateAttachment, as the writers of
contacts, tasks and calendar entries use it: each FileAttachment of the
request is added to the item that ParentItemId names (its Name, Content
decoded from Base64, ContentType, ContentId and IsInline kept in the
item's attachment_list, which GetAttachment reads), and the item gets a new
change key. A ChangeKey that is not the item's current one gets
ErrorIrresolvableConflict, an unknown item ErrorItemNotFound; the test's
scripted "codes" give each attachment its response code in turn (an
attachment whose code is not NoError is not added). Calendar entries are
stored by ews_calendar_writer_operations.py and answered as
ews_calendar_items.py answers them."""
import base64

import ews_calendar_writer_operations
from ews_mailbox import element
from ews_operations import M, T, response, response_message


class AttachmentOperations(ews_calendar_writer_operations.CalendarWriteOperations):
    def CreateAttachment(self, request, scripted):
        parent = request.find(M + "ParentItemId")
        item = self.mailbox.item_by_id(parent.get("Id")) if parent is not None else None
        found = "NoError"
        if item is None:
            found = "ErrorItemNotFound"
        elif parent.get("ChangeKey") and parent.get("ChangeKey") != item.change_key:
            found = "ErrorIrresolvableConflict"
        holder = request.find(M + "Attachments")
        messages = []
        for index, new in enumerate(child for child in (holder if holder is not None else [])
                                    if isinstance(child.tag, str)):
            code = self.codes(scripted, index, found)
            content = ""
            if code == "NoError":
                attachments = getattr(item, "attachment_list", None)
                if attachments is None:
                    attachments = item.attachment_list = []
                attachment_id = self.mailbox.new_id("att")
                attachments.append((attachment_id, {
                    "name": new.findtext(T + "Name") or "",
                    "content": new.findtext(T + "Content") or "",
                    "bytes": base64.b64decode(new.findtext(T + "Content") or ""),
                    "content_type": new.findtext(T + "ContentType"),
                    "content_id": new.findtext(T + "ContentId"),
                    "is_inline": new.findtext(T + "IsInline")}))
                item.has_attachments = True
                item.change_key = self.mailbox.new_id("ck")
                content = element("t:FileAttachment", element("t:AttachmentId", "", {
                    "Id": attachment_id, "RootItemId": item.id, "RootItemChangeKey": item.change_key}))
            messages.append(response_message("CreateAttachment", code, element("m:Attachments", content)))
        return 200, response("CreateAttachment", messages)
