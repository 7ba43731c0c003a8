"""More folders for the fake EWS server's mailbox (fake_ews.py) than a
seed folder of .eml files can say: folders of other classes (calendar,
contacts, tasks, or any class text), the distinguished folders they stand
for, item counts, folders made in bulk, and a tree of public folders.

SCRIPT.json members read here:
    "folders": [{"path": "Inbox/Projects",        "/" between levels; missing
                 "class": "IPF.Contact",          parents are made as mail
                 "distinguished": "contacts",     folders (IPF.Note)
                 "items": 3}],                    that many small messages
    "generate_folders": [{"under": "Inbox",       a parent path ("" the top)
                          "count": 1200,          folders "<prefix>0001"...
                          "prefix": "F"}],
    "public_folders": [{"path": "Sales/East",     the public folders' tree,
                        "class": "IPF.Note",      under the distinguished
                        "items": 2}]              folder "publicfoldersroot"
    "generate_public_folders": [{"under": "Big", "count": 501, "prefix": "P"}]
    "omit_folders": ["Sent Items"]                top-level folders the mailbox
                                                  lacks, the well-known ones too
A name holding "/" is written "//" in a path."""
import ews_mailbox

PUBLIC_ROOT = "publicfoldersroot"


def split_path(path):
    parts = []
    current = ""
    index = 0
    while index < len(path):
        if path[index] == "/":
            if path[index + 1:index + 2] == "/":
                current += "/"
                index += 2
                continue
            parts.append(current)
            current = ""
        else:
            current += path[index]
        index += 1
    if current or parts:
        parts.append(current)
    return parts


def folder_at(mailbox, top, path, folder_class="IPF.Note"):
    """The folder at `path` under `top`, made (with its parents) when
    missing; the last level gets `folder_class` when it is made."""
    folder = top
    parts = split_path(path)
    for depth, name in enumerate(parts):
        found = next((child for child in folder.children if child.name.lower() == name.lower()), None)
        if found is None:
            found = ews_mailbox.Folder(mailbox, name, folder,
                                       folder_class=folder_class if depth == len(parts) - 1 else "IPF.Note")
        folder = found
    return folder


def add_items(mailbox, folder, count):
    for number in range(count):
        ews_mailbox.Item(mailbox, folder, ("Subject: item %d of %s\r\nMessage-ID: <seed%d.%s@example>\r\n\r\nbody\r\n"
                                           % (number + 1, folder.name, number + 1, folder.id)).encode("utf-8"))


def public_root(mailbox):
    if mailbox.public_root is None:
        mailbox.public_root = ews_mailbox.Folder(mailbox, "Public Folders", None, PUBLIC_ROOT, "")
    return mailbox.public_root


def apply(mailbox, config):
    omitted = {name.lower() for name in config.get("omit_folders", [])}
    mailbox.top.children = [child for child in mailbox.top.children if child.name.lower() not in omitted]
    for entry in config.get("folders", []):
        folder = folder_at(mailbox, mailbox.top, entry["path"], entry.get("class", "IPF.Note"))
        if "class" in entry:
            folder.folder_class = entry["class"]
        if entry.get("distinguished"):
            folder.distinguished = entry["distinguished"]
        add_items(mailbox, folder, int(entry.get("items", 0)))
    for entry in config.get("generate_folders", []):
        parent = folder_at(mailbox, mailbox.top, entry["under"]) if entry.get("under") else mailbox.top
        for number in range(int(entry["count"])):
            ews_mailbox.Folder(mailbox, "%s%04d" % (entry.get("prefix", "F"), number + 1), parent)
    for entry in config.get("public_folders", []):
        folder = folder_at(mailbox, public_root(mailbox), entry["path"], entry.get("class", "IPF.Note"))
        if "class" in entry:
            folder.folder_class = entry["class"]
        add_items(mailbox, folder, int(entry.get("items", 0)))
    for entry in config.get("generate_public_folders", []):
        parent = folder_at(mailbox, public_root(mailbox), entry["under"]) if entry.get("under") \
            else public_root(mailbox)
        for number in range(int(entry["count"])):
            ews_mailbox.Folder(mailbox, "%s%04d" % (entry.get("prefix", "P"), number + 1), parent)
