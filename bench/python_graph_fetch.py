#!/usr/bin/python3
"""The http.client side of bench/graph_mail_job.py: the floor of a Graph
mail reader that takes one request per message. It takes an app-only
token (client credentials), walks the mail folders (mailFolders and their
childFolders), lists each folder's message ids 1,000 a page and GETs
every message's "$value", all over one kept-alive TLS connection.

    python_graph_fetch.py --host H --port P --ca CA.pem --tenant T --client ID --secret S --user ADDRESS --out FILE

Writes "items N bytes M" (the messages read and their MIME bytes) to
FILE, and its errors to FILE too."""
import argparse
import http.client
import json
import ssl
import sys
import urllib.parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--host", "--port", "--ca", "--tenant", "--client", "--secret", "--user", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    context = ssl.create_default_context(cafile=args.ca)
    connection = http.client.HTTPSConnection(args.host, int(args.port), context=context)

    def request(method, path, body=None, headers=None):
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        data = answer.read()
        if answer.status != 200:
            raise SystemExit("%s %s: %d %s" % (method, path, answer.status, data[:300]))
        return data

    form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": args.client,
                                   "client_secret": args.secret, "scope": "https://graph.microsoft.com/.default"})
    token = json.loads(request("POST", "/%s/oauth2/v2.0/token" % args.tenant, form,
                               {"Content-Type": "application/x-www-form-urlencoded"}))["access_token"]
    headers = {"Authorization": "Bearer " + token}
    user = "/v1.0/users/" + urllib.parse.quote(args.user, safe="")

    def pages(path):
        while path:
            page = json.loads(request("GET", path, headers=headers))
            yield from page["value"]
            link = page.get("@odata.nextLink", "")
            path = urllib.parse.urlsplit(link)._replace(scheme="", netloc="").geturl() if link else ""

    folders, pending = [], [user + "/mailFolders?$top=1000"]
    while pending:
        for folder in pages(pending.pop()):
            folders.append(folder["id"])
            if folder.get("childFolderCount"):
                pending.append("%s/mailFolders/%s/childFolders?$top=1000" % (user, urllib.parse.quote(folder["id"])))
    items = size = 0
    for folder in folders:
        for message in pages("%s/mailFolders/%s/messages?$top=1000&$select=id" % (user, urllib.parse.quote(folder))):
            size += len(request("GET", "%s/messages/%s/$value" % (user, urllib.parse.quote(message["id"])),
                                headers=headers))
            items += 1
    print("items %d bytes %d" % (items, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
