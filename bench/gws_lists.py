#!/usr/bin/python3
"""The GroupWise connector's lists, measured:

- the folder list of a logon with 1,500 and 15,000 folders in deep trees
  (chains of up to 40 levels): the connector reads the stored answer into
  its folder table and makes the "^" paths (bench/gws_lists_run folders);
  beside it Python's xml.etree parses the same answer and makes the same
  paths. Folders per second for both, which should stay flat from one
  size to the other (no quadratic walk up the tree);
- item id lists of 1,000 and 10,000 items from the fake GroupWise server
  (tests/servers/groupwise_ws.py, every request checked against the
  schema): the requests the cursor took per 100 ids (one block each, plus
  the cursor's making and ending) and the ids per second.

    bench/gws_lists.py BUILD [REPEAT]

BUILD is a build made with -DQP_BENCH=ON (its bench/gws_lists_run)."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVERS = os.path.join(REPO, "tests", "servers")
sys.path.insert(0, SERVERS)
import gws_lists  # noqa: E402
import gws_mailbox  # noqa: E402

PYTHON = "/usr/bin/python3"
TYPES = "{http://schemas.novell.com/2005/01/GroupWise/types}"
DEPTH = 40


def folder_list_answer(count):
    """A getFolderListResponse of `count` folders: chains of DEPTH levels
    under the root, as the fake server writes it."""
    mailbox = gws_mailbox.Mailbox(None)
    mailbox.folders = []
    for number in range(count):
        parent = gws_mailbox.ROOT if number % DEPTH == 0 else "F%d" % (number - 1)
        mailbox.folders.append(gws_mailbox.Folder("F%d" % number, "Folder %d" % number, parent))
    methods = gws_lists.MailboxMethods()
    methods.mailbox = mailbox
    return methods.getFolderListRequest(None, {"name": "bench"}, "")[1]


def python_paths(answer):
    """xml.etree's reading of the same answer: the folders, then each
    folder's path through a dictionary of ids."""
    root = ElementTree.fromstring(answer)
    folders = {}
    order = []
    for folder in root.iter(TYPES + "folder"):
        folder_id = folder.findtext(TYPES + "id")
        folders.setdefault(folder_id, (folder.findtext(TYPES + "name"), folder.findtext(TYPES + "parent")))
        order.append(folder_id)
    paths = {}

    def path_of(folder_id):
        if folder_id in paths:
            return paths[folder_id]
        name, parent = folders[folder_id]
        paths[folder_id] = path_of(parent) + "^" + name if parent in folders else name
        return paths[folder_id]
    return [path_of(folder_id) for folder_id in order]


def folder_lists(build, repeat):
    print("folder list: folders per second (median of %d)" % repeat)
    print("%8s %14s %14s" % ("folders", "connector", "xml.etree"))
    with tempfile.TemporaryDirectory() as folder:
        for count in (1500, 15000):
            answer = folder_list_answer(count)
            path = os.path.join(folder, "folders%d.xml" % count)
            with open(path, "w", encoding="utf-8") as out:
                out.write(answer)
            ours, theirs = [], []
            for _ in range(repeat):
                run = subprocess.run([os.path.join(build, "bench", "gws_lists_run"), "folders", path, "1"],
                                     capture_output=True, text=True, check=True)
                words = run.stdout.split()
                ours.append(int(words[3]) / float(words[1]))
                started = time.perf_counter()
                listed = python_paths(answer)
                theirs.append(len(listed) / (time.perf_counter() - started))
            print("%8d %14.0f %14.0f" % (count, sorted(ours)[len(ours) // 2], sorted(theirs)[len(theirs) // 2]))


def start_fake(folder, sizes):
    subprocess.run([PYTHON, os.path.join(SERVERS, "make_test_ca.py"), folder], check=True, capture_output=True)
    seed = os.path.join(folder, "seed")
    for size in sizes:
        os.makedirs(os.path.join(seed, "mail", "Items %d" % size))
        for number in range(size):
            with open(os.path.join(seed, "mail", "Items %d" % size, "%d.eml" % number), "w") as out:
                out.write("Subject: %d\n\nx\n" % number)
    with open(os.path.join(seed, "users.json"), "w") as out:
        json.dump({"users": [{"name": "ann", "password": "secret"}]}, out)
    port_file = os.path.join(folder, "port")
    process = subprocess.Popen([PYTHON, os.path.join(SERVERS, "groupwise_ws.py"), "--cert",
                                os.path.join(folder, "server.pem"), "--key", os.path.join(folder, "server.key"),
                                "--seed", seed, "--log", os.path.join(folder, "requests.jsonl"), "--port-file",
                                port_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(600):
        if os.path.exists(port_file):
            with open(port_file) as source:
                text = source.read()
            if text:
                return process, int(text)
        time.sleep(0.05)
    raise RuntimeError("the fake GroupWise server did not start")


def requests_of(folder):
    with open(os.path.join(folder, "requests.jsonl"), encoding="utf-8") as source:
        return [json.loads(line) for line in source]


def id_lists(build):
    sizes = (1000, 10000)
    print("item id lists (fake GroupWise server)")
    print("%8s %10s %12s %16s %10s" % ("items", "ids", "requests", "per 100 ids", "ids/s"))
    with tempfile.TemporaryDirectory() as folder:
        process, port = start_fake(folder, sizes)
        try:
            for size in sizes:
                before = len(requests_of(folder))
                run = subprocess.run([os.path.join(build, "bench", "gws_lists_run"), "ids", "--url",
                                      "https://127.0.0.1:%d" % port, "--ca", os.path.join(folder, "ca.pem"),
                                      "--user", "ann", "--password", "secret", "--folder", "Items %d" % size],
                                     capture_output=True, text=True, check=True)
                words = run.stdout.split()
                seconds, ids = float(words[1]), int(words[3])
                logged = requests_of(folder)
                # The list's cursor is the last one made (the logon's own
                # count the calendar and the task list before it).
                last = max(index for index, entry in enumerate(logged[before:], before)
                           if entry["action"] == "createCursorRequest")
                listed = [entry for entry in logged[last:] if "Cursor" in entry["action"]]
                refused = sum(1 for entry in logged if entry["refused"])
                blocks = sum(1 for entry in listed if entry["action"] == "readCursorRequest")
                print("%8d %10d %12d %16.2f %10.0f   (%d blocks, %d refused)"
                      % (size, ids, len(listed), 100.0 * blocks / max(ids, 1), ids / seconds, blocks, refused))
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    folder_lists(build, repeat)
    id_lists(build)
    return 0


if __name__ == "__main__":
    sys.exit(main())
