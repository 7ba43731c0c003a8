#!/usr/bin/python3
"""Changes the fake EWS server's mailbox between the runs of a test, through
the server's own operations (each request passes its schema check):

    mailbox_changes.py PORT CA USER PASSWORD add FOLDER COUNT PREFIX
        CreateItem: COUNT new messages "<PREFIX> <n>" in the folder
    mailbox_changes.py PORT CA USER PASSWORD change FOLDER COUNT
        UpdateItem (IsRead) of the folder's first COUNT items
    mailbox_changes.py PORT CA USER PASSWORD upload FOLDER COUNT FILE...
        CreateItem: the COUNT message files given, as they are

FOLDER is a distinguished folder id ("inbox"). Prints the ids of the items
made or changed, one a line; exit 0, or 1 with the server's answer."""
import base64
import http.client
import re
import ssl
import sys

M = "http://schemas.microsoft.com/exchange/services/2006/messages"
T = "http://schemas.microsoft.com/exchange/services/2006/types"


def post(args, body):
    port, ca, user, password = args[:4]
    envelope = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/'
                'envelope/" xmlns:m="%s" xmlns:t="%s"><s:Body>%s</s:Body></s:Envelope>' % (M, T, body))
    connection = http.client.HTTPSConnection("127.0.0.1", int(port), context=ssl.create_default_context(cafile=ca),
                                             timeout=30)
    credentials = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    connection.request("POST", "/EWS/Exchange.asmx", envelope.encode("utf-8"),
                       {"Content-Type": "text/xml; charset=utf-8", "Authorization": "Basic " + credentials})
    answer = connection.getresponse()
    text = answer.read().decode("utf-8")
    if answer.status != 200 or 'ResponseClass="Error"' in text:
        print(text)
        sys.exit(1)
    return text


def main(args):
    command, folder, count = args[4], args[5], int(args[6])
    if command in ("add", "upload"):
        for number in range(count):
            if command == "upload":
                with open(args[7 + number], "rb") as source:
                    mime = source.read().decode("utf-8")
            else:
                mime = ("From: Ann <ann@contoso.example>\r\nTo: Bob <bob@example.org>\r\nSubject: %s %d\r\n"
                        "Message-ID: <%s-%d@contoso.example>\r\nDate: Fri, 01 Mar 2024 10:%02d:00 +0000\r\n"
                        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nNew message %d.\r\n"
                        % (args[7], number, args[7].replace(" ", "-"), number, number % 60, number))
            text = post(args, '<m:CreateItem MessageDisposition="SaveOnly"><m:SavedItemFolderId>'
                              '<t:DistinguishedFolderId Id="%s"/></m:SavedItemFolderId><m:Items><t:Message>'
                              '<t:MimeContent>%s</t:MimeContent></t:Message></m:Items></m:CreateItem>'
                        % (folder, base64.b64encode(mime.encode()).decode()))
            print(re.search(r'ItemId Id="([^"]+)"', text).group(1))
        return 0
    listing = post(args, '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>'
                         '</m:ItemShape><m:ParentFolderIds><t:DistinguishedFolderId Id="%s"/></m:ParentFolderIds>'
                         '</m:FindItem>' % folder)
    for item_id in re.findall(r'ItemId Id="([^"]+)"', listing)[:count]:
        post(args, '<m:UpdateItem ConflictResolution="AlwaysOverwrite" MessageDisposition="SaveOnly"><m:ItemChanges>'
                   '<t:ItemChange><t:ItemId Id="%s"/><t:Updates><t:SetItemField><t:FieldURI '
                   'FieldURI="message:IsRead"/><t:Message><t:IsRead>true</t:IsRead></t:Message></t:SetItemField>'
                   '</t:Updates></t:ItemChange></m:ItemChanges></m:UpdateItem>' % item_id)
        print(item_id)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
