#!/usr/bin/python3
"""The http.client side of bench/graph_mail_job.py: the floor of a Graph
mail reader that takes one request per message. It takes an app-only
token (client credentials), walks the mail folders (mailFolders and their
childFolders), lists each folder's message ids 1,000 a page and GETs
every message's "$value", all over one kept-alive TLS connection.

    python_graph_fetch.py --host H --port P --ca CA.pem --tenant T --client ID --secret S --user ADDRESS --out FILE

Writes "items N bytes M" (the messages read and their MIME bytes) to
FILE, and its errors to FILE too."""
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_http_session import GraphSession, parse_arguments  # noqa: E402


def main():
    args = parse_arguments(__doc__, ["--user"])
    graph = GraphSession(args)
    user = "/v1.0/users/" + urllib.parse.quote(args.user, safe="")
    folders, pending = [], [user + "/mailFolders?$top=1000"]
    while pending:
        for folder in graph.pages(pending.pop()):
            folders.append(folder["id"])
            if folder.get("childFolderCount"):
                pending.append("%s/mailFolders/%s/childFolders?$top=1000" % (user, urllib.parse.quote(folder["id"])))
    items = size = 0
    for folder in folders:
        for message in graph.pages("%s/mailFolders/%s/messages?$top=1000&$select=id" %
                                   (user, urllib.parse.quote(folder))):
            size += len(graph.get("%s/messages/%s/$value" % (user, urllib.parse.quote(message["id"]))))
            items += 1
    print("items %d bytes %d" % (items, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
