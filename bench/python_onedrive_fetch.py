#!/usr/bin/python3
"""The http.client side of bench/onedrive_export.py: the floor of a drive
export that takes one request per file. It takes an app-only token
(client credentials), walks the user's OneDrive from its root (children
500 a page, each sub-folder in turn) and GETs every file's content into a
folder tree like the drive's, all over one kept-alive TLS connection.

    python_onedrive_fetch.py --host H --port P --ca CA.pem --tenant T --client ID --secret S --user ADDRESS
                             --folder OUT --out FILE

Writes "items N bytes M" (the files written and their bytes) to FILE, and
its errors to FILE too."""
import argparse
import http.client
import json
import os
import ssl
import sys
import urllib.parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--host", "--port", "--ca", "--tenant", "--client", "--secret", "--user", "--folder", "--out"):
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
    drive = "/v1.0/users/%s/drive" % urllib.parse.quote(args.user, safe="")

    def pages(path):
        while path:
            page = json.loads(request("GET", path, headers=headers))
            yield from page["value"]
            link = page.get("@odata.nextLink", "")
            path = urllib.parse.urlsplit(link)._replace(scheme="", netloc="").geturl() if link else ""

    items = size = 0
    pending = [(drive + "/root/children?$top=500", args.folder)]
    while pending:
        path, folder = pending.pop()
        os.makedirs(folder, exist_ok=True)
        for element in pages(path):
            if "folder" in element:
                pending.append(("%s/items/%s/children?$top=500" % (drive, urllib.parse.quote(element["id"])),
                                os.path.join(folder, element["name"])))
                continue
            data = request("GET", "%s/items/%s/content" % (drive, urllib.parse.quote(element["id"])),
                           headers=headers)
            with open(os.path.join(folder, element["name"]), "wb") as out:
                out.write(data)
            items += 1
            size += len(data)
    print("items %d bytes %d" % (items, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
