#!/usr/bin/python3
"""Reading contacts and writing tasks over EWS, against exchangelib.

Contacts: a contacts folder of N generated contacts (one .vcf file) is
served by the fake EWS server (tests/servers/fake_ews.py, TLS with a CA
made for the run, every request checked against Exchange's schema) and
read whole by a qpcmd address-book job from EWSS to a Transport File, and,
against the same server, by Debian's python3-exchangelib reading every
contact with all its properties (bench/python_ews_contacts_tasks.py).

Tasks: a tasks folder of N generated tasks is copied by a qpcmd task job
from one fake mailbox into a fresh second one (EWSS to EWSS: each task
read, then created with its own CreateItem), and by exchangelib reading
the same tasks and creating them in its batches in another fresh fake.

Both sides run in every repetition, in alternating order, so a busy
machine slows both alike.

    bench/ews_contact_task_job.py [--items 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per kind, size and side: the median wall seconds (qpcmd to its
last log line), items per second, milliseconds per item, the requests the
servers received per item, the client's peak resident memory and CPU
seconds, and the ratio of qpcmd's time per item to exchangelib's. The
servers' own time is in both sides' figures. It is a measurement, not a
test: it stays out of CI, and needs the shared fixtures (the schema).
"""
import argparse
import glob
import json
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
from ews_bench import SERVERS, USER, USER_PASSWORD  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import PASSWORD, log_seconds  # noqa: E402

TARGET_USER = "ben@fabrikam.example"
TASKS_CONFIG = {"folders": [{"path": "Tasks", "class": "IPF.Task", "distinguished": "tasks"}]}


class Server:
    """One fake EWS server in its own folder, its requests counted from its log."""

    def __init__(self, folder, seed, ca, user, config):
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "requests.jsonl")
        port_file = os.path.join(folder, "port")
        if os.path.exists(port_file):  # an earlier server of this folder wrote it
            os.remove(port_file)
        if os.path.exists(self.log):
            os.remove(self.log)
        with open(os.path.join(folder, "config.json"), "w") as out:
            json.dump(config, out)
        self.output = open(os.path.join(folder, "server.out"), "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SERVERS, "fake_ews.py"), "--cert", os.path.join(ca, "server.pem"),
             "--key", os.path.join(ca, "server.key"), "--seed", seed, "--user", user, "--password", USER_PASSWORD,
             "--config", os.path.join(folder, "config.json"), "--log", self.log, "--port-file", port_file],
            stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(3000):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.process.poll() is not None:
                sys.exit("ews_contact_task_job: the fake EWS server did not start: see %s" % self.output.name)
            time.sleep(0.1)
        self.port = int(open(port_file).read().strip())
        self.url = "https://127.0.0.1:%d/EWS/Exchange.asmx" % self.port

    def requests(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log, "rb") as handle:
            return sum(1 for _ in handle)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.output.close()


def make_contacts(folder, count):
    os.makedirs(os.path.join(folder, "Contacts"))
    with open(os.path.join(folder, "Contacts", "bulk.vcf"), "w") as out:
        for n in range(count):
            out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %d\r\nN:Surname%d;Person;;;\r\n"
                      "EMAIL:p%d@contoso.example\r\nADR;TYPE=WORK:;;%d Main St;Springfield;IL;62701;USA\r\n"
                      "TEL;TYPE=WORK:+1 555 %04d\r\nTEL;TYPE=CELL:+1 555 9%03d\r\nORG:Contoso;Sales\r\n"
                      "BDAY:1980-04-07\r\nNOTE:Contact number %d.\r\nEND:VCARD\r\n"
                      % (n, n, n, n, n % 10000, n % 1000, n))


def make_tasks(folder, count):
    os.makedirs(os.path.join(folder, "Tasks"))
    statuses = ("NEEDS-ACTION", "IN-PROCESS", "COMPLETED", "CANCELLED")
    with open(os.path.join(folder, "Tasks", "bulk.ics"), "w") as out:
        out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp bench//EN\r\n")
        for n in range(count):
            day = 1 + n % 28
            out.write("BEGIN:VTODO\r\nUID:task-%d\r\nSUMMARY:Task %d\r\nDTSTART:202403%02dT090000Z\r\n"
                      "DUE:202404%02dT170000Z\r\nSTATUS:%s\r\nPERCENT-COMPLETE:%d\r\nDESCRIPTION:Task body %d.\r\n"
                      "END:VTODO\r\n" % (n, n, day, day, statuses[n % 4], (0, 1 + n % 98, 100, 1 + n % 98)[n % 4], n))
        out.write("END:VCALENDAR\r\n")


