#!/usr/bin/python3
"""Reading a mailbox over EWS, against exchangelib: a generated mailbox
(bench/make_mail_corpus.py) is served by the fake EWS server
(tests/servers/fake_ews.py, over TLS with a CA made for the run, every
request checked against Exchange's schema) and read whole by a qpcmd job
from EWSS to a Transport File with GetItem batches of /D252, and, against
the same server, by Debian's python3-exchangelib fetching every item's MIME
content (bench/python_ews_fetch.py). Both sides run in every repetition, in
alternating order, so a busy machine slows both alike.

    bench/ews_mail_job.py [--messages 1000 10000] [--batch 50] [--repeat 3] [--bin FOLDER]

Reported per mailbox size and side: the median wall seconds (qpcmd to its
last log line: the runner's pause after the job is not counted), items per
second, milliseconds per item, the requests the server received per item,
the client's peak resident memory (GNU time's, as bench/pst_job.py takes
it) and its CPU seconds, and the ratio of
qpcmd's time per item to exchangelib's. The server's own time is in both
sides' figures. It is a measurement, not a test: it stays out of CI, and
needs the shared fixtures (the server's schema).
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from pst_job import run_measured  # noqa: E402
from whole_job import PASSWORD, log_count, log_seconds  # noqa: E402

SERVERS = os.path.join(REPO, "tests", "servers")
USER = "ann@contoso.example"
USER_PASSWORD = "Bench-Ews-1"


class FakeEws:
    """The fake EWS server for one mailbox, its requests counted from its log."""

    def __init__(self, scratch, seed, ca):
        self.log = os.path.join(scratch, "requests.jsonl")
        port_file = os.path.join(scratch, "port")
        if os.path.exists(port_file):  # the last mailbox's server wrote it
            os.remove(port_file)
        config = os.path.join(scratch, "config.json")
        with open(config, "w") as out:
            out.write("{}")
        self.output = open(os.path.join(scratch, "server.out"), "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SERVERS, "fake_ews.py"), "--cert", os.path.join(ca, "server.pem"),
             "--key", os.path.join(ca, "server.key"), "--seed", seed, "--user", USER, "--password", USER_PASSWORD,
             "--config", config, "--log", self.log, "--port-file", port_file],
            stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(600):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.process.poll() is not None:
                sys.exit("ews_mail_job: the fake EWS server did not start: see %s" % self.output.name)
            time.sleep(0.1)
        self.port = int(open(port_file).read().strip())

    def requests(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log, "rb") as handle:
            return sum(1 for _ in handle)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.output.close()


def qpcmd_side(bin_folder, scratch, server, batch, ca):
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "data"))
    os.makedirs(os.path.join(folder, "work"))
    with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
        out.write("QP_CA_FILE = %s\n" % os.path.join(ca, "ca.pem"))
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT /D252 %d\n[Migrating]\n1 0 0 0\n" % batch)
        out.write("[EmailFrom]\nEWSS\n127.0.0.1:%d\n%s\n%s\n\n0\n" % (server.port, USER, USER_PASSWORD))
        out.write("[EmailTo]\nTF\n%s\nbench\n%s\n\n0\n" % (os.path.join(folder, "mailbox.trf"), PASSWORD))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    before = server.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                       os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("ews_mail_job: the qpcmd job left no log in %s" % folder)
    items = log_count(logs[0], "Messages:")
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


def python_side(scratch, server, ca):
    before = server.requests()
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_fetch.py"), "--url",
            "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user", USER,
            "--password", USER_PASSWORD, "--out", out]
    seconds, peak, code, _, cpu = run_measured(argv)
    text = open(out).read()
    if code != 0 or not text.startswith("items "):
        server.output.flush()
        sys.exit("ews_mail_job: exchangelib failed:\n%s\nthe server said:\n%s" % (
            text[-1500:], open(server.output.name, errors="replace").read()[-1500:]))
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": int(text.split()[1]),
            "requests": server.requests() - before}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--batch", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--seed", type=int, default=2102)
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-ews-bench-")
    try:
        ca = os.path.join(scratch, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "make_test_ca.py"), ca], check=True,
                       stdout=subprocess.DEVNULL)
        print("%-8s %-12s %8s %9s %8s %10s %10s %8s %8s" % ("messages", "side", "seconds", "items/s", "ms/item",
                                                              "req/item", "peak MiB", "cpu s", "items"))
        for count in args.messages:
            seed = os.path.join(scratch, "mailbox-%d" % count)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                            "--seed", str(args.seed), seed], check=True, stdout=subprocess.DEVNULL)
            server = FakeEws(scratch, seed, ca)
            rounds = {"qpcmd": [], "exchangelib": []}
            try:
                for repetition in range(args.repeat):
                    sides = [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, args.batch, ca)),
                             ("exchangelib", lambda: python_side(scratch, server, ca))]
                    for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                        rounds[name].append(side())
            finally:
                server.stop()
            per_item = {}
            for name, figures in rounds.items():
                seconds = statistics.median(f["seconds"] for f in figures)
                items = figures[0]["items"]
                per_item[name] = seconds / max(items, 1)
                print("%-8d %-12s %8.2f %9.1f %8.2f %10.3f %10.1f %8.2f %8d" % (
                    count, name, seconds, items / seconds, 1000 * per_item[name],
                    statistics.median(f["requests"] for f in figures) / max(items, 1),
                    statistics.median(f["kib"] for f in figures) / 1024,
                    statistics.median(f["cpu"] for f in figures), items))
            print("%-8d ratio qpcmd/exchangelib time per item: %.2f" % (count,
                                                                        per_item["qpcmd"] / per_item["exchangelib"]))
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
