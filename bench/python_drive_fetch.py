#!/usr/bin/python3
"""The python3-googleapi side of bench/gdrive_copy.py: Google's own API
client, built from the Drive v3 discovery document, does what the
connector's "GDRIVE" job does against the same fake: lists every file of
the Drive (pages of 1,000) and downloads each file that is not a folder
(one media request a file) into a folder tree like the Drive's.

    python_drive_fetch.py --root URL --ca FILE --token-url URL --client-id ID
                          --client-secret SECRET --refresh-key KEY
                          --document drive.v3.json --out FOLDER

Prints "items N" (files written) and "requests N" (HTTP requests sent).
"""
import argparse
import json
import os
import sys
import urllib.parse

import googleapiclient.discovery
import httplib2

FOLDER_TYPE = "application/vnd.google-apps.folder"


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
    drive = googleapiclient.discovery.build_from_document(document, http=BearerHttp(ca_certs=args.ca))
    files = []
    request = drive.files().list(pageSize=1000, fields="nextPageToken,files(id,name,mimeType,parents)")
    while request is not None:
        page = request.execute()
        files += page.get("files", [])
        request = drive.files().list_next(request, page)
    folders = {entry["id"]: entry for entry in files if entry["mimeType"] == FOLDER_TYPE}

    def path_of(entry):
        names = []
        parents = entry.get("parents") or []
        seen = set()
        while parents and parents[0] in folders and parents[0] not in seen:
            seen.add(parents[0])
            names.insert(0, folders[parents[0]]["name"])
            parents = folders[parents[0]].get("parents") or []
        return os.path.join(args.out, *names)

    written = 0
    for entry in files:
        if entry["mimeType"] == FOLDER_TYPE:
            continue
        data = drive.files().get_media(fileId=entry["id"]).execute()
        folder = path_of(entry)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, entry["name"]), "wb") as out:
            out.write(data)
        written += 1
    print("items %d" % written)
    print("requests %d" % sent[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
