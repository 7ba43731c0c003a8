#!/usr/bin/python3
"""Compares a store that `mapisim import-pst` made from a PST or OST file
with what pypff (libpff's Python binding) and pffexport (libpff's
exporter, for recipients and embedded messages, which pypff cannot read)
find in the same file.

usage: compare_pst_import.py FILE DUMP.json WORK_FOLDER [IMPORT_OUTPUT]

DUMP.json is `mapisim dump STORE --json`. Below the file's IPM subtree,
per folder path: the number of messages, and per message, as a multiset:
every property of its first record set that the store keeps (the values
the store makes itself left aside), the values of its named properties
(pypff gives no names), and its attachments (properties, and the SHA-1 of
by-value data). Then the summaries of the PST connector's check (class,
subject, sender, times, flags, bodies, attachment names, methods and
SHA-1), and pffexport's recipients and embedded messages. Folders outside
the IPM subtree must be absent; with IMPORT_OUTPUT (the import's
standard output), its "left out (outside the IPM subtree): " lines must
name the root's other folders (and, when the subtree lies one level down,
as in an OST, its siblings as "Parent^Name"), as pypff lists them. Prints each difference and the counts;
exit 1 when there is a difference, 2 when pypff or pffexport is missing.
"""
import base64
import collections
import datetime
import hashlib
import json
import os
import shutil
import struct
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "connectors", "pst", "tests"))

from pypff_walk import open_store  # noqa: E402
import pypff_store_check as store_check  # noqa: E402

# Values the store makes itself, and PST table columns: never compared.
STORE_MADE = {0x0FFF, 0x0FF9, 0x0FF6, 0x0FFE, 0x0FFB, 0x0FFA, 0x0E09, 0x3602, 0x360A, 0x3603, 0x3613, 0x0E21,
              0x3000, 0x35E0, 0x0E1B, 0x3416, 0x67F2, 0x67F3, 0x3007, 0x3008, 0x340D}
# Types the store keeps (the rarer multi-valued forms and objects are not).
KEPT_TYPES = {0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x000B, 0x0014, 0x001E, 0x001F, 0x0040, 0x0048, 0x0102,
              0x1002, 0x1003, 0x1005, 0x1014, 0x101E, 0x101F, 0x1040, 0x1048, 0x1102}
EPOCH = datetime.datetime(1601, 1, 1)


def ansi(data):
    return "".join(bytes([b]).decode("cp1252", errors="replace") if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)
                   else chr(b) for b in data)


