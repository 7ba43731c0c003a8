"""Graph's getMailTips action for the fake identity platform and Graph
(fake_identity.py): POST /v1.0/users/<id>/getMailTips with
{"EmailAddresses": [...], "MailTipsOptions": "maxMessageSize"}, answered
with one mailTips per address.

Config members read here:
    "mail_tips": {"maxMessageSize": 36700160,   what every address gets
                  "status": 403}                 or this status instead
The caller's token must be one the fake issued, for that user or an app
(the scheme "Bearer" in any case, as HTTP has it)."""
import json
import re
import urllib.parse

ACTION = re.compile(r"/v1.0/users/([^/]+)/getMailTips")
OPTIONS = {"automaticReplies", "mailboxFullStatus", "customMailTip", "externalMemberCount", "totalMemberCount",
           "maxMessageSize", "deliveryRestriction", "moderationStatus", "recipientScope", "recipientSuggestions"}


def matches(path):
    return ACTION.fullmatch(urllib.parse.unquote(path)) is not None


def token_owner(handler):
    header = handler.headers.get("Authorization", "")
    scheme, _, token = header.partition(" ")
    if scheme.lower() != "bearer":
        return None
    return handler.server.state.access_tokens.get(token.strip())


def answer(handler, body):
    """(status, JSON answer, schema problem or None) of one request."""
    state = handler.server.state
    path = urllib.parse.unquote(urllib.parse.urlsplit(handler.path).path)
    account = token_owner(handler)
    if account is None:
        return 401, {"error": {"code": "InvalidAuthenticationToken",
                               "message": "Access token is empty or not one this service issued."}}, None
    user = state.user(ACTION.fullmatch(path).group(1))
    if user is None:
        return 404, {"error": {"code": "ErrorInvalidUser", "message": "The requested user is invalid."}}, None
    if not account.startswith("app:") and user is not state.user(account):
        return 403, {"error": {"code": "ErrorAccessDenied", "message": "Access is denied."}}, None
    try:
        request = json.loads(body or b"{}")
    except ValueError:
        request = None
    problems = []
    if not isinstance(request, dict):
        problems.append("the body is not a JSON object")
    else:
        for name in request:
            if name not in ("EmailAddresses", "MailTipsOptions"):
                problems.append("%s is not a parameter of getMailTips" % name)
        addresses = request.get("EmailAddresses")
        if not isinstance(addresses, list) or not all(isinstance(item, str) for item in addresses):
            problems.append("EmailAddresses must be an array of texts")
        options = request.get("MailTipsOptions")
        if not isinstance(options, str) or not all(option.strip() in OPTIONS for option in options.split(",")):
            problems.append("MailTipsOptions must name mailTipsType flags")
    if problems:
        problem = "; ".join(problems)
        return 400, {"error": {"code": "RequestBodyRead", "message": problem}}, problem
    tips = state.config.get("mail_tips", {})
    if "status" in tips:
        return int(tips["status"]), {"error": {"code": "ErrorAccessDenied", "message": "Access is denied."}}, None
    value = []
    for address in request["EmailAddresses"]:
        tip = {"emailAddress": {"address": address}}
        if "maxMessageSize" in tips:
            tip["maxMessageSize"] = int(tips["maxMessageSize"])
        value.append(tip)
    return 200, {"@odata.context": "https://graph.microsoft.com/v1.0/$metadata#Collection(microsoft.graph.mailTips)",
                 "value": value}, None
