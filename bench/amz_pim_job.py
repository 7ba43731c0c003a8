#!/usr/bin/python3
"""Reading WorkMail calendars and address books, measured: a calendar of N
entries (a fifth of them weekly series with a deleted and a changed
occurrence) and an address book of N contacts, written by
connectors/amz/tests/workmail_pim_seed.py, served by the EWS fake in its
WorkMail mode (tests/servers/fake_ews.py --workmail, TLS with a CA made
for the run, every request checked against Exchange's schema) and read
whole by a qpcmd job from EWSAMZ to a Transport File.

    bench/amz_pim_job.py [--items 1000 10000] [--kinds calendar contacts]
                         [--repeat 3] [--bin FOLDER]

Reported per kind and size: the median wall seconds (qpcmd to its last log
line), items per second, requests the server received per item (one
GetItem per item and a FindItem per 500), qpcmd's peak resident memory
and CPU seconds; and per kind the ratio of the larger size's items per
second to the smaller's, which should stay near 1 (nothing grows with the
folder but the item list on disk). The server's own time is in the
figures. It is a measurement, not a test: it stays out of CI, and needs
the shared fixtures (the schema).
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
from whole_job import PASSWORD, log_seconds  # noqa: E402

SERVERS = os.path.join(REPO, "tests", "servers")
SEED = os.path.join(REPO, "connectors", "amz", "tests", "workmail_pim_seed.py")
USER = "ann@example.org"
USER_PASSWORD = "Bench-WorkMail-1"
KINDS = {"calendar": ("calendar-bulk", "0 0 1 0", "CalFrom", "CalTo"),
         "contacts": ("contacts-bulk", "0 1 0 0", "ABFrom", "ABTo")}


class Server:
    """The EWS fake in its WorkMail mode, its requests counted from its log."""

    def __init__(self, folder, seed, ca):
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "requests.jsonl")
        port_file = os.path.join(folder, "port")
        for stale in (port_file, self.log):
            if os.path.exists(stale):
                os.remove(stale)
        self.output = open(os.path.join(folder, "server.out"), "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SERVERS, "fake_ews.py"), "--cert", os.path.join(ca, "server.pem"),
             "--key", os.path.join(ca, "server.key"), "--seed", seed, "--user", USER, "--password", USER_PASSWORD,
             "--log", self.log, "--port-file", port_file, "--workmail", "--service-token", "unused"],
            stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(6000):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.process.poll() is not None:
                sys.exit("amz_pim_job: the fake EWS server did not start: see %s" % self.output.name)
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


def qpcmd_run(bin_folder, scratch, ca, kind, server):
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "data"))
    os.makedirs(os.path.join(folder, "work"))
    with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
        out.write("QP_CA_FILE = %s\n" % os.path.join(ca, "ca.pem"))
    _, migrating, source, target = KINDS[kind]
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n%s\n" % migrating)
        out.write("[%s]\nEWSAMZ\nhttps://workmail.us-east-1.localhost:%d/EWS/Exchange.asmx\n%s\n%s\n\n0\n"
                  % (source, server.port, USER, USER_PASSWORD))
        out.write("[%s]\nTF\n%s\nbench\n%s\n\n0\n" % (target, os.path.join(folder, "out.trf"), PASSWORD))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    before = server.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("amz_pim_job: the qpcmd job left no log in %s" % folder)
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "requests": server.requests() - before}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--kinds", nargs="+", default=["calendar", "contacts"])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-amz-pim-bench-")
    try:
        ca = os.path.join(scratch, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "make_test_ca.py"), ca], check=True,
                       stdout=subprocess.DEVNULL)
        print("%-9s %-7s %8s %9s %9s %9s %8s" % ("kind", "items", "seconds", "items/s", "req/item", "peak MiB",
                                                "cpu s"))
        for kind in args.kinds:
            rates = []
            for count in args.items:
                seed = os.path.join(scratch, "seed-%s-%d" % (kind, count))
                subprocess.run(["/usr/bin/python3", SEED, seed, USER, KINDS[kind][0], str(count)], check=True)
                server = Server(os.path.join(scratch, "server-%s-%d" % (kind, count)), seed, ca)
                try:
                    rounds = [qpcmd_run(bin_folder, scratch, ca, kind, server) for _ in range(args.repeat)]
                finally:
                    server.stop()
                seconds = statistics.median(r["seconds"] for r in rounds)
                rates.append(count / seconds if seconds > 0 else 0.0)
                print("%-9s %-7d %8.2f %9.1f %9.3f %9.1f %8.2f" % (
                    kind, count, seconds, rates[-1], statistics.median(r["requests"] for r in rounds) / count,
                    max(r["kib"] for r in rounds) / 1024.0, statistics.median(r["cpu"] for r in rounds)))
            if len(rates) > 1 and rates[0] > 0:
                print("%-9s flatness: items/s at %d over items/s at %d = %.2f" % (
                    kind, args.items[-1], args.items[0], rates[-1] / rates[0]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
