"""Inbox rules of the fake EWS server (fake_ews.py): GetInboxRules and
UpdateInboxRules as Exchange answers them.

The rules come from the seed file that --rules names: Rule elements of the
types namespace (with or without a root element around them), each checked
against the schema when the server starts. A FolderId whose Id is
"{Inbox/Projects}" names a seeded folder by its path ("/" between levels)
and gets that folder's id. Rules without a RuleId get one.

GetInboxRules answers every rule in priority order inside
m:GetInboxRulesResponse, each Rule element in the types namespace as the
default namespace, without a prefix, as Exchange writes them. A
MailboxSmtpAddress other than the mailbox's gets ErrorNonExistentMailbox.

UpdateInboxRules takes CreateRuleOperation and DeleteRuleOperation. A new
rule goes in at its Priority (the others move down) and keeps what was
sent; later GetInboxRules calls return it. An operation is refused with
ErrorInboxRulesValidationError and its RuleOperationErrors, and then no
operation of the request is carried out, when: a created rule has a RuleId
(CreateWithRuleId), no action (MissingAction), a FolderId of a move or
copy that names no folder (FolderDoesNotExist), a string condition without
a string (EmptyValueFound), a WithinSizeRange with neither size
(MissingRangeValue) or a minimum above its maximum (InvalidSizeRange);
and when the configuration's "refuse_rules" ({"display name":
"ErrorCode"}) names it."""
import copy

from lxml import etree  # python3-lxml

import ews_schema
import ews_writer_operations
from ews_mailbox import element, text
from ews_operations import M, T, envelope

TYPES = ews_schema.TYPES
MESSAGES = ews_schema.MESSAGES
STRING_CONDITIONS = ("Categories", "ContainsBodyStrings", "ContainsHeaderStrings", "ContainsRecipientStrings",
                     "ContainsSenderStrings", "ContainsSubjectOrBodyStrings", "ContainsSubjectStrings",
                     "FromConnectedAccounts", "ItemClasses", "MessageClassifications")
ERROR_TEXTS = {
    "CreateWithRuleId": "A new rule cannot have a rule ID.",
    "MissingAction": "The rule has no action.",
    "FolderDoesNotExist": "The folder does not exist.",
    "EmptyValueFound": "An empty value was found.",
    "MissingRangeValue": "The range has neither a lower nor an upper bound.",
    "InvalidSizeRange": "The minimum size is larger than the maximum size.",
}


def read_seed(path, mailbox, schema):
    """The Rule elements of the seed file, folder paths resolved, each
    checked against the schema."""
    with open(path, "rb") as source:
        data = source.read().strip()
    if not data.startswith(b"<?xml") and b"<Rule" in data[:200]:
        data = b'<Rules xmlns="%s">%s</Rules>' % (TYPES.encode(), data)
    root = etree.fromstring(data, etree.XMLParser(resolve_entities=False, no_network=True, remove_blank_text=True,
                                                      remove_comments=True))
    rules = [root] if root.tag == T + "Rule" else root.findall(T + "Rule")
    by_path = {folder.path().lower(): folder for folder in mailbox.folders()}
    for rule in rules:
        for folder_id in rule.iter(T + "FolderId"):
            wanted = folder_id.get("Id", "")
            if wanted.startswith("{") and wanted.endswith("}"):
                folder = by_path.get(wanted[1:-1].lower())
                if folder is None:
                    raise ValueError("%s: no seeded folder %s" % (path, wanted))
                folder_id.set("Id", folder.id)
        if schema is not None:
            problem = schema.element_error(_wrapped_in_response([rule]))
            if problem:
                raise ValueError("%s: rule %s: %s" % (path, rule.findtext(T + "DisplayName"), problem))
    return [copy.deepcopy(rule) for rule in rules]


def _unprefixed(rule):
    """A copy of `rule` whose elements all stand in the types namespace as
    the default namespace."""
    out = etree.Element(rule.tag, attrib=dict(rule.attrib), nsmap={None: TYPES})

    def fill(target, source):
        target.text = source.text
        for child in source:
            if not isinstance(child.tag, str):
                continue
            made = etree.SubElement(target, child.tag, attrib=dict(child.attrib))
            fill(made, child)
            made.tail = None
    fill(out, rule)
    return out


