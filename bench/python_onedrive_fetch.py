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
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_http_session import GraphSession, parse_arguments  # noqa: E402


def main():
    args = parse_arguments(__doc__, ["--user", "--folder"])
    graph = GraphSession(args)
    drive = "/v1.0/users/%s/drive" % urllib.parse.quote(args.user, safe="")
    items = size = 0
    pending = [(drive + "/root/children?$top=500", args.folder)]
    while pending:
        path, folder = pending.pop()
        os.makedirs(folder, exist_ok=True)
        for element in graph.pages(path):
            if "folder" in element:
                pending.append(("%s/items/%s/children?$top=500" % (drive, urllib.parse.quote(element["id"])),
                                os.path.join(folder, element["name"])))
                continue
            data = graph.get("%s/items/%s/content" % (drive, urllib.parse.quote(element["id"])))
            with open(os.path.join(folder, element["name"]), "wb") as out:
                out.write(data)
            items += 1
            size += len(data)
    print("items %d bytes %d" % (items, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
