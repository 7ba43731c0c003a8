"""The look-ups writers make with FindItem in the fake EWS server
(fake_ews.py): a restriction of IsEqualTo on an item field (Subject,
InternetMessageId, ItemClass) or on an extended property the item
carries, alone or inside And, as the EWS mail writer asks whether a
message it sent is in the target folder after a lost answer."""
import ews_mailbox
import ews_schema
from ews_operations import T

# FieldURI (without its "item:" or "message:") -> the item's attribute.
FIELDS = {"Subject": "subject", "InternetMessageId": "message_id", "ItemClass": "item_class", "Start": "start_text",
          "End": "end_text"}


def is_equal_to(node, item):
    """Whether the item passes one IsEqualTo: the property (FieldURI or
    ExtendedFieldURI) equals the constant exactly."""
    constant = node.find(T + "FieldURIOrConstant/" + T + "Constant")
    value = constant.get("Value", "") if constant is not None else None
    field = node.find(T + "FieldURI")
    if field is not None:
        name = FIELDS.get(field.get("FieldURI", "").split(":", 1)[-1])
        return name is not None and value is not None and str(getattr(item, name, "")) == value
    extended = node.find(T + "ExtendedFieldURI")
    if extended is not None:
        stored = item.extended.get(ews_mailbox.extended_key(dict(extended.attrib)))
        return stored is not None and value is not None and stored[1] == value
    return False


def self_test(schema, mailbox, operations):
    """Validates a look-up's request and answer against the schema and
    checks that it finds exactly the item that carries both values; 0 or 1."""
    from lxml import etree  # python3-lxml
    inbox = mailbox.folder_by_name("inbox")
    marked = ews_mailbox.Item(mailbox, inbox, b"Subject: look-up\r\nMessage-ID: <lookup@example>\r\n\r\nbody\r\n")
    marked.extended[ews_mailbox.extended_key({"PropertyTag": "0x3004", "PropertyType": "String"})] = (
        {"PropertyTag": "0x3004", "PropertyType": "String"}, "mark")
    ews_mailbox.Item(mailbox, inbox, b"Subject: look-up\r\nMessage-ID: <lookup@example>\r\n\r\nunmarked\r\n")
    inner = ('<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>'
             '<t:FieldURI FieldURI="item:Subject"/></t:AdditionalProperties></m:ItemShape>'
             '<m:IndexedPageItemView MaxEntriesReturned="50" Offset="0" BasePoint="Beginning"/>'
             '<m:Restriction><t:And><t:IsEqualTo><t:FieldURI FieldURI="message:InternetMessageId"/>'
             '<t:FieldURIOrConstant><t:Constant Value="&lt;lookup@example&gt;"/></t:FieldURIOrConstant>'
             '</t:IsEqualTo><t:IsEqualTo><t:ExtendedFieldURI PropertyTag="0x3004" PropertyType="String"/>'
             '<t:FieldURIOrConstant><t:Constant Value="mark"/></t:FieldURIOrConstant></t:IsEqualTo></t:And>'
             '</m:Restriction><m:ParentFolderIds><t:FolderId Id="%s"/></m:ParentFolderIds>' % inbox.id)
    request = etree.fromstring('<m:FindItem xmlns:m="%s" xmlns:t="%s" Traversal="Shallow">%s</m:FindItem>' % (
        ews_schema.MESSAGES, ews_schema.TYPES, inner))
    problem = schema.element_error(request)
    if problem:
        print("FindItem look-up request of the self-test: %s" % problem)
        return 1
    _, answer = operations.FindItem(request, None)
    problem = schema.check_answer(answer.encode("utf-8"))
    found = answer.count("<t:Message>")
    if not problem and (found != 1 or marked.id not in answer):
        problem = "found %d items, not the marked one alone" % found
    print("FindItem (look-up): %s" % (problem or "valid"))
    inbox.items = [item for item in inbox.items if "lookup@example" not in item.message_id]
    return 1 if problem else 0
