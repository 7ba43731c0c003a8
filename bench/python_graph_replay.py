#!/usr/bin/python3
"""The http.client side of bench/graph_calendar_writer.py: the floor of a
Graph calendar writer that sends one request at a time. It takes an
app-only token (client credentials) and sends each request of a
JSON-lines file ({"method", "path", "body"}, as a qpcmd run sent them to
a fresh Graph fake) in the same order to another fresh fake, over one
kept-alive TLS connection: the fake numbers its ids in the order it makes
them, so the ids of the recorded paths are the ones the replay creates.

    python_graph_replay.py --host H --port P --ca CA.pem --tenant T --client ID --secret S
                           --requests FILE --out FILE

Writes "items N requests M" (the events created and all requests sent) to
FILE, and its errors to FILE too."""
import argparse
import http.client
import json
import ssl
import sys
import urllib.parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--host", "--port", "--ca", "--tenant", "--client", "--secret", "--requests", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    context = ssl.create_default_context(cafile=args.ca)
    connection = http.client.HTTPSConnection(args.host, int(args.port), context=context)

    def request(method, path, body=None, headers=None):
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        data = answer.read()
        if answer.status // 100 != 2:
            raise SystemExit("%s %s: %d %s" % (method, path, answer.status, data[:300]))
        return data

    form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": args.client,
                                   "client_secret": args.secret, "scope": "https://graph.microsoft.com/.default"})
    token = json.loads(request("POST", "/%s/oauth2/v2.0/token" % args.tenant, form,
                               {"Content-Type": "application/x-www-form-urlencoded"}))["access_token"]
    plain = {"Authorization": "Bearer " + token}
    with_body = dict(plain, **{"Content-Type": "application/json"})
    items = sent = 0
    with open(args.requests, encoding="utf-8") as recorded:
        for line in recorded:
            entry = json.loads(line)
            body = entry.get("body") or None
            request(entry["method"], entry["path"], body.encode("utf-8") if body else None,
                    with_body if body else plain)
            sent += 1
            items += entry["method"] == "POST" and entry["path"].split("?")[0].endswith("/events")
    print("items %d requests %d" % (items, sent + 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
