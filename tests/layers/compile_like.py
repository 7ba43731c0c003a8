#!/usr/bin/env python3
# Compiles a probe file as the build compiles one of the tree's sources:
# the same compiler, include paths and flags, taken from the build's
# compile_commands.json, with -fsyntax-only in place of the object file.
# Exits with the compiler's code; its messages go to standard error.
#
#   compile_like.py <compile_commands.json> <source of the tree> <probe file>
import json
import os
import shlex
import subprocess
import sys


def main():
    commands_path, source, probe = sys.argv[1:4]
    with open(commands_path, encoding="utf-8") as commands_file:
        commands = json.load(commands_file)
    source = os.path.realpath(source)
    entry = next((e for e in commands if os.path.realpath(os.path.join(e["directory"], e["file"])) == source), None)
    if entry is None:
        print("compile_like: no compile command for %s" % source, file=sys.stderr)
        return 2
    argv = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for arg in argv:
        if skip:
            skip = False
        elif arg in ("-o", "-c"):
            skip = True  # the object file, and the source compiled
        elif os.path.realpath(os.path.join(entry["directory"], arg)) == source:
            continue
        else:
            out.append(arg)
    out += ["-fsyntax-only", probe]
    return subprocess.run(out, cwd=entry["directory"]).returncode


if __name__ == "__main__":
    sys.exit(main())
