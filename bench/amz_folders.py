#!/usr/bin/python3
"""The WorkMail connector's folder table at logon, measured: a mailbox of
1,500 and of 15,000 folders in deep trees (chains of up to 40 levels),
listed by the EWS fake's own FindFolder in pages of 500 as the logon asks
for them (tests/servers/ews_operations.py); the connector reads the pages
into its folder table and walks the "^" paths from the root
(bench/amz_folders_run); beside it Python's xml.etree parses the same
pages and makes the same paths. Folders per second for both, which should
stay flat from one size to the other (parent look-ups through an index,
no quadratic walk).

    bench/amz_folders.py BUILD [REPEAT]

BUILD is a build made with -DQP_BENCH=ON (its bench/amz_folders_run)."""
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "servers"))
import ews_mailbox  # noqa: E402
import ews_operations  # noqa: E402
import ews_schema  # noqa: E402
from lxml import etree  # noqa: E402  python3-lxml

DEPTH = 40
PAGE = 500
TYPES = "{%s}" % ews_schema.TYPES


def pages(count):
    """The FindFolder answers of a mailbox of `count` folders (chains of
    DEPTH levels under the top), page by page; and the top's id."""
    mailbox = ews_mailbox.Mailbox("ann@example.org")
    parent = mailbox.top
    for number in range(count):
        parent = ews_mailbox.Folder(mailbox, "Folder %d" % number, mailbox.top if number % DEPTH == 0 else parent)
    operations = ews_operations.Operations(mailbox)
    answers = []
    for offset in range(0, count, PAGE):
        request = etree.fromstring(
            '<m:FindFolder xmlns:m="%s" xmlns:t="%s" Traversal="Deep"><m:FolderShape><t:BaseShape>AllProperties'
            '</t:BaseShape></m:FolderShape><m:IndexedPageFolderView MaxEntriesReturned="%d" Offset="%d" '
            'BasePoint="Beginning"/><m:ParentFolderIds><t:DistinguishedFolderId Id="msgfolderroot"/>'
            '</m:ParentFolderIds></m:FindFolder>' % (ews_schema.MESSAGES, ews_schema.TYPES, PAGE, offset))
        answers.append(operations.FindFolder(request, None)[1])
    return answers, mailbox.top.id


def python_paths(answers, root):
    folders, order = {}, []
    for answer in answers:
        for element in ElementTree.fromstring(answer).iter():
            if element.tag not in (TYPES + "Folder", TYPES + "CalendarFolder", TYPES + "ContactsFolder",
                                   TYPES + "TasksFolder"):
                continue
            folder_id = element.find(TYPES + "FolderId").get("Id")
            folders[folder_id] = (element.findtext(TYPES + "DisplayName"),
                                  element.find(TYPES + "ParentFolderId").get("Id"))
            order.append(folder_id)
    paths = {}

    def path_of(folder_id):
        if folder_id not in paths:
            name, parent = folders[folder_id]
            paths[folder_id] = name if parent == root else path_of(parent) + "^" + name
        return paths[folder_id]
    return [path_of(folder_id) for folder_id in order]


def main():
    build = sys.argv[1]
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    sys.setrecursionlimit(10000)
    print("folder table at logon: folders per second (median of %d)" % repeat)
    print("%8s %14s %14s" % ("folders", "connector", "xml.etree"))
    with tempfile.TemporaryDirectory() as folder:
        for count in (1500, 15000):
            answers, root = pages(count)
            path = os.path.join(folder, "pages%d.xml" % count)
            with open(path, "w", encoding="utf-8") as out:
                out.write("".join(answers))
            ours, theirs = [], []
            for _ in range(repeat):
                run = subprocess.run([os.path.join(build, "bench", "amz_folders_run"), path, root, "1"],
                                     capture_output=True, text=True, check=True)
                words = run.stdout.split()
                ours.append(int(words[3]) / float(words[1]))
                started = time.perf_counter()
                listed = python_paths(answers, root)
                theirs.append(len(listed) / (time.perf_counter() - started))
            print("%8d %14.0f %14.0f" % (count, sorted(ours)[len(ours) // 2], sorted(theirs)[len(theirs) // 2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
