#!/usr/bin/python3
"""The python3-googleapi side of bench/gmail_copy.py --side detach: Google's
own API client, built from the Drive and Gmail discovery documents, does
what the connector's EML-to-GOOGLE job with /D302 does against the same
fake: it finds or creates the attachments folder (files.list on its name,
the folder type and not trashed, every page), then for each message file
uploads every attachment larger than the threshold with files.create as a
multipart upload into that folder, replaces it in the message by an HTML
part linking the new file, and inserts the message with messages.insert
(a multipart upload; 8-bit messages as the metadata's base64url "raw"
member), into INBOX for the folder Inbox, else a label of the folder's name.

    python_gmail_detach.py --root URL --drive-root URL --ca FILE --token-url URL
                           --client-id ID --client-secret SECRET --refresh-key KEY
                           --gmail-document gmail.v1.json --drive-document drive.v3.json
                           --mailbox FOLDER --kilobytes N [--share]

Prints "items N", "uploads N" and "requests N" (HTTP requests sent).
"""
import argparse
import base64
import email
import email.policy
import email.utils
import io
import os
import sys

from googleapi_client import add_arguments, sign_in
from googleapiclient.http import MediaIoBaseUpload

FOLDER_NAME = "Detached Migration Attachments"
FOLDER_TYPE = "application/vnd.google-apps.folder"
LINK = "https://drive.google.com/open?id="


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_arguments(parser, "root", "drive-root", "gmail-document", "drive-document", "mailbox", "kilobytes")
    parser.add_argument("--share", action="store_true", help="grant each recipient read access, as /D319B does")
    args = parser.parse_args()
    threshold = int(args.kilobytes)
    client = sign_in(args)
    if client is None:
        return 1
    gmail = client.service(args.gmail_document, args.root)
    drive = client.service(args.drive_document, args.drive_root)

    folder_id = None
    query = "name = '%s' and mimeType = '%s' and trashed = false" % (FOLDER_NAME, FOLDER_TYPE)
    token_text = None
    while folder_id is None:
        page = drive.files().list(q=query, fields="nextPageToken,files(id,mimeType,name,parents)",
                                  pageToken=token_text).execute()
        for found in page.get("files", []):
            if found["name"] == FOLDER_NAME and found["mimeType"] == FOLDER_TYPE:
                folder_id = found["id"]
                break
        token_text = page.get("nextPageToken")
        if not token_text:
            break
    if folder_id is None:
        folder_id = drive.files().create(body={"name": FOLDER_NAME, "mimeType": FOLDER_TYPE}).execute()["id"]

    labels = {label["name"].lower(): label["id"]
              for label in gmail.users().labels().list(userId="me").execute()["labels"]}

    def label_of(folder):
        if folder.lower() in ("inbox", "sent"):
            return folder.upper()
        if folder.lower() not in labels:
            labels[folder.lower()] = gmail.users().labels().create(userId="me", body={
                "name": folder, "messageListVisibility": "show", "labelListVisibility": "labelShow"}).execute()["id"]
        return labels[folder.lower()]

    items = uploads = 0
    for folder, _, names in sorted(os.walk(args.mailbox)):
        files = sorted(name for name in names if name.endswith(".eml"))
        if not files:
            continue
        label = label_of(os.path.relpath(folder, args.mailbox))
        for name in files:
            with open(os.path.join(folder, name), "rb") as source:
                message = email.message_from_binary_file(source, policy=email.policy.SMTP)
            for part in message.walk():
                if part.is_multipart() or not part.get_filename():
                    continue
                data = part.get_payload(decode=True) or b""
                if len(data) // 1024 <= threshold:
                    continue
                created = drive.files().create(
                    body={"name": part.get_filename(), "parents": [folder_id]},
                    media_body=MediaIoBaseUpload(io.BytesIO(data), mimetype="application/octet-stream",
                                                 resumable=False)).execute()
                uploads += 1
                if args.share:
                    for _, address in email.utils.getaddresses(message.get_all("To", []) + message.get_all("Cc", [])):
                        if "@" in address:
                            drive.permissions().create(fileId=created["id"], sendNotificationEmail=False, body={
                                "type": "user", "role": "reader", "emailAddress": address}).execute()
                link = LINK + created["id"]
                part.set_content('<html>\r\nYour attachment has been moved here: <A HREF="%s">%s</A>\r\n</html>\r\n'
                                 % (link, link), subtype="html", disposition="inline",
                                 filename=part.get_filename() + ".html")
            data = message.as_bytes()
            body = {"labelIds": [label]}
            if data.isascii():
                media = MediaIoBaseUpload(io.BytesIO(data), mimetype="message/rfc822", resumable=False)
            else:
                body["raw"] = base64.urlsafe_b64encode(data).decode("ascii")
                media = MediaIoBaseUpload(io.BytesIO(b""), mimetype="message/rfc822", resumable=False)
            gmail.users().messages().insert(userId="me", internalDateSource="dateHeader", body=body,
                                            media_body=media).execute()
            items += 1
    print("items %d" % items)
    print("uploads %d" % uploads)
    print("requests %d" % client.sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())