def time_text(ticks):
    seconds, rest = divmod(ticks, 10_000_000)
    text = (EPOCH + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%d %H:%M:%S")
    return text + (".%07d" % rest if rest else "")


def guid_text(data):
    return "{%s}" % str(uuid.UUID(bytes_le=bytes(data))).upper()


def multi_items(data):
    count = struct.unpack_from("<I", data, 0)[0]
    offsets = list(struct.unpack_from("<%dI" % count, data, 4)) + [len(data)]
    return [data[offsets[i]:offsets[i + 1]] for i in range(count)]


def value_of(vtype, data):
    """The dump's JSON form of a raw value from the file."""
    data = data or b""
    scalar = {0x0002: "<h", 0x0003: "<i", 0x0004: "<f", 0x0005: "<d", 0x0006: "<q", 0x0007: "<d", 0x0014: "<q"}
    if vtype in scalar:
        return struct.unpack_from(scalar[vtype], data.ljust(8, b"\0"), 0)[0]
    if vtype == 0x000B:
        return data[:1] != b"\0" and data[:1] != b""
    if vtype == 0x0040:
        return time_text(struct.unpack_from("<Q", data.ljust(8, b"\0"), 0)[0])
    if vtype == 0x001F:
        return data.decode("utf-16-le", errors="surrogatepass").rstrip("\0")
    if vtype == 0x001E:
        return ansi(data.rstrip(b"\0"))
    if vtype == 0x0102:
        return base64.b64encode(data).decode()
    if vtype == 0x0048:
        return guid_text(data[:16])
    fixed = {0x1002: "<h", 0x1003: "<i", 0x1005: "<d", 0x1014: "<q"}
    if vtype in fixed:
        size = struct.calcsize(fixed[vtype])
        return [struct.unpack_from(fixed[vtype], data, at)[0] for at in range(0, len(data) - size + 1, size)]
    if vtype == 0x1040:
        return [time_text(struct.unpack_from("<Q", data, at)[0]) for at in range(0, len(data) - 7, 8)]
    if vtype == 0x1048:
        return [guid_text(data[at:at + 16]) for at in range(0, len(data) - 15, 16)]
    return [value_of(vtype & 0x0FFF, item) for item in multi_items(data)]


# The dump writes numbers as doubles with 15 significant digits (64-bit
# integers lose their lowest digits there), so these compare so.
REAL_TYPES = {0x0004, 0x0005, 0x0006, 0x0007, 0x0014, 0x1005, 0x1014}


def frozen(value, vtype=0):
    if isinstance(value, list):
        return tuple(frozen(v, vtype) for v in value)
    if vtype in REAL_TYPES or isinstance(value, float):
        return "%.14e" % float(value)
    return value


def strip_marker(text):
    return text[2:] if isinstance(text, str) and text[:1] == "\x01" and len(text) > 1 else text


def file_properties(item, attachment=False):
    """(tag, value) of the item's record set, and its named values."""
    props, named = [], []
    if item.number_of_record_sets < 1:
        return tuple(props), tuple(named)
    for e in item.get_record_set(0).entries:
        ident, vtype = e.entry_type, e.value_type
        if ident in STORE_MADE or vtype not in KEPT_TYPES or (attachment and ident == 0x3701):
            continue
        value = value_of(vtype, e.data)
        if ident == 0x0037:
            value = strip_marker(value)
        if ident >= 0x8000:
            named.append((vtype, frozen(value, vtype)))
        else:
            props.append(("0x%04X%04X" % (ident, vtype), frozen(value, vtype)))
    return tuple(sorted(props, key=repr)), tuple(sorted(named, key=repr))


def dump_properties(obj):
    props = []
    for tag, value in obj.get("props", {}).items():
        ident, vtype = int(tag[2:6], 16), int(tag[6:10], 16)
        if ident in STORE_MADE:
            continue
        props.append((tag.upper().replace("0X", "0x"), frozen(value, vtype)))
    named = [(int(n["tag"], 16), frozen(n["value"], int(n["tag"], 16))) for n in obj.get("named", [])]
    return tuple(sorted(props, key=repr)), tuple(sorted(named, key=repr))


def file_message(m):
    props, named = file_properties(m)
    attachments = []
    for i in range(m.number_of_attachments):
        a = m.get_attachment(i)
        attachments.append(file_properties(a, attachment=True))
    return props, named, tuple(sorted(attachments, key=repr))


def dump_message(m):
    props, named = dump_properties(m)
    return props, named, tuple(sorted((dump_properties(a) for a in m.get("attachments", [])), key=repr))


def subject_of(message):
    return dict(message[0]).get("0x0037001F", dict(message[0]).get("0x0037001E"))


def what_differs(theirs, candidates):
    """The parts of the nearest store message (same subject) that differ."""
    alike = [m for m in candidates if subject_of(m) == subject_of(theirs)]
    if not alike:
        return "not in the store"

    def distance(m):
        return len(set(m[0]) ^ set(theirs[0])) + len(set(m[1]) ^ set(theirs[1]))

    mine = min(alike, key=distance)
    candidates.remove(mine)
    parts = []
    for label, a, b in (("properties", theirs[0], mine[0]), ("named", theirs[1], mine[1])):
        only_file = collections.Counter(a) - collections.Counter(b)
        only_store = collections.Counter(b) - collections.Counter(a)
        if only_file or only_store:
            parts.append("%s: pypff only %r, store only %r" % (label, sorted(only_file, key=repr),
                                                                sorted(only_store, key=repr)))
    if theirs[2] != mine[2]:
        parts.append("attachments: pypff %r, store %r" % (theirs[2], mine[2]))
    return "; ".join(parts)


def ipm_subtree(store):
    """The IPM subtree folder: named by the message store's entry id, else
    the folder called "IPM_SUBTREE" or beginning "Top of"."""
    wanted = None
    try:
        ms = store.get_message_store()
        for e in ms.get_record_set(0).entries:
            if e.entry_type == 0x35E0 and e.data and len(e.data) >= 4:
                wanted = struct.unpack_from("<I", e.data, len(e.data) - 4)[0]
    except (IOError, OSError, AttributeError):
        pass
    stack = [store.get_root_folder()]
    while stack:
        folder = stack.pop()
        name = (folder.name or "").lower()
        if (wanted is not None and folder.identifier == wanted) or \
                (wanted is None and (name == "ipm_subtree" or name.startswith("top of"))):
            return folder
        stack.extend(folder.get_sub_folder(i) for i in range(folder.number_of_sub_folders))
    return None


def normal_subfolders(folder):
    return [folder.get_sub_folder(i) for i in range(folder.number_of_sub_folders)
            if store_check.is_normal(folder.get_sub_folder(i).identifier)]


def outside_folders(store, subtree):
    """The names of the folders left out, as the import lists them."""
    names = []
    for top in normal_subfolders(store.get_root_folder()):
        if top.identifier == subtree.identifier:
            continue
        below = normal_subfolders(top)
        if any(b.identifier == subtree.identifier for b in below):
            names += ["%s^%s" % (top.name or "", b.name or "") for b in below if b.identifier != subtree.identifier]
        else:
            names.append(top.name or "")
    return sorted(names)


def file_folders(subtree):
    """path -> list of pypff messages, depth first below the subtree."""
    out = {"": [subtree.get_sub_message(i) for i in range(subtree.number_of_sub_messages)]}

    def visit(folder, path):
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            if not store_check.is_normal(sub.identifier):
                continue
            sub_path = (path + "^" if path else "") + (sub.name or "")
            out[sub_path] = [sub.get_sub_message(j) for j in range(sub.number_of_sub_messages)]
            visit(sub, sub_path)

    visit(subtree, "")
    return out


def summary_line(m):
    """A dumped message in the shape of the PST connector's check lines."""
    p = m.get("props", {})

    def text(ident):
        for vtype in ("001F", "001E"):
            if "0x%04X%s" % (ident, vtype) in p:
                return p["0x%04X%s" % (ident, vtype)]
        return None

    def ticks(ident):
        v = p.get("0x%04X0040" % ident)
        if v is None:
            return None
        stamp, _, fraction = v.partition(".")
        when = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S")
        return int((when - EPOCH).total_seconds()) * 10_000_000 + int(fraction or "0")

    html = p.get("0x10130102")
    html = base64.b64decode(html).decode("latin-1") if html is not None else text(0x1013)
    attachments = []
    for a in m.get("attachments", []):
        ap = a.get("props", {})
        name = None
        for ident in (0x3707, 0x3704):
            for vtype in ("001F", "001E"):
                name = name if name is not None else ap.get("0x%04X%s" % (ident, vtype))
        method = ap.get("0x37050003")
        digest = None
        if "data" in a and method not in (5, 6):
            digest = hashlib.sha1(base64.b64decode(a["data"])).hexdigest()
        attachments.append({"name": name, "method": method, "sha1": digest})
    recipients = [{"name": r["props"].get("0x3001001F", r["props"].get("0x3001001E", "")),
                   "address": r["props"].get("0x3003001F", r["props"].get("0x3003001E", "")),
                   "type": r["props"].get("0x0C150003")} for r in m.get("recipients", [])]
    line = {"class": text(0x001A), "subject": text(0x0037), "sender": text(0x0C1A), "submit": ticks(0x0039),
            "delivery": ticks(0x0E06), "creation": ticks(0x3007), "modification": ticks(0x3008),
            "flags": p.get("0x0E070003"), "body": text(0x1000), "html": html, "attachments": attachments,
            "recipients": recipients}
    embedded = [summary_line(a["message"]) for a in m.get("attachments", []) if "message" in a]
    line["attachments_with_messages"] = embedded
    return line


def without_times(summary):
    """The summary without the creation and change times, which the dump
    leaves out (the store keeps them: `dump` without --json shows them)."""
    return {k: v for k, v in summary.items() if k not in ("creation", "modification")}


def nested_lines(line):
    """The line in the shape our_items reads: attachments carry "message"."""
    out = dict(line)
    out["subject"] = line["subject"] or ""
    out["class"] = line["class"] or ""
    out["attachments"] = [dict(a) for a in line["attachments"]]
    inner = iter(line["attachments_with_messages"])
    for a in out["attachments"]:
        if a["method"] == 5:
            nested = next(inner, None)
            if nested is not None:
                a["message"] = nested_lines(nested)
    return out


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    if shutil.which("pffexport") is None:
        sys.stderr.write("pffexport is not installed (pff-tools)\n")
        return 2
    store = open_store(argv[1])
    if store is None:
        return 1
    with open(argv[2], encoding="utf-8") as f:
        dump = json.load(f)
    differences = []
    report = differences.append
    ours = {folder["path"]: folder.get("messages", []) for folder in dump["folders"]}
    subtree = ipm_subtree(store)
    if subtree is None:
        report("pypff finds no IPM subtree")
        theirs = {}
    else:
        theirs = file_folders(subtree)
    if len(argv) == 5 and subtree is not None:
        prefix = "left out (outside the IPM subtree): "
        with open(argv[4], encoding="utf-8") as f:
            listed = sorted(line[len(prefix):].rstrip("\n") for line in f if line.startswith(prefix))
        if listed != outside_folders(store, subtree):
            report("folders listed as left out %r, pypff %r" % (listed, outside_folders(store, subtree)))
    messages = 0
    for path in sorted(set(theirs) | set(ours)):
        mine, file = ours.get(path), theirs.get(path)
        if file is None:
            # The store's own standard folders may stay when empty.
            if mine:
                report("folder %r: in the store only, %d messages" % (path, len(mine)))
            continue
        if mine is None:
            if path:
                report("folder %r: missing (%d messages)" % (path, len(file)))
            mine = []
        if len(mine) != len(file):
            report("folder %r: %d messages, pypff %d" % (path, len(mine), len(file)))
        whole_mine = collections.Counter(dump_message(m) for m in mine)
        whole_file = collections.Counter(file_message(m) for m in file)
        unmatched_mine = list((whole_mine - whole_file).elements())
        for key in (whole_file - whole_mine).elements():
            report("folder %r: message %r differs: %s" % (path, subject_of(key), what_differs(key, unmatched_mine)))
        summaries_mine = collections.Counter(repr(without_times(store_check.our_message(summary_line(m))))
                                             for m in mine)
        summaries_file = collections.Counter(repr(without_times(store_check.pypff_message(m))) for m in file)
        for key in summaries_file - summaries_mine:
            report("folder %r: summary %s not in the store" % (path, key))
        for key in summaries_mine - summaries_file:
            report("folder %r: summary %s not in pypff" % (path, key))
        messages += len(file)
    lines = [nested_lines(summary_line(m)) for folder in ours.values() for m in folder]
    embedded = store_check.check_recipients(argv[1], lines, argv[3], report)
    print("messages %d embedded %d" % (messages, embedded))
    for d in differences:
        print(d)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
