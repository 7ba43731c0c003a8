#!/usr/bin/python3
"""Writing a mailbox over EWS, against exchangelib: a generated mailbox
(bench/make_mail_corpus.py, a tree of .eml files) is written into the fake
EWS server (tests/servers/fake_ews.py, over TLS with a CA made for the run,
every request checked against Exchange's schema) by a qpcmd job from EML
to EWSS with CreateItem bundles of /D251, and, into a fresh fake server, by
Debian's python3-exchangelib creating every message from its MIME content
in its CreateItem batches (bench/python_ews_create.py). Both sides run in
every repetition, in alternating order, each into an empty mailbox.

    bench/ews_mail_writer.py [--messages 1000 10000] [--bundle 10] [--repeat 3] [--bin FOLDER]

Reported per mailbox size and side: the median wall seconds (qpcmd to its
last log line), items per second, milliseconds per item, the requests the
server received per item, the client's peak resident memory (GNU time's)
and its CPU seconds, and the ratio of qpcmd's time per item to
exchangelib's. The server's own time is in both sides' figures. It is a
measurement, not a test: it stays out of CI, and needs the shared fixtures
(the server's schema).
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_mail_job import SERVERS, USER, USER_PASSWORD, FakeEws  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import log_seconds  # noqa: E402


def stored_items(server):
    """CreateItem requests' Message elements the server answered, counted
    from its log (every Message of a request that passed the schema)."""
    import json
    count = 0
    with open(server.log, encoding="utf-8", errors="replace") as handle:
        for line in handle:
            entry = json.loads(line)
            if entry.get("operation") == "CreateItem" and not entry.get("schema_error"):
                count += entry.get("body", "").count("<t:Message>")
    return count


def empty_server(scratch, ca):
    seed = os.path.join(scratch, "empty")
    shutil.rmtree(seed, ignore_errors=True)
    os.makedirs(seed)
    if os.path.exists(os.path.join(scratch, "requests.jsonl")):
        os.remove(os.path.join(scratch, "requests.jsonl"))
    return FakeEws(scratch, seed, ca)


def qpcmd_side(bin_folder, scratch, corpus, bundle, ca):
    server = empty_server(scratch, ca)
    try:
        folder = os.path.join(scratch, "qpcmd")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "data"))
        os.makedirs(os.path.join(folder, "work"))
        with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
            out.write("QP_CA_FILE = %s\n" % os.path.join(ca, "ca.pem"))
        job = os.path.join(folder, "job1.qpd")
        with open(job, "w") as out:
            out.write("[SwitchData]\n/LTEXT /D251 %d\n[Migrating]\n1 0 0 0\n" % bundle)
            out.write("[EmailFrom]\nEML\n%s/\nbench\n\n\n0\n" % corpus)
            out.write("[EmailTo]\nEWSS\n127.0.0.1:%d\n%s\n%s\n\n0\n" % (server.port, USER, USER_PASSWORD))
            out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
        env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
        _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1",
                                                    "/D", os.path.join(folder, "work") + "/"], env=env)
        logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
        if not logs:
            sys.exit("ews_mail_writer: the qpcmd job left no log in %s" % folder)
        return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu, "items": stored_items(server),
                "requests": server.requests()}
    finally:
        server.stop()


def python_side(scratch, corpus, ca):
    server = empty_server(scratch, ca)
    try:
        out = os.path.join(scratch, "python.out")
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_ews_create.py"), "--url",
                "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"), "--user",
                USER, "--password", USER_PASSWORD, "--tree", corpus, "--out", out]
        seconds, peak, code, _, cpu = run_measured(argv)
        text = open(out).read()
        if code != 0 or not text.startswith("items "):
            server.output.flush()
            sys.exit("ews_mail_writer: exchangelib failed:\n%s\nthe server said:\n%s" % (
                text[-1500:], open(server.output.name, errors="replace").read()[-1500:]))
        return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": int(text.split()[1]),
                "requests": server.requests()}
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--bundle", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--seed", type=int, default=2102)
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-ews-writer-bench-")
    try:
        ca = os.path.join(scratch, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "make_test_ca.py"), ca], check=True,
                       stdout=subprocess.DEVNULL)
        print("%-8s %-12s %8s %9s %8s %10s %10s %8s %8s" % ("messages", "side", "seconds", "items/s", "ms/item",
                                                              "req/item", "peak MiB", "cpu s", "items"))
        for count in args.messages:
            corpus = os.path.join(scratch, "mailbox-%d" % count)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                            "--seed", str(args.seed), corpus], check=True, stdout=subprocess.DEVNULL)
            rounds = {"qpcmd": [], "exchangelib": []}
            for repetition in range(args.repeat):
                sides = [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, corpus, args.bundle, ca)),
                         ("exchangelib", lambda: python_side(scratch, corpus, ca))]
                for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                    rounds[name].append(side())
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
            shutil.rmtree(corpus, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
