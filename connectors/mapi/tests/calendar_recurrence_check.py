#!/usr/bin/python3
"""The recurrence a written calendar entry holds, read back from a stand-in
store through `mapisim dump --json` and decoded by recurrence_decoder.py
(written from the published structure alone); the occurrences come from
python3-dateutil's rule of the decoded structure, less the deleted ones.

  calendar_recurrence_check.py MAPISIM STORE SUBJECT

prints one line: the frequency, interval, weekday numbers (0 = Sunday),
count, the deleted dates, the moved ones (by their original date) and the
occurrence dates the series keeps.
"""
import base64
import datetime
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recurrence_decoder  # noqa: E402


def values(message):
    for value in message.get("props", {}).values():
        yield value
    for named in message.get("named", []):
        yield named.get("value")


def subject_of(message):
    props = message.get("props", {})
    return props.get("0x0037001F", props.get("0x0037001E"))


def structure(dump, subject):
    for folder in dump.get("folders", []):
        for message in folder.get("messages", []):
            if subject_of(message) != subject:
                continue
            for value in values(message):
                if not isinstance(value, str):
                    continue
                try:
                    data = base64.b64decode(value, validate=True)
                except ValueError:
                    continue
                if recurrence_decoder.looks_like_recurrence(data):
                    return data
    return None


def main(argv):
    tool, store, subject = argv[1:4]
    dumped = subprocess.run([tool, "dump", store, "--json"], check=True, capture_output=True, text=True)
    data = structure(json.loads(dumped.stdout), subject)
    if data is None:
        print("no recurrence on %r" % subject, file=sys.stderr)
        return 1
    d = recurrence_decoder.decode(data)
    if not d["tail_zero"] or d["parsed_length"] > d["length"]:
        print("structure not whole: %r" % d, file=sys.stderr)
        return 1
    # A moved instance's original date is listed as deleted and as
    # modified; only the dates listed as deleted alone are gone.
    modified = {recurrence_decoder.local_of(m).date() for m in d["modified"]}
    deleted = {recurrence_decoder.local_of(m).date() for m in d["deleted"]} - modified
    rule = recurrence_decoder.rule_of_structure(d)
    dates = [o.date() for o in rule if o.date() not in deleted]
    days = [i for i in range(7) if d.get("days", 0) & (1 << i)]
    print("%s interval=%d days=%s count=%d deleted=[%s] moved=[%s] occurrences=%s" % (
        d["frequency"], d["period"], days, d["occurrence_count"], ",".join(x.isoformat() for x in sorted(deleted)),
        ",".join(x.isoformat() for x in sorted(modified)), ",".join(x.isoformat() for x in dates)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
