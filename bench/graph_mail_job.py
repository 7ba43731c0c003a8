#!/usr/bin/python3
"""Reading a mailbox over Microsoft Graph, against the floor of one request
per message: a generated mailbox (bench/make_mail_corpus.py) is served by
the Graph fake (tests/servers/fake_identity.py, over TLS with a CA made
for the run, every answer checked against Graph's metadata) and read whole
by a qpcmd job from Graph (/USEGRAPH, app-only /AUTHEWSO) to a Transport
File, and, against the same server, by a Python http.client loop that
lists every mail folder's messages and fetches each message's "$value"
over one kept-alive connection (python_graph_fetch.py): the least a
reader that takes one request per message can do. Both sides run in
every repetition, in alternating order, so a busy machine slows both
alike.

    bench/graph_mail_job.py [--messages 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per mailbox size and side: the median wall seconds (qpcmd to its
last log line), items per second, milliseconds per item, the requests the
server received per item, the client's peak resident memory and its CPU
seconds, and the ratio of qpcmd's time per item to the loop's. The fake's
own time is in both sides' figures. It is a measurement, not a test: it
stays out of CI, and needs the shared fixtures (Graph's metadata).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import (SERVERS, alternate, job_file, make_ca, measured_job, peer_side, prepared_folder,  # noqa: E402
                       print_header, print_rounds, trf_logon)
from whole_job import log_count, log_seconds  # noqa: E402

USER = "ann@contoso.example"
TENANT = "contoso.example"
APP_ID = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718"
APP_SECRET = "bench-graph-secret"


class FakeGraph:
    """The Graph fake for one mailbox, its requests counted from its log."""

    def __init__(self, scratch, seed, ca, config_extra=None):
        self.log = os.path.join(scratch, "requests.jsonl")
        if os.path.exists(self.log):
            os.remove(self.log)
        port_file = os.path.join(scratch, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        config = os.path.join(scratch, "config.json")
        with open(config, "w") as out:
            json.dump({"client_id": "c", "apps": [{"tenant": TENANT, "client_id": APP_ID,
                                                   "client_secret": APP_SECRET}],
                       "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann",
                                  "userPrincipalName": USER, "mail": USER}], **(config_extra or {})}, out)
        self.output = open(os.path.join(scratch, "server.out"), "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SERVERS, "fake_identity.py"), "--cert", os.path.join(ca, "server.pem"),
             "--key", os.path.join(ca, "server.key"), "--config", config, "--log", self.log, "--port-file", port_file,
             "--seed", seed],
            stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(6000):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.process.poll() is not None:
                sys.exit("graph_mail_job: the Graph fake did not start: see %s" % self.output.name)
            time.sleep(0.1)
        self.port = int(open(port_file).read().split()[0])

    def requests(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log, "rb") as handle:
            return sum(1 for _ in handle)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.output.close()


def qpcmd_side(bin_folder, scratch, server, ca):
    folder = prepared_folder(scratch, "qpcmd", ca)
    host = "127.0.0.1:%d" % server.port
    with open(os.path.join(folder, "data", "settings.conf"), "a") as out:
        out.write("MicrosoftIdentityHost=%s\nMicrosoftGraphHost=%s\n" % (host, host))
    job = job_file(folder, " /USEGRAPH /AUTHEWSO %s|%s|%s" % (TENANT, APP_ID, APP_SECRET),
                   "EWSS\nworldwide\n%s\nunused\n\n0\n" % USER, trf_logon(os.path.join(folder, "mailbox.trf")))
    before = server.requests()
    log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "graph_mail_job")
    items = log_count(log, "Messages:")
    return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


def python_side(scratch, server, ca):
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_graph_fetch.py"), "--host", "127.0.0.1",
            "--port", str(server.port), "--ca", os.path.join(ca, "ca.pem"), "--tenant", TENANT, "--client", APP_ID,
            "--secret", APP_SECRET, "--user", USER, "--out", out]
    return peer_side(server, argv, out, "graph_mail_job", "the http.client loop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--seed", type=int, default=2102)
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-graph-bench-")
    try:
        ca = make_ca(scratch)
        print_header("messages")
        for count in args.messages:
            seed = os.path.join(scratch, "mailbox-%d" % count)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                            "--seed", str(args.seed), os.path.join(seed, "mail")], check=True,
                           stdout=subprocess.DEVNULL)
            server = FakeGraph(scratch, seed, ca)
            try:
                rounds = alternate([("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, ca)),
                                    ("http.client", lambda: python_side(scratch, server, ca))], args.repeat)
            finally:
                server.stop()
            print_rounds(count, rounds)
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
