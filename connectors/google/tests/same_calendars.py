"""Compares two calendars of the fake Google service's dump (Debian's
Python, standard library):

    same_calendars.py DUMP.json SOURCE_ADDRESS SOURCE_SUMMARY TARGET_ADDRESS TARGET_SUMMARY

Each event is taken as the calendar writer is to keep it: summary,
description and location (a missing one as ""), the instants of start and
end (or their dates), the attendees' addresses, the recurrence rule's parts
(INTERVAL=1 being the default), and each changed or cancelled instance by
the instant it was to begin: its status and, unless cancelled, its start
and end. Prints the events found in one calendar only; exit 1 when there
is one.
"""
import datetime
import json
import sys


def instant(value):
    if not isinstance(value, dict):
        return ""
    if value.get("dateTime"):
        moment = datetime.datetime.fromisoformat(value["dateTime"].replace("Z", "+00:00"))
        return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    return value.get("date", "")


def rule(event):
    for line in event.get("recurrence", []):
        if line.startswith("RRULE:"):
            parts = dict(part.split("=", 1) for part in line[len("RRULE:"):].split(";") if "=" in part)
            if parts.get("INTERVAL") == "1":
                del parts["INTERVAL"]
            return sorted(parts.items())
    return []


def events(dump, address, summary):
    calendar = next(c for c in dump[address]["calendars"] if c["summary"] == summary)
    shown = []
    for event in calendar["events"]:
        if "recurringEventId" in event:
            continue
        changes = []
        for other in calendar["events"]:
            if other.get("recurringEventId") != event["id"]:
                continue
            change = [instant(other.get("originalStartTime")), other.get("status", "confirmed")]
            if other.get("status") != "cancelled":
                change += [instant(other.get("start")), instant(other.get("end"))]
            changes.append(change)
        shown.append(json.dumps({
            "summary": event.get("summary", ""), "description": event.get("description", ""),
            "location": event.get("location", ""), "start": instant(event.get("start")),
            "end": instant(event.get("end")), "rule": rule(event),
            "attendees": sorted(a.get("email", "") for a in event.get("attendees", [])),
            "changes": sorted(changes)}, sort_keys=True))
    return sorted(shown)


def main(path, source, source_summary, target, target_summary):
    with open(path, encoding="utf-8") as stream:
        dump = json.load(stream)
    a = events(dump, source, source_summary)
    b = events(dump, target, target_summary)
    for line in sorted(set(a) - set(b)):
        print("only in %s: %s" % (source, line))
    for line in sorted(set(b) - set(a)):
        print("only in %s: %s" % (target, line))
    return 0 if a == b else 1


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__.split("\n\n")[1])
    sys.exit(main(*sys.argv[1:]))