def _wrapped_in_response(rules):
    answer = etree.Element(M + "GetInboxRulesResponse", nsmap={None: MESSAGES})
    answer.set("ResponseClass", "Success")
    etree.SubElement(answer, M + "ResponseCode").text = "NoError"
    etree.SubElement(answer, M + "OutlookRuleBlobExists").text = "false"
    holder = etree.SubElement(answer, M + "InboxRules")
    for rule in rules:
        holder.append(_unprefixed(rule))
    return answer


class RuleOperations(ews_writer_operations.WriterOperations):
    def __init__(self, mailbox, config=None, rules=None):
        super().__init__(mailbox, config)
        self.rules = list(rules or [])
        self.refused_rules = (config or {}).get("refuse_rules", {})
        self.rule_serial = 0
        for rule in self.rules:
            self._give_id(rule)
        self._renumber()

    def _give_id(self, rule):
        if rule.find(T + "RuleId") is None:
            self.rule_serial += 1
            rule_id = etree.Element(T + "RuleId")
            rule_id.text = "qp-fake-rule-%04d" % self.rule_serial
            rule.insert(0, rule_id)

    def _renumber(self):
        for number, rule in enumerate(self.rules, 1):
            rule.find(T + "Priority").text = str(number)

    def _mailbox_named(self, request):
        address = request.findtext(M + "MailboxSmtpAddress")
        return address is None or address.strip().lower() == self.mailbox.address.lower()

    def GetInboxRules(self, request, scripted):
        if not self._mailbox_named(request):
            return 200, envelope(self._error_answer("GetInboxRules", "ErrorNonExistentMailbox"))
        return 200, envelope(etree.tostring(_wrapped_in_response(self.rules), encoding="unicode"))

    def _error_answer(self, operation, code, content=""):
        return element("m:%sResponse" % operation,
                       text("m:MessageText", {"ErrorNonExistentMailbox": "The SMTP address has no mailbox "
                                              "associated with it.", "ErrorInboxRulesValidationError":
                                              "Validation error occurred while processing the inbox rules."}[code])
                       + text("m:ResponseCode", code) + text("m:DescriptiveLinkKey", 0) + content,
                       {"ResponseClass": "Error", "xmlns:m": MESSAGES, "xmlns:t": TYPES})

    def _rule_errors(self, rule):
        """[(FieldURI, ErrorCode, value)] of one rule to create."""
        errors = []
        name = rule.findtext(T + "DisplayName") or ""
        if rule.find(T + "RuleId") is not None:
            errors.append(("RuleId", "CreateWithRuleId", rule.findtext(T + "RuleId")))
        if name in self.refused_rules:
            errors.append(("DisplayName", self.refused_rules[name], name))
        actions = rule.find(T + "Actions")
        if actions is None or not [child for child in actions if isinstance(child.tag, str)]:
            errors.append(("Actions", "MissingAction", ""))
        for kind in ("MoveToFolder", "CopyToFolder"):
            for folder_id in (actions.iterfind("%s/%s" % (T + kind, T + "FolderId")) if actions is not None else []):
                if self.mailbox.folder_by_id(folder_id.get("Id")) is None:
                    errors.append(("Action:" + kind, "FolderDoesNotExist", folder_id.get("Id")))
        conditions = rule.find(T + "Conditions")
        for condition in ([] if conditions is None else conditions):
            local = etree.QName(condition).localname
            if local in STRING_CONDITIONS and not [s for s in condition if (s.text or "").strip()]:
                errors.append(("Condition:" + local, "EmptyValueFound", ""))
            if local == "WithinSizeRange":
                low, high = condition.findtext(T + "MinimumSize"), condition.findtext(T + "MaximumSize")
                if low is None and high is None:
                    errors.append(("Condition:WithinSizeRange", "MissingRangeValue", ""))
                elif low is not None and high is not None and int(low) > int(high):
                    errors.append(("Condition:WithinSizeRange", "InvalidSizeRange", "%s-%s" % (low, high)))
        return errors

    def UpdateInboxRules(self, request, scripted):
        if not self._mailbox_named(request):
            return 200, envelope(self._error_answer("UpdateInboxRules", "ErrorNonExistentMailbox"))
        operations = [child for child in request.find(M + "Operations") if isinstance(child.tag, str)]
        failures = ""
        for index, operation in enumerate(operations):
            errors = []
            if operation.tag == T + "CreateRuleOperation":
                errors = self._rule_errors(operation.find(T + "Rule"))
            elif operation.tag == T + "DeleteRuleOperation":
                wanted = operation.findtext(T + "RuleId")
                if not any(rule.findtext(T + "RuleId") == wanted for rule in self.rules):
                    errors = [("RuleId", "RuleNotFound", wanted)]
            else:
                errors = [("RuleId", "UnexpectedError", "the fake does not carry out %s"
                           % etree.QName(operation).localname)]
            if errors:
                failures += element("t:RuleOperationError", text("t:OperationIndex", index) + element(
                    "t:ValidationErrors", "".join(
                        element("t:Error", text("t:FieldURI", field) + text("t:ErrorCode", code)
                                + text("t:ErrorMessage", ERROR_TEXTS.get(code, "The rule was refused: %s." % code))
                                + text("t:FieldValue", value or "")) for field, code, value in errors)))
        if failures:
            return 200, envelope(self._error_answer("UpdateInboxRules", "ErrorInboxRulesValidationError",
                                                    element("m:RuleOperationErrors", failures)))
        for operation in operations:
            if operation.tag == T + "DeleteRuleOperation":
                wanted = operation.findtext(T + "RuleId")
                self.rules = [rule for rule in self.rules if rule.findtext(T + "RuleId") != wanted]
                continue
            rule = copy.deepcopy(operation.find(T + "Rule"))
            self._give_id(rule)
            try:
                position = max(int(rule.findtext(T + "Priority") or 1), 1) - 1
            except ValueError:
                position = len(self.rules)
            self.rules.insert(min(position, len(self.rules)), rule)
        self._renumber()
        return 200, envelope(element("m:UpdateInboxRulesResponse", text("m:ResponseCode", "NoError"),
                                     {"ResponseClass": "Success", "xmlns:m": MESSAGES, "xmlns:t": TYPES}))


