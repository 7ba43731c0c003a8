"""The routes of fake_zoho.py's Zoho account (Debian's Python with
python3-yaml): which request is which operation, whether its query keeps
to its description, and the answer the account model gives.

Zoho publishes no machine-readable description of its interfaces. The mail
routes are checked against the only one at hand offline,
../shared/fixtures/schemas/zoho-unofficial/ (written by a third party from
Zoho's pages): the path, each query parameter's name, type, enumeration and
range (the message list's limit 1 to 200), and the answer through
schema_check.py's "zoho:" types. The calendar, contacts and tasks routes
have no description at all: UNDESCRIBED_QUERIES is a short table of the
query parameters Zoho's public documentation gives them, and the request
log marks their requests "undescribed"."""
import functools
import json
import os
import re
import urllib.parse

import schema_check
import zoho_calendar
import zoho_contacts
import zoho_tasks

# An undescribed route's query parameters: name -> ("int", lowest, highest),
# ("enum", values) or ("text",).
UNDESCRIBED_QUERIES = {
    "calendars": {},
    "events": {"range": ("text",), "byinstance": ("enum", ["true", "false"])},
    "event": {},
    "event_attachment": {"apimode": ("enum", ["download"])},
    "categories": {"include": ("enum", ["contacts.total_count"])},
    "contacts": {"per_page": ("int", 1, 499), "page": ("int", 1, None)},
    "contact": {"include": ("text",)},
    "tasks": {"view": ("enum", ["assignedtome", "createdbyme", "all"]), "action": ("enum", ["view"]),
              "limit": ("int", 1, 499), "from": ("int", 0, None)},
}


class Route:
    def __init__(self, name, pattern, schema=None, described_path=None):
        self.name = name
        self.pattern = re.compile("^" + pattern + "$")
        self.schema = schema                  # the answer's "zoho:" type (described routes)
        self.described_path = described_path  # the path in the description, or None

    @property
    def described(self):
        return self.described_path is not None


ROUTES = [
    Route("accounts", r"/api/accounts", "AccountsResponse", "/api/accounts"),
    Route("folders", r"/api/accounts/(?P<account>[^/]+)/folders", "FoldersResponse",
          "/api/accounts/{accountId}/folders"),
    Route("messages", r"/api/accounts/(?P<account>[^/]+)/messages/view", "EmailsResponse",
          "/api/accounts/{accountId}/messages/view"),
    Route("originalmessage", r"/api/accounts/(?P<account>[^/]+)/messages/(?P<message>[^/]+)/originalmessage",
          "EmailContentResponse", "/api/accounts/{accountId}/messages/{messageId}/originalmessage"),
    Route("tasks", r"/api/tasks/?"),
    Route("calendars", r"/api/v1/calendars"),
    Route("events", r"/api/v1/calendars/(?P<calendar>[^/]+)/events"),
    Route("event", r"/api/v1/calendars/(?P<calendar>[^/]+)/events/(?P<event>[^/]+)"),
    Route("event_attachment",
          r"/api/v1/calendars/(?P<calendar>[^/]+)/events/(?P<event>[^/]+)/attachment/(?P<file>[^/]+)"),
    Route("categories", r"/api/v1/accounts/self/categories"),
    Route("contacts", r"/api/v1/accounts/self/contacts"),
    Route("contact", r"/api/v1/accounts/self/contacts/(?P<contact>[^/]+)"),
]

# Routes of the sign-in (oauth_service.py), undescribed as well.
SIGN_IN_ROUTES = ["authorize", "signin.redirect", "token"]


def undescribed_names():
    return sorted([route.name for route in ROUTES if not route.described] + SIGN_IN_ROUTES)


def match(path):
    """(route, path values) for a path, or (None, {})."""
    for route in ROUTES:
        found = route.pattern.match(path)
        if found:
            return route, {name: urllib.parse.unquote(value) for name, value in found.groupdict().items()}
    return None, {}


@functools.lru_cache(maxsize=None)
def description(fixtures):
    import yaml  # python3-yaml
    with open(os.path.join(fixtures, "schemas", "zoho-unofficial", "zohomail-openapi-unofficial.yaml"),
              encoding="utf-8") as source:
        return yaml.safe_load(source)


def _value_problem(name, value, shape):
    kind = shape.get("type")
    if "enum" in shape and value not in [str(item) for item in shape["enum"]]:
        return "%s=%s is none of %s" % (name, value, ", ".join(str(item) for item in shape["enum"]))
    if kind == "integer":
        if not re.fullmatch(r"-?[0-9]+", value):
            return "%s=%s is no integer" % (name, value)
        number = int(value)
        if "minimum" in shape and number < shape["minimum"]:
            return "%s=%d is below %s" % (name, number, shape["minimum"])
        if "maximum" in shape and number > shape["maximum"]:
            return "%s=%d is above %s" % (name, number, shape["maximum"])
    if kind == "boolean" and value not in ("true", "false"):
        return "%s=%s is no boolean" % (name, value)
    return None


