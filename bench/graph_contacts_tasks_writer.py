#!/usr/bin/python3
"""Writing contacts and To Do tasks over Microsoft Graph, against the floor
of the same requests sent one at a time: a generated contacts folder and
To Do list (graph_contacts_tasks_job.py's, every tenth task with a small
attachment) are read once from a Graph fake into a Transport File, which a
qpcmd job from TF writes into an empty Graph fake
(tests/servers/fake_identity.py with graph_pim_creation.py, over TLS with
a CA made for the run, every body checked against the npm Graph types)
with /USEGRAPH2 and app-only /AUTHEWSO2: one POST per contact or task, and
a task's attachments after it, one request at a time. Beside it, a Python
http.client loop sends the requests the first qpcmd run sent, in their
order, into another empty Graph fake over one kept-alive connection
(python_graph_replay.py): what the same requests cost without the writer.
Both sides run in every repetition, in alternating order.

    bench/graph_contacts_tasks_writer.py [--items 1000 10000] [--kinds contacts tasks] [--repeat 3] [--bin FOLDER]

Reported per kind, size and side: the median wall seconds (qpcmd to its
last log line), items per second, milliseconds per item, the requests the
server received per item, the client's peak resident memory and its CPU
seconds, the ratio of qpcmd's time per item to the loop's, and how
qpcmd's time and CPU per item change from the smallest size to the largest
(flat is 1.0). "items" is the contacts or tasks the fake stored (bodies
that passed the type check). It is a measurement, not a test: it stays
out of CI, and needs the shared fixtures (Graph's metadata), the Graph
types (scripts/setup test), python3-vobject and python3-icalendar.
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import (alternate, job_file, make_ca, measured_job, peer_side, prepared_folder,  # noqa: E402
                       print_header, print_rounds, trf_logon)
from graph_contacts_tasks_job import make_contacts, make_tasks  # noqa: E402
from graph_mail_job import APP_ID, APP_SECRET, TENANT, USER, FakeGraph  # noqa: E402
from whole_job import log_seconds  # noqa: E402

GRAPH_SIDE = "EWSS\nworldwide\n%s\nunused\n\n0\n" % USER
MAKERS = {"contacts": (make_contacts, os.path.join("contacts", "Contacts")),
          "tasks": (make_tasks, os.path.join("todo", "Tasks"))}


def graph_settings(folder, server):
    host = "127.0.0.1:%d" % server.port
    with open(os.path.join(folder, "data", "settings.conf"), "a") as out:
        out.write("MicrosoftIdentityHost=%s\nMicrosoftGraphHost=%s\n" % (host, host))


def logged(server):
    with open(server.log, encoding="utf-8", errors="replace") as handle:
        return [json.loads(line) for line in handle]


def is_create(entry):
    path = entry["path"]
    return entry["method"] == "POST" and (path.endswith("/contacts") or path.endswith("/tasks"))


def stored_items(server):
    return sum(1 for entry in logged(server) if is_create(entry) and not entry.get("schema_error"))


def empty_graph(scratch, ca):
    seed = os.path.join(scratch, "empty-graph")
    shutil.rmtree(seed, ignore_errors=True)
    for folder in MAKERS.values():
        os.makedirs(os.path.join(seed, folder[1]))
    return FakeGraph(scratch, seed, ca)


def archive(bin_folder, scratch, seed, ca, kind):
    """The seeded Graph mailbox's `kind` as a Transport File."""
    server = FakeGraph(scratch, seed, ca)
    try:
        folder = prepared_folder(scratch, "archive", ca)
        graph_settings(folder, server)
        trf = os.path.join(scratch, "%s.trf" % kind)
        if os.path.exists(trf):
            os.remove(trf)
        job = job_file(folder, " /USEGRAPH /AUTHEWSO %s|%s|%s" % (TENANT, APP_ID, APP_SECRET), GRAPH_SIDE,
                       trf_logon(trf), kind)
        measured_job(bin_folder, folder, job, "graph_contacts_tasks_writer")
        return trf
    finally:
        server.stop()


def qpcmd_side(bin_folder, scratch, trf, ca, kind, record=None):
    """One qpcmd run into an empty Graph fake; with `record`, the requests
    it sent after its token go there, one JSON line each."""
    server = empty_graph(scratch, ca)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        graph_settings(folder, server)
        job = job_file(folder, " /USEGRAPH2 /AUTHEWSO2 %s|%s|%s" % (TENANT, APP_ID, APP_SECRET), trf_logon(trf),
                       GRAPH_SIDE, kind)
        log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "graph_contacts_tasks_writer")
        if record:
            with open(record, "w", encoding="utf-8") as out:
                for entry in logged(server):
                    if "/oauth2/" in entry["path"]:
                        continue
                    path = entry["path"] + ("?" + entry["query"] if entry.get("query") else "")
                    out.write(json.dumps({"method": entry["method"], "path": path, "body": entry.get("body", "")})
                              + "\n")
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu, "items": stored_items(server),
                "requests": server.requests()}
    finally:
        server.stop()


def python_side(scratch, ca, recorded):
    server = empty_graph(scratch, ca)
    try:
        out = os.path.join(scratch, "python.out")
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_graph_replay.py"), "--host", "127.0.0.1",
                "--port", str(server.port), "--ca", os.path.join(ca, "ca.pem"), "--tenant", TENANT, "--client",
                APP_ID, "--secret", APP_SECRET, "--requests", recorded, "--out", out]
        figures = peer_side(server, argv, out, "graph_contacts_tasks_writer", "the http.client loop")
        figures["items"] = stored_items(server)
        return figures
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--kinds", nargs="+", choices=("contacts", "tasks"), default=["contacts", "tasks"])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-graph-pim-writer-bench-")
    try:
        ca = make_ca(scratch)
        for kind in args.kinds:
            print("%s:" % kind)
            print_header("items")
            per_item, cpu_per_item = [], []
            for count in args.items:
                seed = os.path.join(scratch, "%s-%d" % (kind, count))
                make, folder = MAKERS[kind]
                make(os.path.join(seed, folder), count)
                trf = archive(bin_folder, scratch, seed, ca, kind)
                recorded = os.path.join(scratch, "requests-%s-%d.jsonl" % (kind, count))
                first = qpcmd_side(bin_folder, scratch, trf, ca, kind, recorded)
                if first["items"] != count:
                    sys.exit("graph_contacts_tasks_writer: qpcmd stored %d %s of %d: see %s" % (
                        first["items"], kind, count, scratch))
                rounds = {"qpcmd": [first], "http.client": [python_side(scratch, ca, recorded)]}
                more = alternate([("qpcmd", lambda: qpcmd_side(bin_folder, scratch, trf, ca, kind)),
                                  ("http.client", lambda: python_side(scratch, ca, recorded))], args.repeat - 1)
                for name, figures in more.items():
                    rounds[name] += figures
                print_rounds(count, rounds)
                per_item.append(statistics.median(f["seconds"] for f in rounds["qpcmd"]) / count)
                cpu_per_item.append(statistics.median(f["cpu"] for f in rounds["qpcmd"]) / count)
                shutil.rmtree(seed, ignore_errors=True)
            if len(per_item) > 1:
                print("qpcmd per %s item, largest over smallest: time %.2f, CPU %.2f" % (
                    kind, per_item[-1] / per_item[0], cpu_per_item[-1] / cpu_per_item[0]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
