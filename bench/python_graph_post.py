#!/usr/bin/python3
"""The http.client side of bench/graph_mail_writer.py: the floor of a Graph
mail writer that takes one request per message. It takes an app-only
token (client credentials) and POSTs each message body of a JSON-lines
file (one body a line, as a qpcmd run sent them) into the mailbox's Inbox,
one after the other over one kept-alive TLS connection.

    python_graph_post.py --host H --port P --ca CA.pem --tenant T --client ID --secret S --user ADDRESS
                         --bodies FILE --out FILE

Writes "items N bytes M" (the messages created and their JSON bytes) to
FILE, and its errors to FILE too."""
import argparse
import http.client
import json
import ssl
import sys
import urllib.parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--host", "--port", "--ca", "--tenant", "--client", "--secret", "--user", "--bodies", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    context = ssl.create_default_context(cafile=args.ca)
    connection = http.client.HTTPSConnection(args.host, int(args.port), context=context)

    def request(method, path, body=None, headers=None, wanted=200):
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        data = answer.read()
        if answer.status != wanted:
            raise SystemExit("%s %s: %d %s" % (method, path, answer.status, data[:300]))
        return data

    form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": args.client,
                                   "client_secret": args.secret, "scope": "https://graph.microsoft.com/.default"})
    token = json.loads(request("POST", "/%s/oauth2/v2.0/token" % args.tenant, form,
                               {"Content-Type": "application/x-www-form-urlencoded"}))["access_token"]
    headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
    path = "/v1.0/users/%s/mailFolders/inbox/messages" % urllib.parse.quote(args.user, safe="")
    items = size = 0
    with open(args.bodies, "rb") as bodies:
        for line in bodies:
            body = line.rstrip(b"\n")
            request("POST", path, body, headers, 201)
            items += 1
            size += len(body)
    print("items %d bytes %d" % (items, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
