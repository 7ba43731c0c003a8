#!/usr/bin/python3
"""Writing mail over Microsoft Graph, against the floor of one request per
message: a generated mailbox (bench/make_mail_corpus.py) is archived into
a Transport File, which a qpcmd job writes into the Graph fake
(tests/servers/fake_identity.py over TLS with a CA made for the run, every
body checked against the npm Graph types, every message stored so that a
reader can read it back) with /USEGRAPH2 and app-only /AUTHEWSO2; beside
it, a Python http.client loop POSTs the same message bodies (as the fake
logged them from the first qpcmd run) over one kept-alive connection
(python_graph_post.py): the least a writer that takes one request per
message can do. Both sides run in every repetition, in alternating order,
so a busy machine slows both alike.

    bench/graph_mail_writer.py [--messages 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per mailbox size and side: the median wall seconds (qpcmd to its
last log line), items per second, milliseconds per item, the requests the
server received per item, the client's peak resident memory and its CPU
seconds, and the ratio of qpcmd's time per item to the loop's. The fake's
own time is in both sides' figures. qpcmd sends one request at a time
(the attachments of a message are not sent several at once). It is a
measurement, not a test: it stays out of CI, and needs the shared
fixtures (Graph's metadata) and the Graph types (scripts/setup test).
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

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from graph_mail_job import APP_ID, APP_SECRET, TENANT, USER, FakeGraph  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import PASSWORD, log_count, log_seconds  # noqa: E402


def archive(bin_folder, scratch, corpus):
    """The corpus as a Transport File (not measured)."""
    folder = os.path.join(scratch, "archive")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "work"))
    trf = os.path.join(scratch, "mailbox.trf")
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n%s/\nbench\n\n\n0\n" % corpus)
        out.write("[EmailTo]\nTF\n%s\nbench\n%s\n\n0\n" % (trf, PASSWORD))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    subprocess.run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                    os.path.join(folder, "work") + "/"], env=dict(os.environ, HOME=folder, TZ="UTC0"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(trf):
        sys.exit("graph_mail_writer: the Transport File was not made")
    return trf


def qpcmd_side(bin_folder, scratch, server, ca, trf):
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "data"))
    os.makedirs(os.path.join(folder, "work"))
    host = "127.0.0.1:%d" % server.port
    with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
        out.write("QP_CA_FILE=%s\nMicrosoftIdentityHost=%s\nMicrosoftGraphHost=%s\n" % (
            os.path.join(ca, "ca.pem"), host, host))
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT /USEGRAPH2 /AUTHEWSO2 %s|%s|%s\n[Migrating]\n1 0 0 0\n" % (
            TENANT, APP_ID, APP_SECRET))
        out.write("[EmailFrom]\nTF\n%s\nbench\n%s\n\n0\n" % (trf, PASSWORD))
        out.write("[EmailTo]\nEWSS\nworldwide\n%s\nunused\n\n0\n" % USER)
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    before = server.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("graph_mail_writer: the qpcmd job left no log in %s" % folder)
    items = log_count(logs[0], "Messages:")
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


def message_bodies(server, out):
    """The message bodies the fake logged so far, one a line, into `out`."""
    count = 0
    with open(server.log, encoding="utf-8") as log, open(out, "w", encoding="utf-8") as bodies:
        for line in log:
            entry = json.loads(line)
            if entry["method"] == "POST" and entry["path"].endswith("/messages") and "/mailFolders/" in entry["path"]:
                bodies.write(entry["body"].replace("\n", "\\n") + "\n")
                count += 1
    return count


def python_side(scratch, server, ca, bodies):
    before = server.requests()
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_graph_post.py"), "--host", "127.0.0.1",
            "--port", str(server.port), "--ca", os.path.join(ca, "ca.pem"), "--tenant", TENANT, "--client", APP_ID,
            "--secret", APP_SECRET, "--user", USER, "--bodies", bodies, "--out", out]
    seconds, peak, code, _, cpu = run_measured(argv)
    text = open(out).read()
    if code != 0 or not text.startswith("items "):
        sys.exit("graph_mail_writer: the http.client loop failed:\n%s" % text[-1500:])
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": int(text.split()[1]),
            "requests": server.requests() - before}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--seed", type=int, default=2102)
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-graph-writer-bench-")
    try:
        ca = os.path.join(scratch, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(REPO, "tests", "servers", "make_test_ca.py"), ca],
                       check=True, stdout=subprocess.DEVNULL)
        print("%-8s %-12s %8s %9s %8s %10s %10s %8s %8s" % ("messages", "side", "seconds", "items/s", "ms/item",
                                                              "req/item", "peak MiB", "cpu s", "items"))
        for count in args.messages:
            corpus = os.path.join(scratch, "corpus-%d" % count)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                            "--seed", str(args.seed), corpus], check=True, stdout=subprocess.DEVNULL)
            trf = archive(bin_folder, scratch, corpus)
            seed = os.path.join(scratch, "empty-%d" % count)
            os.makedirs(seed, exist_ok=True)
            server = FakeGraph(scratch, seed, ca)
            rounds = {"qpcmd": [], "http.client": []}
            bodies = os.path.join(scratch, "bodies.jsonl")
            try:
                rounds["qpcmd"].append(qpcmd_side(bin_folder, scratch, server, ca, trf))
                if message_bodies(server, bodies) == 0:
                    sys.exit("graph_mail_writer: the qpcmd job created no message: see %s" % scratch)
                for repetition in range(args.repeat):
                    sides = [("http.client", lambda: python_side(scratch, server, ca, bodies)),
                             ("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, ca, trf))]
                    if repetition == 0:
                        sides = sides[:1]  # qpcmd ran first already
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
            print("%-8d ratio qpcmd/http.client time per item: %.2f" % (count,
                                                                        per_item["qpcmd"] / per_item["http.client"]))
            shutil.rmtree(corpus, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
