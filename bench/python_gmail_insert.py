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
import os
import sys

from googleapi_client import add_arguments, sign_in
from googleapiclient.http import MediaFileUpload, MediaIoBaseUpload

SYSTEM = {"inbox": "INBOX", "sent": "SENT"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_arguments(parser, "root", "document", "mailbox")
    args = parser.parse_args()
    client = sign_in(args)
    if client is None:
        return 1
    gmail = client.service(args.document, args.root)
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
    print("requests %d" % client.sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())
