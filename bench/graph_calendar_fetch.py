#!/usr/bin/python3
"""The http.client side of bench/graph_calendar_job.py: the floor of a
Graph calendar reader that fetches every event and reads each series'
occurrences. It takes an app-only token (client credentials), lists the
calendars, lists each calendar's event ids 500 a page, GETs every event
and, for a series, its instance list (every page) and the series with
"$select=*" (its cancelled occurrences), all over one kept-alive TLS
connection.

    graph_calendar_fetch.py --host H --port P --ca CA.pem --tenant T --client ID --secret S --user ADDRESS
                            --from 2020-01-01T00:00:00 --to 2031-01-01T00:00:00 --out FILE

Writes "items N series M" to FILE, and its errors to FILE too."""
import argparse
import http.client
import json
import ssl
import sys
import urllib.parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--host", "--port", "--ca", "--tenant", "--client", "--secret", "--user", "--from", "--to", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    context = ssl.create_default_context(cafile=args.ca)
    connection = http.client.HTTPSConnection(args.host, int(args.port), context=context)
    headers = {}

    def get(path):
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        data = answer.read()
        if answer.status != 200:
            raise SystemExit("GET %s: %d %s" % (path, answer.status, data[:300]))
        return json.loads(data)

    def pages(path):
        while path:
            page = get(path)
            yield from page.get("value", [])
            link = page.get("@odata.nextLink", "")
            path = link[link.index("/v1.0"):] if link else ""

    form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": args.client,
                                   "client_secret": args.secret, "scope": "https://graph.microsoft.com/.default"})
    connection.request("POST", "/%s/oauth2/v2.0/token" % args.tenant, body=form,
                       headers={"Content-Type": "application/x-www-form-urlencoded"})
    token = json.loads(connection.getresponse().read())["access_token"]
    headers["Authorization"] = "Bearer " + token
    user = "/v1.0/users/" + urllib.parse.quote(args.user, safe="")
    items = series = 0
    for calendar in pages(user + "/calendars"):
        for listed in pages(user + "/calendars/%s/events?$top=500&select=id" % urllib.parse.quote(calendar["id"])):
            quoted = urllib.parse.quote(listed["id"], safe="")
            event = get(user + "/events/" + quoted)
            items += 1
            if event.get("recurrence"):
                series += 1
                for _ in pages(user + "/events/%s/instances?$top=1000&startDateTime=%s&endDateTime=%s&$select=*" % (
                        quoted, args.__dict__["from"], args.to)):
                    pass
                get(user + "/events/%s?$select=*" % quoted)
    print("items %d series %d" % (items, series))
    return 0


if __name__ == "__main__":
    sys.exit(main())
