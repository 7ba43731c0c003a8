#!/usr/bin/python3
"""The python3-googleapi writer side of bench/gmail_copy.py: Google's own
API client, built from the Gmail discovery document, does what the
connector's EML-to-GOOGLE job does against the same fake: for each folder
of message files it finds or creates the label (labels.list once,
labels.create for each missing level; Inbox and Sent go to INBOX and
SENT) and inserts every file with messages.insert as a multipart upload
(metadata with the label; the file as the message/rfc822 media part, or,
for a file with 8-bit bytes, which the client's multipart writer cannot
send, as the metadata's base64url "raw" member beside an empty media
part, the form the connector uses for messages under 1,000,000 bytes).

    python_gmail_insert.py --root URL --ca FILE --token-url URL --client-id ID
                           --client-secret SECRET --refresh-key KEY
                           --document gmail.v1.json --mailbox FOLDER

Prints "items N" (messages inserted) and "requests N" (HTTP requests sent).
"""
import argparse
import base64
import io
import json
import os
import sys
import urllib.parse

import googleapiclient.discovery
import httplib2
from googleapiclient.http import MediaFileUpload, MediaIoBaseUpload

SYSTEM = {"inbox": "INBOX", "sent": "SENT"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("root", "ca", "token-url", "client-id", "client-secret", "refresh-key", "document", "mailbox"):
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
    gmail = googleapiclient.discovery.build_from_document(document, http=BearerHttp(ca_certs=args.ca))
    labels = {label["name"].lower(): label["id"]
              for label in gmail.users().labels().list(userId="me").execute()["labels"]}

    def label_of(folder):
        if folder.lower() in SYSTEM:
            return SYSTEM[folder.lower()]
        name = ""
        for level in folder.split(os.sep):
            name = name + "/" + level if name else level
            if name.lower() not in labels:
                created = gmail.users().labels().create(userId="me", body={
                    "name": name, "messageListVisibility": "show", "labelListVisibility": "labelShow"}).execute()
                labels[name.lower()] = created["id"]
        return labels[name.lower()]

    items = 0
    for folder, _, names in sorted(os.walk(args.mailbox)):
        files = sorted(name for name in names if name.endswith(".eml"))
        if not files:
            continue
        label = label_of(os.path.relpath(folder, args.mailbox))
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as source:
                data = source.read()
            body = {"labelIds": [label]}
            if data.isascii():
                media = MediaFileUpload(path, mimetype="message/rfc822", resumable=False)
            else:
                body["raw"] = base64.urlsafe_b64encode(data).decode("ascii")
                media = MediaIoBaseUpload(io.BytesIO(b""), mimetype="message/rfc822", resumable=False)
            gmail.users().messages().insert(userId="me", internalDateSource="dateHeader", body=body,
                                            media_body=media).execute()
            items += 1
    print("items %d" % items)
    print("requests %d" % sent[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
