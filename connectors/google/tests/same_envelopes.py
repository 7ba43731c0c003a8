#!/usr/bin/python3
"""Compares message files that went through a migration with their
sources, as Python's email package reads both.

    same_envelopes.py SOURCE_FOLDER OUTPUT_FOLDER

Each source file (the folder's *.eml, not its sub-folders) is paired with
an output file of the same subject, and of the same Message-ID (angle
brackets and case aside) where one has it (a source without a Message-ID
gets one made by the writer; several sources share one). Sources and
outputs that can pair form small groups; in each, the pairing with the
fewest differing fields in all is taken (ties by file name), so it does not
depend on the order in which the file system lists the outputs. For each pair it compares the subject
(unfolded, blank runs as one blank), the sender's and the To and Cc
recipients' addresses (lower case, as a set) and the date (the moment it
names); a source without a sender, recipients or a date that Python reads
is not compared in that field (the writer puts its placeholder address and
the time of the upload there). The attachments' decoded bytes (the SHA-1
of every part with a file name) are compared too, but only reported as
"note:" lines: the message parser and builder reshape some structures
(S/MIME signatures, MHTML, parts without a subtype) on any path. Prints
one line per difference, "<file>: <what>: <source> != <output>", and per
source file without a match "<file>: missing", then "compared N of M".
Exits 0 when no compared field differs.
"""
import email
import email.policy
import email.utils
import hashlib
import itertools
import os
import sys


def read(path):
    with open(path, "rb") as source:
        return email.message_from_binary_file(source, policy=email.policy.compat32)


def text_of(message, name):
    value = message.get(name)
    if value is None:
        return ""
    parts = []
    for data, charset in email.header.decode_header(str(value)):
        if isinstance(data, bytes):
            try:
                data = data.decode(charset or "ascii", "replace")
            except LookupError:
                data = data.decode("latin-1")
        parts.append(data)
    return " ".join("".join(parts).split())


def addresses(message, *names):
    found = set()
    for name in names:
        for _, address in email.utils.getaddresses([str(value) for value in message.get_all(name, [])]):
            if "@" in address:
                found.add(address.lower())
    return sorted(found)


def moment(message):
    try:
        parsed = email.utils.parsedate_tz(str(message.get("Date", "")))
        return email.utils.mktime_tz(parsed) if parsed else None
    except (TypeError, ValueError, OverflowError):
        return None


def attachments(message):
    digests = []
    for part in message.walk():
        if part.is_multipart() or not part.get_filename():
            continue
        digests.append(hashlib.sha1(part.get_payload(decode=True) or b"").hexdigest())
    return sorted(digests)


def message_id(message):
    return str(message.get("Message-ID", "")).strip().strip("<>").lower()


def checks_of(source):
    """The fields compared for `source`, as (name, reader) pairs."""
    checks = [("subject", lambda m: text_of(m, "Subject"))]
    if addresses(source, "From"):
        checks.append(("from", lambda m: addresses(m, "From")))
    if addresses(source, "To", "Cc"):
        checks.append(("to and cc", lambda m: addresses(m, "To", "Cc")))
    if moment(source) is not None:
        checks.append(("date", moment))
    return checks


def cost(source, output):
    """Compared fields that differ, twice, plus one when the attachments do."""
    differing = sum(1 for _, value in checks_of(source) if value(source) != value(output))
    return 2 * differing + (attachments(source) != attachments(output))


def groups(costs):
    """The sources and outputs that can pair, as connected groups of
    (sorted source names, sorted output paths)."""
    parent = {}

    def root(key):
        while parent.setdefault(key, key) != key:
            key = parent[key]
        return key

    for name, path in costs:
        parent[root(("source", name))] = root(("output", path))
    members = {}
    for key in list(parent):
        members.setdefault(root(key), []).append(key)
    for keys in members.values():
        yield (sorted(k[1] for k in keys if k[0] == "source"), sorted(k[1] for k in keys if k[0] == "output"))


def best_pairing(names, paths, costs):
    """Source name -> output path for one group: the pairing of least total
    cost (a source left without an output costs most), tried whole for small
    groups and taken greedily, cheapest pair first, for large ones."""
    unpaired = 1000
    if len(names) <= 5 and len(paths) <= 7:
        best, best_total = {}, None
        slots = paths + [None] * len(names)
        for choice in itertools.permutations(slots, len(names)):
            if any(path is not None and (name, path) not in costs for name, path in zip(names, choice)):
                continue
            total = sum(unpaired if path is None else costs[(name, path)] for name, path in zip(names, choice))
            if best_total is None or total < best_total:
                best_total = total
                best = {name: path for name, path in zip(names, choice) if path is not None}
        return best
    matched, taken = {}, set()
    for (name, path), _ in sorted(((pair, c) for pair, c in costs.items() if pair[0] in names), key=lambda x: (x[1], x[0])):
        if name not in matched and path not in taken:
            matched[name] = path
            taken.add(path)
    return matched


def main(source_folder, output_folder):
    outputs = []
    for folder, _, names in os.walk(output_folder):
        for name in names:
            outputs.append(os.path.join(folder, name))
    outputs = [(path, read(path)) for path in sorted(outputs)]
    names = sorted(name for name in os.listdir(source_folder) if name.endswith(".eml"))
    sources = [(name, read(os.path.join(source_folder, name))) for name in names]

    costs = {}  # (source name, output path) -> cost, for the pairs allowed
    for name, source in sources:
        subject = text_of(source, "Subject")
        candidates = [(path, m) for path, m in outputs if text_of(m, "Subject") == subject]
        same_id = [(path, m) for path, m in candidates if message_id(source) and message_id(m) == message_id(source)]
        for path, output in same_id or candidates:
            costs[(name, path)] = cost(source, output)
    matched = {}
    for group_sources, group_outputs in groups(costs):
        matched.update(best_pairing(group_sources, group_outputs, costs))

    by_path = dict(outputs)
    differences = 0
    compared = 0
    for name, source in sources:
        if name not in matched:
            print("%s: missing" % name)
            differences += 1
            continue
        output = by_path[matched[name]]
        compared += 1
        for what, value in checks_of(source):
            ours, theirs = value(source), value(output)
            if ours != theirs:
                print("%s: %s: %r != %r" % (name, what, ours, theirs))
                differences += 1
        if attachments(source) != attachments(output):
            print("note: %s: attachments: %d != %d" % (name, len(attachments(source)), len(attachments(output))))
    print("compared %d of %d" % (compared, len(names)))
    return 0 if differences == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
