#!/usr/bin/python3
"""A scripted stand-in for rclone: records its arguments and plays a scenario
of JSON log lines, pauses and an exit, writing the lines to the log file that
its command line names after --log-file, as rclone does with --use-json-log.

Environment:
  QP_FAKE_RCLONE_SCENARIO  the scenario file to play
  QP_FAKE_RCLONE_ARGS      where to record the arguments (a JSON list;
                           optional)

Scenario lines (blank lines and lines beginning with "#" are skipped):
  log TEXT        append TEXT and a line end to the log (made at the first
                  write, so a scenario that pauses first makes it late)
  part TEXT       append TEXT without a line end (the rest of the line
                  follows with a later log)
  sleep SECONDS   pause (a fraction is allowed)
  signal NUMBER   end by that signal, as a crash or an outside kill would
  exit CODE       end with that exit code (0 when the scenario has none)
"""
import json
import os
import signal
import sys
import time


def main(argv):
    record = os.environ.get("QP_FAKE_RCLONE_ARGS")
    if record:
        with open(record, "w") as out:
            json.dump(argv, out)
    log_path = argv[argv.index("--log-file") + 1] if "--log-file" in argv else None

    def append(text):
        if log_path is None:
            sys.exit("fake rclone: no --log-file to write to")
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(text)

    with open(os.environ["QP_FAKE_RCLONE_SCENARIO"], encoding="utf-8") as scenario:
        for line in scenario:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            verb, _, rest = line.partition(" ")
            if verb == "log":
                append(rest + "\n")
            elif verb == "part":
                append(rest)
            elif verb == "sleep":
                time.sleep(float(rest))
            elif verb == "signal":
                os.kill(os.getpid(), int(rest))
                time.sleep(5)
            elif verb == "exit":
                sys.exit(int(rest))
            else:
                sys.exit("fake rclone: unknown scenario line: " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
