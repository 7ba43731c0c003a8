"""The Gmail filters of each account of the fake Google service (Debian's
Python, standard library only): settings.filters list and create, with
Gmail's refusals.

Seed, per account (optional):

    SEED/<address>/filters.json   a list of Gmail Filter resources without
                                  "id"; the entries of an action's
                                  addLabelIds and removeLabelIds name the
                                  label by its name ("Finance/Invoices") or
                                  a system label by its id ("UNREAD")

Each seeded filter, its label names turned into the account's label ids,
must keep to the Filter schema (google:gmail.v1:Filter); the fake refuses
to start otherwise, naming the filter.

list answers {"filter": [Filter, ...]} in creation order, {} when the
account has none, as Gmail does. create stores the filter with a new id and
answers it; it refuses, as Gmail does, with 400: a filter without criteria
or without action, a label id the account does not have (an empty one
included), an exact copy of a filter the account has, and a filter past the
1,000 an account keeps.

Each function takes the account's Filters and the verdict and gives
(status, value): the answer, or (message, reason) for an error.
"""
import json
import os

import schema_check

FILTER_LIMIT = 1000
LABEL_MEMBERS = ("addLabelIds", "removeLabelIds")


class SeedError(Exception):
    pass


class Filters:
    def __init__(self, labels, number):
        self.labels = labels  # the account's label map: id -> Label
        self.number = number
        self.filters = []
        self.made = 0

    def new_id(self):
        self.made += 1
        return "ANe1Bm%04x%08x" % (self.number, self.made)

    @staticmethod
    def content(value):
        """What makes two filters the same filter: criteria and action."""
        return json.dumps({"criteria": value.get("criteria") or {}, "action": value.get("action") or {}},
                          sort_keys=True)

    def problem(self, value):
        """Why Gmail would refuse the filter, or None."""
        if not value.get("criteria"):
            return "Filter doesn't have any criteria", "invalidArgument"
        if not value.get("action"):
            return "Filter doesn't have any actions", "invalidArgument"
        for member in LABEL_MEMBERS:
            for label_id in value["action"].get(member, []):
                if label_id not in self.labels:
                    return "Invalid label %s in %s" % (label_id, member[0].upper() + member[1:]), "invalidArgument"
        content = self.content(value)
        if any(self.content(known) == content for known in self.filters):
            return "Filter already exists", "failedPrecondition"
        if len(self.filters) >= FILTER_LIMIT:
            return "Too many filters", "failedPrecondition"
        return None

    def add(self, value):
        stored = {"id": self.new_id()}
        for member in ("criteria", "action"):
            if member in value:
                stored[member] = value[member]
        self.filters.append(stored)
        return stored

    def dump(self):
        return [dict(value) for value in self.filters]


def label_id_of(labels, name):
    for label in labels.values():
        if label["id"] == name or (label["type"] == "user" and label["name"] == name):
            return label["id"]
    return None


def read_filters(folder, labels, number):
    """The account's Filters from SEED/<address>/filters.json; SeedError
    names a filter that names an unknown label or breaks the schema."""
    filters = Filters(labels, number)
    path = os.path.join(folder, "filters.json")
    if not os.path.exists(path):
        return filters
    with open(path, encoding="utf-8") as source:
        seeded = json.load(source)
    for index, value in enumerate(seeded, 1):
        value = json.loads(json.dumps(value))
        for member in LABEL_MEMBERS:
            names = (value.get("action") or {}).get(member)
            if names is None:
                continue
            ids = [label_id_of(labels, name) for name in names]
            if None in ids:
                raise SeedError("%s: filter %d names a label the account does not have: %s"
                                % (path, index, names[ids.index(None)]))
            value["action"][member] = ids
        found = schema_check.problems("google:gmail.v1:Filter", value)
        refused = filters.problem(value)
        if found or refused:
            raise SeedError("%s: filter %d: %s" % (path, index, "; ".join(found) if found else refused[0]))
        filters.add(value)
    return filters


def filters_list(filters, verdict):
    return 200, ({"filter": filters.dump()} if filters.filters else {})


def filters_create(filters, verdict):
    value = verdict.body or {}
    refused = filters.problem(value)
    if refused:
        return 400, refused
    return 200, dict(filters.add(value))


ROUTES = {
    "gmail.users.settings.filters.list": filters_list,
    "gmail.users.settings.filters.create": filters_create,
}
