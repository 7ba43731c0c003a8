"""The fake EWS server's (fake_ews.py) operations as the writers meet
them: CreateItem refuses, item by item, every message whose subject
holds one of the config's "refuse_subjects" texts (ResponseCode
ErrorItemSave, on every try), and every message whose subject equals
(any case) a subject of the config's "refuse_file", read anew for each
request (lines "subject<TAB>ResponseCode"), so that a test can make the
server refuse an item after it started; every other item is answered as
ews_operations.py answers it (scripted codes included). Attachments are
added as ews_attachment_operations.py adds them."""
import base64
import email
import email.policy
import os

import ews_attachment_operations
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


class WriterOperations(ews_attachment_operations.AttachmentOperations):
    def __init__(self, mailbox, config=None):
        super().__init__(mailbox)
        self.config = config or {}
        self.refused = [text.lower() for text in (config or {}).get("refuse_subjects", [])]
        self.refuse_file = (config or {}).get("refuse_file")

    def refused_by_file(self):
        """subject (lower case) -> ResponseCode, from the refuse file."""
        refused = {}
        if self.refuse_file and os.path.exists(self.refuse_file):
            with open(self.refuse_file, encoding="utf-8") as source:
                for line in source:
                    subject, _, code = line.rstrip("\n").partition("\t")
                    if subject:
                        refused[subject.lower()] = code or REFUSED_CODE
        return refused

    def CreateItem(self, request, scripted):
        by_file = self.refused_by_file()
        if not self.refused and not by_file:
            return super().CreateItem(request, scripted)
        from ews_operations import M
        items = request.find(M + "Items")
        new_items = [child for child in (items if items is not None else []) if isinstance(child.tag, str)]
        codes = []
        for index, new in enumerate(new_items):
            subject = new_item_subject(new).lower()
            if subject in by_file:
                codes.append(by_file[subject])
            elif any(text in subject for text in self.refused):
                codes.append(REFUSED_CODE)
            else:
                codes.append(self.codes(scripted, index, "NoError"))
        if not codes:
            return super().CreateItem(request, scripted)
        return super().CreateItem(request, dict(scripted or {}, codes=codes))
