#!/usr/bin/python3
"""The peer of bench/drive_upload.py: one file uploaded into a OneDrive
through a Microsoft Graph upload session with Python's standard library,
as Graph's documentation describes it (createUploadSession, then PUT
segments of 320 KiB with Content-Range on one keep-alive connection), each
segment read from the file when it is sent.

    python_drive_upload.py HOST TOKEN UPN FILE CA_FILE

Prints "seconds=<wall> result=<0|1> link=<web address>"."""
import http.client
import json
import os
import ssl
import sys
import time
import urllib.parse

SEGMENT = 327680


def main():
    host, token, upn, path, ca = sys.argv[1:6]
    name, port = host.rsplit(":", 1)
    context = ssl.create_default_context(cafile=ca)
    start = time.monotonic()
    graph = http.client.HTTPSConnection(name, int(port), context=context)
    file_name = os.path.basename(path)
    graph.request("POST", "/v1.0/users/%s/drive/root:/%s:/createUploadSession" % (
        urllib.parse.quote(upn, safe=""), urllib.parse.quote(file_name, safe="")),
        body=json.dumps({"item": {"@microsoft.graph.conflictBehavior": "rename", "name": file_name}}),
        headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    answer = graph.getresponse()
    session = json.loads(answer.read() or b"{}")
    if answer.status != 200:
        print("seconds=%.3f result=0 link=" % (time.monotonic() - start))
        return 1
    upload = urllib.parse.urlsplit(session["uploadUrl"])
    target = upload.path + ("?" + upload.query if upload.query else "")
    connection = http.client.HTTPSConnection(upload.hostname, upload.port, context=context)
    total = os.path.getsize(path)
    link = ""
    result = 0
    with open(path, "rb") as source:
        offset = 0
        while offset < total:
            data = source.read(SEGMENT)
            connection.request("PUT", target, body=data, headers={
                "Content-Length": str(len(data)),
                "Content-Range": "bytes %d-%d/%d" % (offset, offset + len(data) - 1, total)})
            answer = connection.getresponse()
            body = answer.read()
            offset += len(data)
            if answer.status in (200, 201):
                item = json.loads(body)
                link = item.get("webUrl", "")
                result = 1 if item.get("id") else 0
                break
            if answer.status != 202:
                break
    print("seconds=%.3f result=%d link=%s" % (time.monotonic() - start, result, link))
    return 0 if result else 1


if __name__ == "__main__":
    sys.exit(main())
