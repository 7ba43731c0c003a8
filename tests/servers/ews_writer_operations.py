"""The fake EWS server's (fake_ews.py) operations as the writers meet
them: CreateItem refuses, item by item, every message whose subject
holds one of the config's "refuse_subjects" texts (ResponseCode
ErrorItemSave, on every try), so that a writer's handling of one refused
item in a bundle can be seen; every other item is answered as
ews_operations.py answers it (scripted codes included)."""
import base64
import email
import email.policy

import ews_sync_operations
from ews_operations import T

REFUSED_CODE = "ErrorItemSave"


def new_item_subject(new):
    content = new.findtext(T + "MimeContent")
    if content:
        try:
            parsed = email.message_from_bytes(base64.b64decode(content), policy=email.policy.default)
            return str(parsed.get("Subject", "") or "")
        except (ValueError, TypeError):
            return ""
    return new.findtext(T + "Subject") or ""


class WriterOperations(ews_sync_operations.SyncOperations):
    def __init__(self, mailbox, config=None):
        super().__init__(mailbox)
        self.refused = [text.lower() for text in (config or {}).get("refuse_subjects", [])]

    def CreateItem(self, request, scripted):
        if not self.refused:
            return super().CreateItem(request, scripted)
        from ews_operations import M
        items = request.find(M + "Items")
        new_items = [child for child in (items if items is not None else []) if isinstance(child.tag, str)]
        codes = []
        for index, new in enumerate(new_items):
            subject = new_item_subject(new).lower()
            if any(text in subject for text in self.refused):
                codes.append(REFUSED_CODE)
            else:
                codes.append(self.codes(scripted, index, "NoError"))
        if not codes:
            return super().CreateItem(request, scripted)
        return super().CreateItem(request, dict(scripted or {}, codes=codes))
