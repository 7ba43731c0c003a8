#!/usr/bin/python3
"""A stand-in for the metadata mapper fieldmapper, as the file-sync program
runs it for each file: it reads the file's metadata (JSON) on its standard
input, writes it back unchanged on its standard output, and leaves its
messages in a ".fdm" file in the folder of its -logfilepath (the path with
each blank written as "=20"), one "<time> <level>: <text>" line each:
what it was told, then the file's owner. The run's log file itself is made
too, as the real mapper makes it.
"""
import json
import os
import sys


def main(argv):
    values = {}
    flags = []
    i = 0
    while i < len(argv):
        word = argv[i]
        if word in ("-TranslationCsv", "-logfilepath", "-userdir") and i + 1 < len(argv):
            values[word] = argv[i + 1]
            i += 2
            continue
        flags.append(word)
        i += 1
    metadata = json.load(sys.stdin)
    log_path = values.get("-logfilepath", "").replace("=20", " ")
    folder = os.path.dirname(log_path)
    with open(log_path, "a", encoding="utf-8") as log:
        log.write("mapped %s\n" % metadata.get("Remote", ""))
    lines = [
        "translation table %s" % values.get("-TranslationCsv", ""),
        "user folder %s" % values.get("-userdir", ""),
        "switches %s" % " ".join(flags),
        "owner of %s: %s" % (metadata.get("Remote", ""), metadata.get("Metadata", {}).get("owner", "")),
    ]
    with open(os.path.join(folder, "%d.fdm" % os.getpid()), "w", encoding="utf-8") as out:
        for line in lines:
            out.write("2024/05/02 10:00:00 INFO: %s\n" % line)
    json.dump(metadata, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
