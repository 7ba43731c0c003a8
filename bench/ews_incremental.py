#!/usr/bin/python3
"""The second incremental run of an EWS mailbox: what a job costs when only a
few items are new. The fake EWS server (tests/servers/fake_ews.py, with a
throw-away CA) serves an Inbox of --messages items; a qpcmd job (source
"EWSS", target qppop's EML files) reads it once, the server gains 100 new
items, and the second run is measured:

- "sync": /D257 (incremental): SyncFolderItems from the saved state, GetItem
  for the new items only;
- "dedup": /DEDUP without /D257, the way to rerun without incremental
  reading: every item is listed and fetched again and the duplicates are
  skipped;
- "before" (with --bin-before, another build's bin folder such as the
  unchanged main's): its run under the same switches as "sync".

    bench/ews_incremental.py [--bin build/release/bin] [--bin-before FOLDER]
                             [--messages 1000 10000] [--new 100] [--repeat 3]

Each repetition starts the second run from a copy of the state after the
first (work folder, state file, an empty output folder). Reported per
mailbox size and side: the median wall seconds of the second run (qpcmd to
its last log line), the requests it sent (all, and GetItem), and per new
item the seconds and the requests. The sync side's figures per new item
stay flat from 1,000 to 10,000 items: the unchanged items cost no request.
It is a measurement, not a test: it stays out of CI."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from whole_job import log_seconds, run  # noqa: E402

USER = "bench@contoso.example"
PASSWORD = "Bench-Pw-1"


def message(number, prefix):
    return ("From: Ann <ann@contoso.example>\r\nTo: Bob <bob@example.org>\r\nSubject: %s %d\r\n"
            "Message-ID: <%s-%d@contoso.example>\r\nDate: Fri, 01 Mar 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n%s\r\n"
            % (prefix, number, prefix, number, ("Line %d of the message text. " % number) * 40))


class FakeEws:
    def __init__(self, folder, seed, ca):
        self.log = os.path.join(folder, "requests.log")
        port_file = os.path.join(folder, "port")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(ROOT, "tests/servers/fake_ews.py"), "--cert",
             os.path.join(ca, "server.pem"), "--key", os.path.join(ca, "server.key"), "--seed", seed, "--user", USER,
             "--password", PASSWORD, "--log", self.log, "--port-file", port_file],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "server.err"), "w"))
        deadline = time.time() + 120
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            if time.time() > deadline or self.process.poll() is not None:
                sys.exit("the fake EWS server did not start: see %s" % os.path.join(folder, "server.err"))
            time.sleep(0.1)
        self.port = int(open(port_file).read())

    def requests(self):
        with open(self.log, encoding="utf-8") as source:
            return [json.loads(line)["operation"] for line in source if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def write_job(path, switches, port, output):
    with open(path, "w") as out:
        out.write("[SwitchData]\n%s\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\n127.0.0.1:%d\n%s\n%s\n\n0\n"
                  "[EmailTo]\nEML\n%s\nbench\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                  "[TranslationTable]\n" % (switches, port, USER, PASSWORD, output))


def job_run(bin_folder, side_folder, switches, port, env):
    """One qpcmd run in the side's folder: (seconds, exit code)."""
    output = os.path.join(side_folder, "output")
    os.makedirs(output, exist_ok=True)
    job = os.path.join(side_folder, "job7.qpd")
    write_job(job, switches, port, output + "/")
    work = os.path.join(side_folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    seconds, _, code, started, _ = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "7", "/D", work,
                                        "/USER", "bench"], env=env)
    log = os.path.join(work, "job7", "qplog-7.txt")
    if not os.path.exists(log):
        log = next((os.path.join(d, f) for d, _, files in os.walk(side_folder) for f in files
                    if f == "qplog-7.txt"), None)
    if log:
        seconds = log_seconds(log, started)
    return seconds, code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build/release/bin"))
    parser.add_argument("--bin-before")
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--new", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    top = tempfile.mkdtemp(prefix="qp-ews-incremental-")
    try:
        ca = os.path.join(top, "ca")
        os.makedirs(ca)
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tests/servers/make_test_ca.py"), ca], check=True)
        data = os.path.join(top, "data")
        os.makedirs(data)
        with open(os.path.join(data, "settings.conf"), "w") as out:
            out.write("QP_CA_FILE=%s\n" % os.path.join(ca, "ca.pem"))
        env = dict(os.environ, QP_DATA_DIR=data, HOME=os.path.join(top, "home"), TZ="UTC0")
        print("%-8s %-7s %9s %9s %8s %12s %14s" % ("items", "side", "seconds", "requests", "GetItem",
                                                  "s/new item", "requests/new"))
        for count in args.messages:
            folder = os.path.join(top, str(count))
            inbox = os.path.join(folder, "seed", "Inbox")
            os.makedirs(inbox)
            for number in range(count):
                with open(os.path.join(inbox, "%06d.eml" % number), "w", newline="") as out:
                    out.write(message(number, "Old"))
            server = FakeEws(folder, os.path.join(folder, "seed"), ca)
            try:
                sides = [("sync", args.bin, "/D257 %s")]
                sides.append(("dedup", args.bin, "/DEDUP"))
                if args.bin_before:
                    sides.append(("before", args.bin_before, "/D257 %s"))
                first = {}
                for name, bin_folder, switches in sides:
                    side = os.path.join(folder, name, "first")
                    os.makedirs(side)
                    text = "/LTEXT " + (switches % os.path.join(side, "state.sync") if "%s" in switches else switches)
                    first[name] = text
                    job_run(bin_folder, side, text, server.port, env)
                new = [os.path.join(folder, "new-%d.eml" % n) for n in range(args.new)]
                for n, path in enumerate(new):
                    with open(path, "w", newline="") as out:
                        out.write(message(n, "New"))
                subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "connectors/ews/tests/mailbox_changes.py"),
                                str(server.port), os.path.join(ca, "ca.pem"), USER, PASSWORD, "upload", "inbox",
                                str(args.new)] + new, check=True, stdout=subprocess.DEVNULL)
                for name, bin_folder, _ in sides:
                    times, sent, fetched = [], 0, 0
                    for repetition in range(args.repeat):
                        side = os.path.join(folder, name, "run%d" % repetition)
                        shutil.copytree(os.path.join(folder, name, "first"), side,
                                        ignore=shutil.ignore_patterns("output"))
                        text = first[name].replace(os.path.join(folder, name, "first"), side)
                        before = len(server.requests())
                        seconds, code = job_run(bin_folder, side, text, server.port, env)
                        operations = server.requests()[before:]
                        times.append(seconds)
                        sent, fetched = len(operations), operations.count("GetItem")
                        if code not in (0, 2):
                            print("  %s run %d ended with exit code %d" % (name, repetition, code))
                        shutil.rmtree(side)
                    median = statistics.median(times)
                    print("%-8d %-7s %9.2f %9d %8d %12.4f %14.2f" % (count, name, median, sent, fetched,
                                                                     median / args.new, sent / args.new))
            finally:
                server.stop()
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
