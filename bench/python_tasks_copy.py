#!/usr/bin/python3
"""The python3-googleapi side of the tasks bench (bench/google_tasks_copy.py):
Google's own API client, built from the Tasks discovery document, does what
the connector's task jobs do against the same fake.

--read: lists every task list (pages of 100), then every task of each list
(pages of 100, hidden ones too), and writes each task as a JSON line to
--out.
--write FILE: creates one task per JSON line of FILE in the default list
with tasks.insert, one request each (the title, notes, status and dates
the reader kept).

    python_tasks_copy.py --root URL --ca FILE --token-url URL --client-id ID
                         --client-secret SECRET --refresh-key KEY
                         --document tasks.v1.json (--read --out FILE | --write FILE)

Prints "items N" (tasks read or created) and "requests N".
"""
import argparse
import json
import sys

from googleapi_client import add_arguments, sign_in

KEPT = ("title", "notes", "status", "due", "completed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_arguments(parser, "root", "document")
    parser.add_argument("--read", action="store_true")
    parser.add_argument("--out")
    parser.add_argument("--write")
    args = parser.parse_args()
    client = sign_in(args)
    if client is None:
        return 1
    tasks = client.service(args.document, args.root)
    items = 0
    if args.read:
        lists = []
        page_token = None
        while True:
            page = tasks.tasklists().list(maxResults=100, pageToken=page_token).execute()
            lists += page.get("items", [])
            page_token = page.get("nextPageToken")
            if not page_token:
                break
        with open(args.out, "w", encoding="utf-8") as out:
            for task_list in lists:
                page_token = None
                while True:
                    page = tasks.tasks().list(tasklist=task_list["id"], maxResults=100, showHidden=True,
                                              pageToken=page_token).execute()
                    for task in page.get("items", []):
                        out.write(json.dumps({name: task[name] for name in KEPT if name in task}) + "\n")
                        items += 1
                    page_token = page.get("nextPageToken")
                    if not page_token:
                        break
    else:
        with open(args.write, encoding="utf-8") as source:
            for line in source:
                if line.strip():
                    tasks.tasks().insert(tasklist="@default", body=json.loads(line)).execute()
                    items += 1
    print("items %d" % items)
    print("requests %d" % client.sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())