def query_problems(route, query, fixtures=None):
    """What is wrong with a request's query for its route: a parameter the
    description (or the undescribed table) does not name, one given twice,
    a value of the wrong type or out of range, a required one missing."""
    problems = []
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    names = [name for name, _ in pairs]
    for name in set(names):
        if names.count(name) > 1:
            problems.append("%s is given %d times" % (name, names.count(name)))
    if route.described:
        operation = description(fixtures or schema_check.default_fixtures())["paths"][route.described_path]["get"]
        parameters = {parameter["name"]: parameter for parameter in operation.get("parameters", [])
                      if parameter["in"] == "query"}
        for name, value in pairs:
            if name not in parameters:
                problems.append("the description names no query parameter %s" % name)
                continue
            problem = _value_problem(name, value, parameters[name].get("schema", {}))
            if problem:
                problems.append(problem)
        for name, parameter in parameters.items():
            if parameter.get("required") and name not in names:
                problems.append("%s is required" % name)
        return problems
    if route.name == "events":
        problems += zoho_calendar.range_problems(query)
    table = UNDESCRIBED_QUERIES[route.name]
    for name, value in pairs:
        rule = table.get(name)
        if rule is None:
            problems.append("%s takes no query parameter %s" % (route.name, name))
        elif rule[0] == "enum" and value not in rule[1]:
            problems.append("%s=%s is none of %s" % (name, value, ", ".join(rule[1])))
        elif rule[0] == "int":
            if not re.fullmatch(r"[0-9]+", value):
                problems.append("%s=%s is no integer" % (name, value))
            elif int(value) < rule[1] or (rule[2] is not None and int(value) > rule[2]):
                problems.append("%s=%s is outside %s to %s" % (name, value, rule[1], rule[2] or "any"))
    return problems


def description_paths(fixtures=None):
    return sorted(description(fixtures or schema_check.default_fixtures())["paths"])


# ---- Answers ----

OK = {"code": 200, "description": "success"}


def mail_error(status, code):
    return status, {"status": {"code": status, "description": "Invalid Input" if status < 500 else "Internal Error"},
                    "data": {"errorCode": code}}


def answer(route, values, query, account, account_id):
    """(status, JSON value) or (status, bytes, content type) for a checked
    request of the account's owner."""
    first = {name: value for name, value in reversed(urllib.parse.parse_qsl(query, keep_blank_values=True))}
    if "account" in values and values["account"] != account_id:
        return mail_error(404, "INVALID_ACCOUNTID")
    if route.name == "folders":
        return 200, {"status": OK, "data": [folder.answer(account_id) for folder in account.folders]}
    if route.name == "messages":
        folder = account.folder(first.get("folderId", ""))
        if folder is None:
            return mail_error(404, "FOLDER_NOT_FOUND")
        start = int(first.get("start", "1"))
        limit = int(first.get("limit", "10"))
        page = folder.messages[max(start, 1) - 1:max(start, 1) - 1 + limit]
        return 200, {"status": OK, "data": [message.summary() for message in page]}
    if route.name == "originalmessage":
        message = account.messages.get(values["message"])
        if message is None:
            return mail_error(404, "MESSAGE_NOT_FOUND")
        return 200, {"status": OK, "data": {"messageId": message.message_id,
                                            "content": message.data.decode("utf-8", "replace")}}
    if route.name == "tasks":
        return zoho_tasks.answer(account.tasks, first)
    if route.name == "calendars":
        return 200, {"calendars": [{"uid": calendar["uid"], "name": calendar["name"],
                                    "isdefault": calendar["isdefault"]} for calendar in account.calendars]}
    if route.name in ("events", "event", "event_attachment"):
        calendar = account.calendar(values["calendar"])
        if calendar is None:
            return 404, {"error": [{"code": "CALENDAR_NOT_FOUND"}]}
        return zoho_calendar.answer(route.name, calendar, values, query)
    if route.name == "categories":
        return 200, account.category_answer()
    if route.name in ("contacts", "contact"):
        return zoho_contacts.answer(route.name, account.contacts, values, first)
    return 404, {"error": "no route"}


def answer_problems(route, status, value, fixtures=None):
    """Members of a described route's 200 answer that the description does
    not know (the fake's own fault, never the client's)."""
    if not route.schema or status != 200 or not isinstance(value, (dict, list)):
        return []
    return schema_check.problems("zoho:" + route.schema, json.loads(json.dumps(value)), fixtures)
