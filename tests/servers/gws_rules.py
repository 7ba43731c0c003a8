"""The fake GroupWise server's rules (groupwise_ws.py): getRuleListRequest
answered from the seed's rules.json, in the order of the published schema
(Item, ContainerItem, Rule).

    {"rules": [{"name": "Boss mail", "enabled": true,
                "types": "Mail", "source": "received",
                "filter": [{"op": "contains", "field": "subject", "value": "budget"}],
                "actions": [{"type": "Move", "folder": "Inbox/Projects"},
                            {"type": "Forward", "to": [{"email": "a@example.org", "distType": "CC"}]},
                            {"type": "Delete"}]}]}

"folder" is a mail folder's path ("/" between levels), given as its id;
a forward's "to" entries become the recipients of the action's item (a
distType only where given). Without rules.json the user has no rules.
"""
import json
import os
from xml.sax.saxutils import escape

import gws_schema
from gws_sessions import envelope, status


def element(name, value):
    return "<gwt:%s>%s</gwt:%s>" % (name, escape(str(value)), name)


def rule_xml(number, rule, mailbox):
    xml = [element("id", "R%d" % number), element("name", rule.get("name", "")), element("container", "F-mailbox"),
           element("sequence", number), element("enabled", 1 if rule.get("enabled", True) else 0),
           element("types", rule.get("types", "Mail")), element("source", rule.get("source", "received"))]
    entries = "".join('<gwt:element xsi:type="gwt:FilterEntry">%s%s%s</gwt:element>'
                      % (element("op", entry.get("op", "contains")), element("field", entry.get("field", "")),
                         element("value", entry.get("value", ""))) for entry in rule.get("filter", []))
    if entries:
        xml.append('<gwt:filter><gwt:element xsi:type="gwt:FilterGroup">%s%s</gwt:element></gwt:filter>'
                   % (element("op", "and"), entries))
    actions = []
    for action in rule.get("actions", []):
        inner = element("type", action.get("type", "Unknown"))
        if "folder" in action:
            folder = mailbox.folder_at(action["folder"])
            inner += element("container", folder.id if folder is not None else action["folder"])
        if "to" in action:
            recipients = "".join("<gwt:recipient>%s%s</gwt:recipient>"
                                 % (element("email", to.get("email", "")),
                                    element("distType", to["distType"]) if "distType" in to else "")
                                 for to in action["to"])
            inner += ("<gwt:item>%s%s<gwt:distribution><gwt:recipients>%s</gwt:recipients></gwt:distribution>"
                      "</gwt:item>" % (element("container", "F-mailbox"), element("delivered", "2020-01-01T00:00:00Z"),
                                       recipients))
        actions.append("<gwt:action>%s</gwt:action>" % inner)
    if actions:
        xml.append("<gwt:actions>%s</gwt:actions>" % "".join(actions))
    return "<gwt:rule>%s</gwt:rule>" % "".join(xml)


class RuleMethods:
    """getRuleListRequest; needs self.mailbox and self.seed."""

    def getRuleListRequest(self, method, user, session):
        path = os.path.join(self.seed, "rules.json") if getattr(self, "seed", None) else None
        rules = []
        if path and os.path.isfile(path):
            with open(path, encoding="utf-8") as source:
                rules = json.load(source).get("rules", [])
        text = "".join(rule_xml(number, rule, self.mailbox) for number, rule in enumerate(rules, 1))
        return 200, envelope("getRuleListResponse", '<gwm:rules xmlns:xsi="%s">%s</gwm:rules>%s'
                             % (gws_schema.XSI, text, status(0)))
