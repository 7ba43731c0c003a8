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
import urllib.parse

import googleapiclient.discovery
import httplib2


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
    for name in ("root", "ca", "token-url", "client-id", "client-secret", "refresh-key", "document", "out"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    http = httplib2.Http(ca_certs=args.ca)
    form = urllib.parse.urlencode({"grant_type": "refresh_token", "client_id": args.client_id,
                                   "client_secret": args.client_secret, "refresh_token": args.refresh_key})
    response, body = http.request(args.token_url, "POST", form,
                                  {"Content-Type": "application/x-www-form-urlencoded"})
    if response.status != 200:
        print("token refused: %s" % body[:300])
        return 1
    token = json.loads(body)["access_token"]
    sent = [0]

    class BearerHttp(httplib2.Http):
        def request(self, uri, method="GET", body=None, headers=None, *rest, **options):
            headers = dict(headers or {})
            headers["Authorization"] = "Bearer " + token
            sent[0] += 1
            return super().request(uri, method, body, headers, *rest, **options)

    with open(args.document, encoding="utf-8") as source:
        document = json.load(source)
    document["rootUrl"] = args.root
    calendar = googleapiclient.discovery.build_from_document(document, http=BearerHttp(ca_certs=args.ca))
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
    print("requests %d" % sent[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
