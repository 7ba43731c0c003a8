"""The Inbox message rules of the Graph fake's mailbox (graph_mailbox.py):
GET users/<u>/mailFolders/inbox/messageRules (the Inbox by its well-known
name or its id) answers the configuration's "message_rules", a list of
messageRule objects as Graph v1.0 writes them, each given an "id" and a
"sequence" when it has none, in one page; every other Inbox gets an empty
list. POST there takes a messageRule (its body checked as every write is)
and keeps it, so that a later GET lists it. Folder ids in the rules'
actions are the mailbox's ids: the configuration's "ids" gives a folder a
known one. The answer is checked against Graph's metadata as
Collection(messageRule)."""
import copy


def _rules(mailbox):
    if not hasattr(mailbox, "message_rules"):
        mailbox.message_rules = []
        for number, rule in enumerate(mailbox.config.get("message_rules", []), 1):
            rule = copy.deepcopy(rule)
            rule.setdefault("id", "rule-%04d" % number)
            rule.setdefault("sequence", number)
            mailbox.message_rules.append(rule)
    return mailbox.message_rules


def serve(mailbox, request, rest):
    """(status, value, type text) for the Inbox's messageRules, or None for
    any other path."""
    names = [segment.lower() for segment in rest]
    if len(names) != 3 or names[0] != "mailfolders" or names[2] != "messagerules":
        return None
    folder = mailbox.mail_folder(rest[1])
    inbox = mailbox.mail_folder("inbox")
    if folder is None or folder is not inbox:
        return 404, {"error": {"code": "ErrorInvalidRequest",
                               "message": "Message rules are kept for the Inbox only."}}, None
    rules = _rules(mailbox)
    if request.method == "POST":
        rule = dict(request.body or {})
        rule["id"] = "rule-%04d" % (len(rules) + 1)
        rule.setdefault("sequence", len(rules) + 1)
        rules.append(rule)
        return 201, rule, "graph:messageRule"
    if request.method != "GET":
        return None
    return request.page(list(rules), "Collection(messageRule)")