def self_test(schema, mailbox):
    """Checks a GetInboxRules answer and both UpdateInboxRules answers
    against the schema; 0 when they keep to it."""
    inbox = mailbox.folder_by_name("inbox")
    rule = ('<t:Rule><t:DisplayName>Self test</t:DisplayName><t:Priority>1</t:Priority><t:IsEnabled>true'
            '</t:IsEnabled><t:Conditions><t:ContainsSubjectStrings><t:String>x</t:String>'
            '</t:ContainsSubjectStrings></t:Conditions><t:Actions><t:MoveToFolder><t:FolderId Id="%s"/>'
            '</t:MoveToFolder></t:Actions></t:Rule>' % inbox.id)
    operations = RuleOperations(mailbox)
    failed = 0
    for name, inner in (("UpdateInboxRules", '<m:Operations><t:CreateRuleOperation>%s</t:CreateRuleOperation>'
                                             '</m:Operations>' % rule),
                        ("UpdateInboxRules refused", '<m:Operations><t:CreateRuleOperation>%s'
                                                     '</t:CreateRuleOperation></m:Operations>'
                         % rule.replace(inbox.id, "bm8tc3VjaC1mb2xkZXI=")),
                        ("GetInboxRules", "")):
        operation = name.split()[0]
        request = etree.fromstring('<m:%s xmlns:m="%s" xmlns:t="%s">%s</m:%s>' % (
            operation, MESSAGES, TYPES, inner, operation))
        problem = schema.element_error(request)
        if problem is None:
            _, answer = getattr(operations, operation)(request, None)
            problem = schema.check_answer(answer.encode("utf-8"))
        print("%s: %s" % (name, problem or "valid"))
        failed |= 1 if problem else 0
    return failed
