#!/usr/bin/python3
"""A scripted stand-in for rclone: records its arguments and plays a scenario
of JSON log lines, pauses and an exit, writing the lines to the log file that
its command line names after --log-file, as rclone does with --use-json-log.

Environment:
  QP_FAKE_RCLONE_SCENARIO  the scenario file to play; several separated by
                           ":" are played one per run (the last one again
                           for later runs; runs are counted in the record
                           folder)
  QP_FAKE_RCLONE_ARGS      where to record the arguments (a JSON list;
                           optional)
  QP_FAKE_RCLONE_RECORD    a folder where each run N (1, 2...) leaves
                           args-N.json (its arguments), config-N.conf (a copy
                           of the --config file) and files-N.txt (each file
                           of the --temp-dir folder as "<name> <octal mode>",
                           sorted); optional

Scenario lines (blank lines and lines beginning with "#" are skipped):
  log TEXT        append TEXT and a line end to the log (made at the first
                  write, so a scenario that pauses first makes it late)
  part TEXT       append TEXT without a line end (the rest of the line
                  follows with a later log)
  sleep SECONDS   pause (a fraction is allowed)
  signal NUMBER   end by that signal, as a crash or an outside kill would
  exit CODE       end with that exit code (0 when the scenario has none)
  mapper          run the --metadata-mapper command (one argument, split
                  as rclone splits it: blanks separate, double quotes group)
                  with a file's metadata on its standard input, as rclone
                  does for each file it copies
"""
import json
import os
import shlex
import signal
import subprocess
import sys
import time


def option(argv, name):
    return argv[argv.index(name) + 1] if name in argv else None


def record_run(argv, folder):
    """Leaves this run's arguments, configuration and work files in the
    record folder; returns the run's number."""
    number = 1
    while os.path.exists(os.path.join(folder, "args-%d.json" % number)):
        number += 1
    with open(os.path.join(folder, "args-%d.json" % number), "w") as out:
        json.dump(argv, out)
    config = option(argv, "--config")
    if config and os.path.exists(config):
        with open(config, "rb") as source, open(os.path.join(folder, "config-%d.conf" % number), "wb") as out:
            out.write(source.read())
    work = option(argv, "--temp-dir")
    lines = []
    if work and os.path.isdir(work):
        for name in sorted(os.listdir(work)):
            path = os.path.join(work, name)
            if os.path.isfile(path):
                lines.append("%s %o\n" % (name, os.stat(path).st_mode & 0o777))
    with open(os.path.join(folder, "files-%d.txt" % number), "w") as out:
        out.writelines(lines)
    return number


def run_mapper(argv):
    command = shlex.split(option(argv, "--metadata-mapper"))
    blob = {"SrcFs": "Source:", "SrcFsType": "drive", "DstFs": "Target:", "DstFsType": "onedrive",
            "Remote": "docs/plan.txt", "Size": 4, "MimeType": "text/plain", "ModTime": "2024-05-02T10:00:00Z",
            "IsDir": False, "ID": "1A", "Metadata": {"owner": "ann@a.example", "content-type": "text/plain"}}
    done = subprocess.run(command, input=json.dumps(blob).encode(), stdout=subprocess.PIPE, check=False)
    if done.returncode != 0:
        sys.exit("fake rclone: the metadata mapper failed")
    json.loads(done.stdout)


def main(argv):
    record = os.environ.get("QP_FAKE_RCLONE_ARGS")
    if record:
        with open(record, "w") as out:
            json.dump(argv, out)
    log_path = option(argv, "--log-file")
    run = 1
    if os.environ.get("QP_FAKE_RCLONE_RECORD"):
        run = record_run(argv, os.environ["QP_FAKE_RCLONE_RECORD"])
    scenarios = os.environ["QP_FAKE_RCLONE_SCENARIO"].split(":")
    scenario_path = scenarios[min(run, len(scenarios)) - 1]

    def append(text):
        if log_path is None:
            sys.exit("fake rclone: no --log-file to write to")
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(text)

    with open(scenario_path, encoding="utf-8") as scenario:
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
            elif verb == "mapper":
                run_mapper(argv)
            elif verb == "exit":
                sys.exit(int(rest))
            else:
                sys.exit("fake rclone: unknown scenario line: " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
