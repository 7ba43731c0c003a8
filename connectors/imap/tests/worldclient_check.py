"""Compares the recording writer's recording.txt with the expected.json that
worldclient_files.py wrote: each folder's items in order, every field the
element tables fill (and no other field but those the engine sets on every
record), recipients, notes, attachments and changed instances.

    worldclient_check.py <recording.txt> <expected.json> <folder>=<key>...

(<folder> as the recording names it, <key> a list of expected.json.)
Prints each difference; exit 0 when there is none.
"""
import hashlib
import json
import sys

# Fields the engine or the writer sets on every record, whatever was read.
ENGINE_FIELDS = {"ConvertTo", "ConvertFrom", "GroupFolder", "Importance", "FolderItemCount", "CodePage",
                 "BusyStatus", "Priority"}
TYPES = {"To": "3", "Cc": "11", "Bcc": "12", "Organizer": "31"}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"n": "\n", "r": "\r"}.get(nxt, nxt))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def attributes(text):
    parts, current, i = [], "", 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            current += text[i:i + 2]
            i += 2
            continue
        if text.startswith("; ", i):
            parts.append(current)
            current, i = "", i + 2
            continue
        current += text[i]
        i += 1
    parts.append(current)
    return dict((p.split("=", 1)[0], unescape(p.split("=", 1)[1])) for p in parts if "=" in p)


def read_recording(path):
    items, item = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("Item: "):
                item = {"head": attributes(line[6:]), "fields": {}, "recipients": [], "parts": [], "breakouts": []}
            elif item is None:
                continue
            elif line == "End":
                items.append(item)
                item = None
            elif line.startswith("Recipient: "):
                item["recipients"].append(attributes(line[11:]))
            elif line.startswith("Part: "):
                item["parts"].append(attributes(line[6:]))
            elif line.startswith("Breakout: "):
                item["breakouts"].append(attributes(line[10:]))
            elif ": " in line:
                name, value = line.split(": ", 1)
                item["fields"][name] = unescape(value)
    return items


def compare(recorded, expected, label):
    problems = []
    if len(recorded) != len(expected):
        problems.append("%s: %d items recorded, %d expected" % (label, len(recorded), len(expected)))
    for n, (got, want) in enumerate(zip(recorded, expected)):
        where = "%s item %d" % (label, n)
        for name, value in want["fields"].items():
            # A field that holds 0 is not recorded.
            if got["fields"].get(name, "0" if value == "0" else "") != value:
                problems.append("%s: %s is %r, expected %r" % (where, name, got["fields"].get(name), value))
        for name in got["fields"]:
            if name not in want["fields"] and name not in ENGINE_FIELDS:
                problems.append("%s: unexpected %s = %r" % (where, name, got["fields"][name]))
        recipients = [[TYPES.get(r["type"], r["type"]), r["name"], r["address"], r["status"]]
                      for r in got["recipients"]]
        if recipients != want["recipients"]:
            problems.append("%s: recipients %r, expected %r" % (where, recipients, want["recipients"]))
        notes = [p for p in got["parts"] if p["name"] == "Comments"]
        if want.get("notes") is not None:
            digest = hashlib.sha1(want["notes"].encode("utf-8")).hexdigest()
            if len(notes) != 1 or notes[0].get("sha1") != digest:
                problems.append("%s: notes part %r, expected the sha1 of %r" % (where, notes, want["notes"]))
        attached = [[p["name"], p.get("sha1")] for p in got["parts"] if p["kind"] == "Attachment"]
        if attached != want["parts"]:
            problems.append("%s: attachments %r, expected %r" % (where, attached, want["parts"]))
        if "breakouts" in want:
            breakouts = [[b["deleted"], b["original"], b["start"], b["end"], b.get("subject", "")]
                         for b in got["breakouts"]]
            if breakouts != want["breakouts"]:
                problems.append("%s: breakouts %r, expected %r" % (where, breakouts, want["breakouts"]))
    return problems


def main():
    recorded = read_recording(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        expected = json.load(f)
    problems = []
    for pair in sys.argv[3:]:
        folder, key = pair.split("=", 1)
        problems += compare([i for i in recorded if i["head"]["folder"] == folder], expected[key], folder)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
