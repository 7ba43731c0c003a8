#!/usr/bin/python3
"""The python3-googleapi side of bench/google_calendar_copy.py: Google's own
API client, built from the Calendar discovery document, does what the
connector's calendar job does against the same fake: lists every event of
the primary calendar (pages of 200), lists the instances of each series
(events.instances, pages of 200) and writes every event with its instances
as one JSON line to a file.

    python_calendar_fetch.py --root URL --ca FILE --token-url URL --client-id ID
                             --client-secret SECRET --refresh-key KEY
                             --document calendar.v3.json --out FILE

Prints "items N" (events that are not instances) and "requests N".
"""
import argparse
import json
import sys

from googleapi_client import add_arguments, sign_in


def pages(method, **arguments):
    token = None
    while True:
        page = method(maxResults=200, pageToken=token, **arguments).execute()
        yield from page.get("items", [])
        token = page.get("nextPageToken")
        if not token:
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_arguments(parser, "root", "document", "out")
    args = parser.parse_args()
    client = sign_in(args)
    if client is None:
        return 1
    calendar = client.service(args.document, args.root)
    events = calendar.events()
    items = 0
    with open(args.out, "w", encoding="utf-8") as out:
        for event in pages(events.list, calendarId="primary"):
            if event.get("recurringEventId"):
                continue
            items += 1
            if event.get("recurrence"):
                event["instances"] = list(pages(events.instances, calendarId="primary", eventId=event["id"]))
            out.write(json.dumps(event) + "\n")
    print("items %d" % items)
    print("requests %d" % client.sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())
