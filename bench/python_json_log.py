"""Python's json on the file-sync program's log, the peer of the runner's
log reader: every line is parsed with json.loads (a line that is no JSON is
counted and passed over), and each "Copied"/"Moved" line is tallied in a
dict of folders, the folder being the object's path up to its last "/".
Prints the seconds of the fastest of the passes asked for, then the lines,
the files copied and the folders of the last pass.

    python_json_log.py PASSES LOG
"""
import json
import sys
import time


def read(path):
    folders = {}
    lines = copied = 0
    with open(path, "rb") as log:
        for raw in log:
            lines += 1
            try:
                entry = json.loads(raw)
            except ValueError:
                continue
            message = entry.get("msg", "")
            if entry.get("level") == "info" and message.startswith(("Copied", "Moved")):
                path_of = entry.get("object", "")
                slash = path_of.rfind("/")
                folder = path_of[:slash] if slash > 0 else "root"
                folders[folder] = folders.get(folder, 0) + 1
                copied += 1
    return lines, copied, len(folders)


def main():
    passes, path = int(sys.argv[1]), sys.argv[2]
    best = None
    for _ in range(passes):
        start = time.perf_counter()
        counts = read(path)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print("%.6f %d %d %d" % ((best,) + counts))


if __name__ == "__main__":
    main()
