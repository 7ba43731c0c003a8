#!/usr/bin/python3
"""The python3-googleapi side of bench/google_calendar_write.py: Google's own
API client, built from the Calendar discovery document, does what a
GOOGLE-to-GOOGLE calendar job does against the same fake: reads every event
of the source's primary calendar (pages of 200, the instances of each
series), finds the target's primary calendar in its calendar list, imports
each event (a new iCalUID, the own-item property, times, rule, reminders,
attendees) and, for a series with changed or cancelled instances, lists the
new series' instances and updates each of them (events.update with
sendUpdates=none).

    python_calendar_write.py --root URL --ca FILE --token-url URL --client-id ID
                             --client-secret SECRET --source-key KEY --target-key KEY
                             --document calendar.v3.json

Prints "items N" (events stored) and "requests N".
"""
import argparse
import json
import os
import sys
import urllib.parse

import googleapiclient.discovery
import httplib2

KEPT = ("summary", "description", "location", "start", "end", "recurrence", "attendees", "visibility",
        "transparency")


def pages(method, **arguments):
    token = None
    while True:
        page = method(pageToken=token, **arguments).execute()
        yield from page.get("items", [])
        token = page.get("nextPageToken")
        if not token:
            return


def client(args, refresh_key, document, sent):
    http = httplib2.Http(ca_certs=args.ca)
    form = urllib.parse.urlencode({"grant_type": "refresh_token", "client_id": args.client_id,
                                   "client_secret": args.client_secret, "refresh_token": refresh_key})
    response, body = http.request(args.token_url, "POST", form,
                                  {"Content-Type": "application/x-www-form-urlencoded"})
    if response.status != 200:
        sys.exit("token refused: %s" % body[:300])
    token = json.loads(body)["access_token"]

    class BearerHttp(httplib2.Http):
        def request(self, uri, method="GET", body=None, headers=None, *rest, **options):
            headers = dict(headers or {})
            headers["Authorization"] = "Bearer " + token
            sent[0] += 1
            return super().request(uri, method, body, headers, *rest, **options)

    return googleapiclient.discovery.build_from_document(document, http=BearerHttp(ca_certs=args.ca))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("root", "ca", "token-url", "client-id", "client-secret", "source-key", "target-key", "document"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    with open(args.document, encoding="utf-8") as source:
        document = json.load(source)
    document["rootUrl"] = args.root
    sent = [0]
    source = client(args, args.source_key, document, sent).events()
    target_client = client(args, args.target_key, document, sent)
    target = target_client.events()
    calendar_id = next(entry["id"] for entry in pages(target_client.calendarList().list) if entry.get("primary"))
    masters, changes = [], {}
    for event in pages(source.list, calendarId="primary", maxResults=200):
        if event.get("recurringEventId"):
            changes.setdefault(event["recurringEventId"], []).append(event)
        else:
            masters.append(event)
            if event.get("recurrence"):
                list(pages(source.instances, calendarId="primary", eventId=event["id"], maxResults=200))
    items = 0
    for event in masters:
        body = {key: event[key] for key in KEPT if key in event}
        body.update({"iCalUID": "%s-%d" % (os.urandom(16).hex(), int.from_bytes(os.urandom(3), "big")),
                     "status": "confirmed", "extendedProperties": {"private": {"quorvaneMigrated": "yes"}},
                     "reminders": {"useDefault": False}})
        stored = target.import_(calendarId=calendar_id, supportsAttachments=True, body=body).execute()
        items += 1
        if not changes.get(event["id"]):
            continue
        instances = {item["id"]: item for item in pages(target.instances, calendarId=calendar_id,
                                                          eventId=stored["id"])}
        for change in changes[event["id"]]:
            original = change["originalStartTime"]
            key = change["id"][len(event["id"]) + 1:]
            instance = instances.get("%s_%s" % (stored["id"], key))
            if instance is None:
                continue
            update = {"id": instance["id"], "status": change.get("status", "confirmed"),
                      "summary": instance.get("summary", ""), "recurringEventId": stored["id"],
                      "originalStartTime": original,
                      "start": change.get("start", original), "end": change.get("end", original),
                      "extendedProperties": {"private": {"quorvaneMigrated": "yes"}}}
            target.update(calendarId=calendar_id, eventId=instance["id"], sendUpdates="none",
                          body=update).execute()
    print("items %d" % items)
    print("requests %d" % sent[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
