#!/usr/bin/python3
"""The http.client side of bench/graph_contacts_tasks_job.py: the floor of
a Graph contact or task reader that fetches every item. It takes an
app-only token (client credentials), then for contacts lists the contact
folders, each folder's contact ids 500 a page and GETs every contact from
the beta endpoint; for tasks lists the To Do lists, each list's task ids
500 a page, GETs every task and, for one with attachments, the
attachment list and each attachment's "$value"; all over one kept-alive
TLS connection.

    graph_contacts_tasks_fetch.py --kind contacts|tasks --host H --port P --ca CA.pem --tenant T --client ID
                                  --secret S --user ADDRESS --out FILE

Writes "items N attachments M" to FILE, and its errors to FILE too."""
import argparse
import http.client
import json
import ssl
import sys
import urllib.parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kind", choices=("contacts", "tasks"), required=True)
    for name in ("--host", "--port", "--ca", "--tenant", "--client", "--secret", "--user", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    context = ssl.create_default_context(cafile=args.ca)
    connection = http.client.HTTPSConnection(args.host, int(args.port), context=context)
    headers = {}

    def get(path, raw=False):
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        data = answer.read()
        if answer.status != 200:
            raise SystemExit("GET %s: %d %s" % (path, answer.status, data[:300]))
        return data if raw else json.loads(data)

    def pages(path):
        while path:
            page = get(path)
            yield from page.get("value", [])
            link = urllib.parse.urlsplit(page.get("@odata.nextLink", ""))
            path = link.path + ("?" + link.query if link.query else "")

    form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": args.client,
                                   "client_secret": args.secret, "scope": "https://graph.microsoft.com/.default"})
    connection.request("POST", "/%s/oauth2/v2.0/token" % args.tenant, body=form,
                       headers={"Content-Type": "application/x-www-form-urlencoded"})
    token = json.loads(connection.getresponse().read())["access_token"]
    headers["Authorization"] = "Bearer " + token
    user = "/users/" + urllib.parse.quote(args.user, safe="")
    items = attachments = 0
    if args.kind == "contacts":
        for folder in pages("/beta" + user + "/contactFolders?$top=1000"):
            folder_id = urllib.parse.quote(folder["id"], safe="")
            for listed in pages("/v1.0" + user + "/contactfolders/%s/contacts?$top=500&select=id" % folder_id):
                get("/beta" + user + "/contacts/" + urllib.parse.quote(listed["id"], safe=""))
                items += 1
    else:
        for task_list in pages("/v1.0" + user + "/todo/lists"):
            tasks = "/v1.0" + user + "/todo/lists/%s/tasks" % urllib.parse.quote(task_list["id"], safe="")
            for listed in pages(tasks + "?$top=500&select=id"):
                task_path = tasks + "/" + urllib.parse.quote(listed["id"], safe="")
                task = get(task_path)
                items += 1
                if task.get("hasAttachments"):
                    for attachment in pages(task_path + "/attachments?$select=id,name"):
                        get(task_path + "/attachments/%s/$value" % urllib.parse.quote(attachment["id"], safe=""),
                            raw=True)
                        attachments += 1
    print("items %d attachments %d" % (items, attachments))
    return 0


if __name__ == "__main__":
    sys.exit(main())
