#!/usr/bin/python3
"""The python3-googleapi side of bench/gmail_copy.py: Google's own API
client, built from the Gmail discovery document, does what the connector's
mail job does against the same fake: lists the labels, lists each label's
messages (pages of 100), gets every message raw in batches of 50 and
writes each decoded message to a file (with --sync, each label's files
are put on disk before the next label, as the EML writer commits its own).

    python_gmail_fetch.py --root URL --ca FILE --token-url URL --client-id ID
                          --client-secret SECRET --refresh-key KEY
                          --document gmail.v1.json --out FOLDER [--sync]

Prints "items N" (messages written) and "requests N" (HTTP requests sent).
"""
import argparse
import base64
import os
import sys

from googleapi_client import add_arguments, sign_in
from googleapiclient.http import BatchHttpRequest

# The labels a mail job reads: user labels and these system labels.
SHOWN_SYSTEM = {"INBOX", "SENT", "TRASH", "SPAM", "DRAFT"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_arguments(parser, "root", "document", "out")
    parser.add_argument("--sync", action="store_true",
                        help="put each label's files on disk (os.sync) before the next label, as the EML writer "
                             "commits its files")
    args = parser.parse_args()
    client = sign_in(args)
    if client is None:
        return 1
    gmail = client.service(args.document, args.root)
    os.makedirs(args.out, exist_ok=True)
    written = [0]
    failed = []

    def collect(request_id, response, exception):
        if exception is not None:
            failed.append(str(exception))
            return
        written[0] += 1
        with open(os.path.join(args.out, "%d.eml" % written[0]), "wb") as out:
            out.write(base64.urlsafe_b64decode(response["raw"]))

    labels = gmail.users().labels().list(userId="me").execute()["labels"]
    for label in labels:
        if label["type"] == "system" and label["id"] not in SHOWN_SYSTEM:
            continue
        token_text = None
        while True:
            page = gmail.users().messages().list(userId="me", labelIds=[label["id"]], maxResults=100,
                                                 pageToken=token_text).execute()
            ids = [entry["id"] for entry in page.get("messages", [])]
            for start in range(0, len(ids), 50):
                batch = BatchHttpRequest(callback=collect, batch_uri=args.root + "batch/gmail/v1")
                for message_id in ids[start:start + 50]:
                    batch.add(gmail.users().messages().get(userId="me", id=message_id, format="raw"))
                batch.execute(http=client.http)
            token_text = page.get("nextPageToken")
            if not token_text:
                break
        if args.sync:
            os.sync()
    print("items %d" % written[0])
    print("requests %d" % client.sent)
    if failed:
        print("failed %d: %s" % (len(failed), failed[0]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
