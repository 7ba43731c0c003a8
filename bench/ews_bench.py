"""What the EWS and Graph benchmarks share: the CA made for a run, a qpcmd
job's folder, job file and measured run, a fake EWS server started empty or
from a seed, the Transport File archive that a writer benchmark replays,
the peer client's measured run, the alternating repetitions, and the table
of figures with the ratio of qpcmd's time per item to the peer's.

Every figure of a side is a dict: "seconds" (wall), "kib" (peak resident
memory), "cpu" (seconds), "items" and "requests" (the server received).
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from pst_job import run_measured  # noqa: E402
from whole_job import PASSWORD  # noqa: E402

SERVERS = os.path.join(REPO, "tests", "servers")
USER = "ann@contoso.example"
USER_PASSWORD = "Bench-Ews-1"

# The [Migrating] line and the job sections of each data type.
DATA_TYPES = {
    "mail": ("1 0 0 0", "EmailFrom", "EmailTo"),
    "contacts": ("0 1 0 0", "ABFrom", "ABTo"),
    "calendar": ("0 0 1 0", "CalFrom", "CalTo"),
    "tasks": ("0 0 0 1", "TaskFrom", "TaskTo"),
}


class FakeEws:
    """The fake EWS server for one mailbox, its requests counted from its log."""

    def __init__(self, scratch, seed, ca, extra=()):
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
             "--config", config, "--log", self.log, "--port-file", port_file] + list(extra),
            stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(600):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.process.poll() is not None:
                sys.exit("the fake EWS server did not start: see %s" % self.output.name)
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


def make_ca(scratch):
    """A test CA and a server certificate for 127.0.0.1, in scratch/ca."""
    ca = os.path.join(scratch, "ca")
    subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "make_test_ca.py"), ca], check=True,
                   stdout=subprocess.DEVNULL)
    return ca


def ews_logon(server):
    return "EWSS\n127.0.0.1:%d\n%s\n%s\n\n0\n" % (server.port, USER, USER_PASSWORD)


# The fake server's arguments for its Amazon WorkMail mode.
WORKMAIL = ("--workmail", "--service-token", "unused")


def workmail_logon(server):
    """The job side of the WorkMail connector (EWSAMZ) on the fake server."""
    return "EWSAMZ\nhttps://workmail.us-east-1.localhost:%d/EWS/Exchange.asmx\n%s\n%s\n\n0\n" % (
        server.port, USER, USER_PASSWORD)


def trf_logon(path):
    return "TF\n%s\nbench\n%s\n\n0\n" % (path, PASSWORD)


def prepared_folder(scratch, name, ca):
    """An empty job folder with its data folder (the CA in its settings)
    and its work folder."""
    folder = os.path.join(scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "data"))
    os.makedirs(os.path.join(folder, "work"))
    with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
        out.write("QP_CA_FILE = %s\n" % os.path.join(ca, "ca.pem"))
    return folder


def job_file(folder, switches, source, target, data_type="mail"):
    migrating, source_section, target_section = DATA_TYPES[data_type]
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT%s\n[Migrating]\n%s\n" % (switches, migrating))
        out.write("[%s]\n%s[%s]\n%s" % (source_section, source, target_section, target))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    return job


def job_environment(folder, zone="UTC0"):
    """The job's environment; `zone` is its clock (TZ)."""
    return dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ=zone)


def measured_job(bin_folder, folder, job, name, zone="UTC0"):
    """Runs the job measured; its log, peak KiB, start time and CPU seconds."""
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=job_environment(folder, zone))
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("%s: the qpcmd job left no log in %s" % (name, folder))
    return logs[0], peak, started_at, cpu


def empty_server(scratch, ca, folder="", file_name="", text="", extra=()):
    """A fake EWS server on a fresh mailbox, with one file of its own in
    `folder` when given, and a fresh request log; `extra` arguments go to
    the server (its WorkMail mode)."""
    seed = os.path.join(scratch, "empty")
    shutil.rmtree(seed, ignore_errors=True)
    os.makedirs(os.path.join(seed, folder))
    if file_name:
        with open(os.path.join(seed, folder, file_name), "w") as out:
            out.write(text)
    if os.path.exists(os.path.join(scratch, "requests.jsonl")):
        os.remove(os.path.join(scratch, "requests.jsonl"))
    return FakeEws(scratch, seed, ca, extra)


def archive(bin_folder, scratch, seed, ca, data_type, name, zone="UTC0"):
    """The seeded mailbox's `data_type` as a Transport File, read once from
    a fake server by a job on the clock `zone`."""
    source = FakeEws(scratch, seed, ca)
    try:
        folder = prepared_folder(scratch, "archive", ca)
        trf = os.path.join(scratch, "%s.trf" % data_type)
        if os.path.exists(trf):  # the archive of the last size
            os.remove(trf)
        job = job_file(folder, "", ews_logon(source), trf_logon(trf), data_type)
        done = subprocess.run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                               os.path.join(folder, "work") + "/"], env=job_environment(folder, zone),
                              capture_output=True, text=True)
        if not os.path.exists(trf):
            sys.exit("%s: the archive job failed:\n%s%s" % (name, done.stdout, done.stderr))
        return trf
    finally:
        source.stop()


def stored_elements(server, element):
    """`element`s in the CreateItem requests that passed the schema, from
    the server's log."""
    import json
    count = 0
    with open(server.log, encoding="utf-8", errors="replace") as handle:
        for line in handle:
            entry = json.loads(line)
            if entry.get("operation") == "CreateItem" and not entry.get("schema_error"):
                count += entry.get("body", "").count(element)
    return count


def peer_side(server, argv, out, name, peer="exchangelib"):
    """Runs the peer client `argv`, which writes "items N" to `out`."""
    before = server.requests()
    seconds, peak, code, _, cpu = run_measured(argv)
    text = open(out).read() if os.path.exists(out) else ""
    if code != 0 or not text.startswith("items "):
        server.output.flush()
        sys.exit("%s: %s failed:\n%s\nthe server said:\n%s" % (
            name, peer, text[-1500:], open(server.output.name, errors="replace").read()[-1500:]))
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": int(text.split()[1]),
            "requests": server.requests() - before}


def alternate(sides, repeat):
    """Each (name, run) of `sides` `repeat` times, in alternating order, so
    a busy machine slows both alike: name -> the figures of its runs."""
    rounds = {name: [] for name, _ in sides}
    for repetition in range(repeat):
        for name, side in (sides if repetition % 2 == 0 else list(reversed(sides))):
            rounds[name].append(side())
    return rounds


def print_header(first):
    print("%-8s %-12s %8s %9s %8s %10s %10s %8s %8s" % (first, "side", "seconds", "items/s", "ms/item", "req/item",
                                                          "peak MiB", "cpu s", "items"))


def print_rounds(count, rounds, unit="item"):
    """The medians of each side's figures, then the ratio of the first
    side's time per item to the second's."""
    per_item = {}
    for name, figures in rounds.items():
        seconds = statistics.median(f["seconds"] for f in figures)
        items = figures[0]["items"]
        per_item[name] = seconds / max(items, 1)
        print("%-8d %-12s %8.2f %9.1f %8.2f %10.3f %10.1f %8.2f %8d" % (
            count, name, seconds, items / seconds, 1000 * per_item[name],
            statistics.median(f["requests"] for f in figures) / max(items, 1),
            statistics.median(f["kib"] for f in figures) / 1024, statistics.median(f["cpu"] for f in figures), items))
    first, second = list(rounds)[:2]
    print("%-8d ratio %s/%s time per %s: %.2f" % (count, first, second, unit, per_item[first] / per_item[second]))