def qpcmd_side(bin_folder, scratch, ca, kind, source, target=None):
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "data"))
    os.makedirs(os.path.join(folder, "work"))
    with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
        out.write("QP_CA_FILE = %s\n" % os.path.join(ca, "ca.pem"))
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        if kind == "contacts":
            out.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 1 0 0\n")
            out.write("[ABFrom]\nEWSS\n127.0.0.1:%d\n%s\n%s\n\n0\n" % (source.port, USER, USER_PASSWORD))
            out.write("[ABTo]\nTF\n%s\nbench\n%s\n\n0\n" % (os.path.join(folder, "contacts.trf"), PASSWORD))
        else:
            out.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 0 0 1\n")
            out.write("[TaskFrom]\nEWSS\n127.0.0.1:%d\n%s\n%s\n\n0\n" % (source.port, USER, USER_PASSWORD))
            out.write("[TaskTo]\nEWSS\n127.0.0.1:%d\n%s\n%s\n\n0\n" % (target.port, TARGET_USER, USER_PASSWORD))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    servers = [server for server in (source, target) if server]
    before = sum(server.requests() for server in servers)
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("ews_contact_task_job: the qpcmd job left no log in %s" % folder)
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "requests": sum(server.requests() for server in servers) - before}


def python_side(scratch, ca, kind, source, target=None):
    servers = [server for server in (source, target) if server]
    before = sum(server.requests() for server in servers)
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_contacts_tasks.py"),
            "read-contacts" if kind == "contacts" else "copy-tasks", "--url", source.url, "--ca",
            os.path.join(ca, "ca.pem"), "--user", USER, "--password", USER_PASSWORD, "--out", out]
    if target:
        argv += ["--target-url", target.url, "--target-user", TARGET_USER, "--target-password", USER_PASSWORD]
    seconds, peak, code, _, cpu = run_measured(argv)
    text = open(out).read()
    if code != 0 or not text.startswith("items "):
        sys.exit("ews_contact_task_job: exchangelib failed:\n%s" % text[-1500:])
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "requests": sum(server.requests() for server in servers) - before}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--kinds", nargs="+", default=["contacts", "tasks"])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-ews-ct-bench-")
    try:
        ca = os.path.join(scratch, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "make_test_ca.py"), ca], check=True,
                       stdout=subprocess.DEVNULL)
        print("%-8s %-7s %-12s %8s %9s %8s %10s %10s %8s" % ("kind", "items", "side", "seconds", "items/s",
                                                              "ms/item", "req/item", "peak MiB", "cpu s"))
        for kind in args.kinds:
            for count in args.items:
                seed = os.path.join(scratch, "seed-%s-%d" % (kind, count))
                empty = os.path.join(scratch, "empty")
                os.makedirs(empty, exist_ok=True)
                (make_contacts if kind == "contacts" else make_tasks)(seed, count)
                rounds = {"qpcmd": [], "exchangelib": []}
                source = Server(os.path.join(scratch, "source"), seed, ca, USER, {})
                started = []
                try:
                    for repetition in range(args.repeat):
                        def fresh_target(name):
                            if kind != "tasks":
                                return None
                            server = Server(os.path.join(scratch, "target-%s-%d" % (name, repetition)), empty, ca,
                                            TARGET_USER, TASKS_CONFIG)
                            started.append(server)
                            return server

                        sides = [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, ca, kind, source,
                                                              fresh_target("qpcmd"))),
                                 ("exchangelib", lambda: python_side(scratch, ca, kind, source,
                                                                     fresh_target("python")))]
                        for name, side in (sides if repetition % 2 == 0 else list(reversed(sides))):
                            rounds[name].append(side())
                        while started:
                            started.pop().stop()
                finally:
                    source.stop()
                    for server in started:
                        server.stop()
                per_item = {}
                for name, figures in rounds.items():
                    seconds = statistics.median(f["seconds"] for f in figures)
                    per_item[name] = seconds / count
                    print("%-8s %-7d %-12s %8.2f %9.1f %8.2f %10.3f %10.1f %8.2f" % (
                        kind, count, name, seconds, count / seconds, 1000 * per_item[name],
                        statistics.median(f["requests"] for f in figures) / count,
                        statistics.median(f["kib"] for f in figures) / 1024,
                        statistics.median(f["cpu"] for f in figures)))
                print("%-8s %-7d ratio qpcmd/exchangelib time per item: %.2f" % (
                    kind, count, per_item["qpcmd"] / per_item["exchangelib"]))
                shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
