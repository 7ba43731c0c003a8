#!/usr/bin/python3
"""Exporting a OneDrive, against the floor of one request per file: a
generated drive (files of random bytes in one folder) is served by the
Graph fake (tests/servers/fake_identity.py, over TLS with a CA made for
the run, every answer checked against Graph's metadata) and exported whole
by the EWS and Microsoft 365 connector in OneDrive mode (Tag "ONEDRIVE",
app-only /AUTHEWSO; the logon's server check answered by the fake EWS
server) into message files, each file the attachment of one message, by
bench/onedrive_export_run through the engine's job flow (no runner row
gives a mail source that tag); and, against the same server, by a Python
http.client loop that lists the drive and GETs every file's content over
one kept-alive connection (python_onedrive_fetch.py). Both sides run in
every repetition, in alternating order, so a busy machine slows both
alike.

    bench/onedrive_export.py [--files 1000] [--kib 100] [--repeat 3] [--build FOLDER]

Reported per side: the median wall seconds, files per second, MB per
second of file bytes, the requests the Graph fake received per file, the
client's peak resident memory and its CPU seconds, and the ratio of the
export's time per file to the loop's. The fake's own time is in both
sides' figures. It is a measurement, not a test: it stays out of CI, and
needs the shared fixtures (Graph's metadata) and a build with QP_TESTS=ON.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import SERVERS, alternate, make_ca, peer_side  # noqa: E402
from graph_mail_job import APP_ID, APP_SECRET, TENANT, USER, FakeGraph  # noqa: E402
from pst_job import count_files, run_measured  # noqa: E402

CREDENTIALS = "%s|%s|%s" % (TENANT, APP_ID, APP_SECRET)


class FakeEwsForGraph:
    """The fake EWS server that takes the Graph fake's bearer tokens (the
    OneDrive logon's server check)."""

    def __init__(self, scratch, ca, graph_port):
        seed = os.path.join(scratch, "ews-seed")
        os.makedirs(seed, exist_ok=True)
        port_file = os.path.join(scratch, "ews-port")
        if os.path.exists(port_file):
            os.remove(port_file)
        config = os.path.join(scratch, "ews-config.json")
        with open(config, "w") as out:
            json.dump({"auth": ["Bearer"], "identity": "127.0.0.1:%d" % graph_port}, out)
        self.output = open(os.path.join(scratch, "ews.out"), "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SERVERS, "fake_ews.py"), "--cert", os.path.join(ca, "server.pem"),
             "--key", os.path.join(ca, "server.key"), "--seed", seed, "--user", USER, "--password", "unused",
             "--config", config, "--log", os.path.join(scratch, "ews.jsonl"), "--port-file", port_file],
            stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(600):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.process.poll() is not None:
                sys.exit("onedrive_export: the fake EWS server did not start: see %s" % self.output.name)
            time.sleep(0.1)
        self.port = int(open(port_file).read().strip())

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.output.close()


def seed_drive(seed, files, kib, rng):
    folder = os.path.join(seed, "drive", "Files")
    os.makedirs(folder)
    for i in range(files):
        with open(os.path.join(folder, "file%05d.bin" % i), "wb") as out:
            out.write(rng.randbytes(kib * 1024))


def fresh_folder(scratch, name):
    folder = os.path.join(scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def export_side(build, scratch, graph, ews, ca):
    folder = fresh_folder(scratch, "export")
    for name in ("data", "work", "system", "out"):
        os.makedirs(os.path.join(folder, name))
    host = "127.0.0.1:%d" % graph.port
    with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
        out.write("QP_CA_FILE = %s\nMicrosoftIdentityHost=%s\nMicrosoftGraphHost=%s\n" % (
            os.path.join(ca, "ca.pem"), host, host))
    before = graph.requests()
    argv = [os.path.join(build, "bench", "onedrive_export_run"), USER, "127.0.0.1:%d" % ews.port, CREDENTIALS,
            os.path.join(folder, "out") + "/", os.path.join(folder, "work") + "/",
            os.path.join(folder, "system") + "/"]
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    seconds, peak, code, _, cpu = run_measured(argv, env=env)
    if code != 0:
        sys.exit("onedrive_export: the export failed (exit %d); see %s" % (code, os.path.join(folder, "system")))
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": count_files(os.path.join(folder, "out")),
            "requests": graph.requests() - before}


def python_side(scratch, graph, ca):
    folder = fresh_folder(scratch, "python")
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_onedrive_fetch.py"), "--host", "127.0.0.1",
            "--port", str(graph.port), "--ca", os.path.join(ca, "ca.pem"), "--tenant", TENANT, "--client", APP_ID,
            "--secret", APP_SECRET, "--user", USER, "--folder", folder, "--out", out]
    return peer_side(graph, argv, out, "onedrive_export", "the http.client loop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--kib", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--seed", type=int, default=2145)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    scratch = tempfile.mkdtemp(prefix="qp-onedrive-bench-")
    try:
        ca = make_ca(scratch)
        seed = os.path.join(scratch, "seed")
        seed_drive(seed, args.files, args.kib, random.Random(args.seed))
        graph = FakeGraph(scratch, seed, ca, {"users": [
            {"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann", "userPrincipalName": USER,
             "mail": USER, "mySite": "https://contoso-my.sharepoint.com/personal/ann"}],
            "site": "contoso.sharepoint.com"})
        ews = FakeEwsForGraph(scratch, ca, graph.port)
        try:
            rounds = alternate([("export", lambda: export_side(build, scratch, graph, ews, ca)),
                                ("http.client", lambda: python_side(scratch, graph, ca))], args.repeat)
        finally:
            ews.stop()
            graph.stop()
        megabytes = args.files * args.kib * 1024 / 1e6
        print("%-12s %8s %8s %8s %9s %9s %8s %6s" % ("side", "seconds", "files/s", "MB/s", "req/file", "peak MiB",
                                                     "cpu s", "files"))
        per_file = {}
        for name, figures in rounds.items():
            seconds = statistics.median(f["seconds"] for f in figures)
            items = figures[0]["items"]
            per_file[name] = seconds / max(items, 1)
            print("%-12s %8.2f %8.1f %8.1f %9.3f %9.1f %8.2f %6d" % (
                name, seconds, items / seconds, megabytes / seconds,
                statistics.median(f["requests"] for f in figures) / max(items, 1),
                statistics.median(f["kib"] for f in figures) / 1024, statistics.median(f["cpu"] for f in figures),
                items))
        print("ratio export/http.client time per file: %.2f" % (per_file["export"] / per_file["http.client"]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
