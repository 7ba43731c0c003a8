"""Compares the calendar writer's event documents with goldens (Debian's
Python, standard library and tests/servers/schema_check.py):

    event_documents.py GOLDEN.json DOCUMENTS.json

GOLDEN.json: {summary: the expected document}; DOCUMENTS.json: the
documents sent, a JSON array. Every document must keep to the calendar.v3
discovery document's Event schema; the document of each golden summary
must equal its golden once parsed, where the golden's iCalUID "<digest>-<n>"
stands for 32 lower-case hex digits, "-" and a decimal number, and the
texts "{YEAR}", "{LAST_YEAR}", "{YEAR_3}" and "{NEXT_YEAR}" for the current
year (UTC) and the years before, three before and after it. Prints each difference;
exit 1 when there is one, 77 when the discovery documents are absent.
"""
import datetime
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "servers"))
import schema_check  # noqa: E402

UID = re.compile(r"^[0-9a-f]{32}-[0-9]+$")


def years(value, year):
    if isinstance(value, str):
        return (value.replace("{LAST_YEAR}", str(year - 1)).replace("{YEAR_3}", str(year - 3))
                .replace("{NEXT_YEAR}", str(year + 1)).replace("{YEAR}", str(year)))
    if isinstance(value, list):
        return [years(item, year) for item in value]
    if isinstance(value, dict):
        return {key: years(item, year) for key, item in value.items()}
    return value


def main(golden_path, documents_path):
    if not os.path.isdir(os.path.join(schema_check.default_fixtures(), "schemas", "google-discovery")):
        print("the Google discovery documents are absent")
        return 77
    with open(golden_path, encoding="utf-8") as source:
        golden = json.load(source)
    with open(documents_path, encoding="utf-8") as source:
        documents = json.load(source)
    year = datetime.datetime.now(datetime.timezone.utc).year
    differences = []
    for document in documents:
        for problem in schema_check.problems("google:calendar.v3:Event", document):
            differences.append("%s: %s" % (document.get("summary"), problem))
    for summary, expected in sorted(golden.items()):
        found = [document for document in documents if document.get("summary") == summary]
        if len(found) != 1:
            differences.append("%s: %d documents" % (summary, len(found)))
            continue
        actual = dict(found[0])
        if expected.get("iCalUID") == "<digest>-<n>" and UID.match(actual.get("iCalUID", "")):
            actual["iCalUID"] = "<digest>-<n>"
        expected = years(expected, year)
        if actual != expected:
            differences.append("%s:\n  expected %s\n  actual   %s" % (summary, json.dumps(expected, sort_keys=True),
                                                                     json.dumps(actual, sort_keys=True)))
    for difference in differences:
        print(difference)
    return 1 if differences else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: event_documents.py GOLDEN.json DOCUMENTS.json")
    sys.exit(main(sys.argv[1], sys.argv[2]))
