#!/usr/bin/python3
"""Uploads into OneDrive through a Microsoft Graph upload session, against
a Python client: files of 20 MB and 200 MB (random bytes) are uploaded to
the Graph fake (tests/servers/fake_identity.py with graph_drive_upload.py,
over TLS with a CA made for the run, every segment's range checked and its
bytes kept) by the EWS connector's UploadToDrive (bench/drive_upload_run,
from a build with -DQP_BENCH=ON) and by bench/python_drive_upload.py (the
standard library, the same 320 KiB segments). Both sides run in every
repetition, in alternating order, so a busy machine slows both alike; the
fake's own time is in both sides' figures.

    bench/drive_upload.py [--sizes 20 200] [--repeat 3] [--bin build/release/bench]

Reported per size and side: the median wall seconds of the upload, MB/s,
the requests the fake received per MB, and the client's peak resident
memory (GNU time's); each upload's stored bytes are compared with the file.
It is a measurement, not a test: it stays out of CI."""
import argparse
import hashlib
import json
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SERVERS = os.path.join(REPO, "tests", "servers")

UPN = "ann@contoso.example"
APP, SECRET = "bench-app", "bench-secret"


class GraphFake:
    def __init__(self, scratch, ca):
        self.scratch = scratch
        self.log = os.path.join(scratch, "requests.jsonl")
        self.uploads = os.path.join(scratch, "uploads")
        seed = os.path.join(scratch, "seed")
        os.makedirs(seed)
        config = os.path.join(scratch, "config.json")
        with open(config, "w") as out:
            json.dump({"client_id": "c", "apps": [{"tenant": "contoso.example", "client_id": APP,
                                                    "client_secret": SECRET}],
                       "users": [{"id": "1", "userPrincipalName": UPN, "mail": UPN}],
                       "upload_folder": self.uploads}, out)
        port_file = os.path.join(scratch, "port")
        self.output = open(os.path.join(scratch, "server.out"), "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SERVERS, "fake_identity.py"), "--cert", os.path.join(ca, "server.pem"),
             "--key", os.path.join(ca, "server.key"), "--config", config, "--log", self.log, "--port-file",
             port_file, "--seed", seed], stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(600):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.process.poll() is not None:
                sys.exit("drive_upload: the Graph fake did not start: see %s" % self.output.name)
            time.sleep(0.1)
        self.host = "127.0.0.1:%d" % int(open(port_file).read().split()[0])
        context = ssl.create_default_context(cafile=os.path.join(ca, "ca.pem"))
        form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": APP, "client_secret": SECRET,
                                       "scope": "https://graph.microsoft.com/.default"}).encode()
        with urllib.request.urlopen("https://%s/contoso.example/oauth2/v2.0/token" % self.host, form,
                                    context=context) as answer:
            self.token = json.load(answer)["access_token"]

    def puts(self):
        with open(self.log, "rb") as handle:
            return sum(1 for line in handle if line.startswith(b'{"method": "PUT"'))

    def last_upload(self):
        with open(os.path.join(self.uploads, "uploads.jsonl")) as lines:
            return json.loads(lines.read().splitlines()[-1])

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.output.close()


def run_measured(argv):
    """Runs a client under GNU time: (its own "seconds=" figure, peak KiB,
    exit code). The peak is GNU time's view of its child, so this script's
    own memory is not in it."""
    with tempfile.NamedTemporaryFile("r") as peak_file:
        done = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak_file.name] + argv, capture_output=True,
                              text=True)
        lines = peak_file.read().strip().splitlines()
    seconds = next((float(word[len("seconds="):]) for word in done.stdout.split() if word.startswith("seconds=")),
                   float("nan"))
    return seconds, int(lines[-1]) if lines and lines[-1].isdigit() else 0, done.returncode


def digest(path):
    hashed = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            hashed.update(block)
    return hashed.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[20, 200])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bench"))
    args = parser.parse_args()
    program = os.path.join(args.bin, "drive_upload_run")
    if not os.path.exists(program):
        sys.exit("drive_upload: %s is missing (cmake --preset release -DQP_BENCH=ON)" % program)
    scratch = tempfile.mkdtemp(prefix="drive_upload.")
    try:
        ca = os.path.join(scratch, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "make_test_ca.py"), ca], check=True)
        fake = GraphFake(os.path.join(scratch, "graph"), ca)
        sides = {"UploadToDrive": [program], "python": ["/usr/bin/python3", os.path.join(HERE,
                                                                                          "python_drive_upload.py")]}
        print("%-14s %5s %9s %8s %8s %10s" % ("side", "MB", "seconds", "MB/s", "req/MB", "peak MiB"))
        for size in args.sizes:
            path = os.path.join(scratch, "file%d.bin" % size)
            with open(path, "wb") as out:
                for _ in range(size):
                    out.write(os.urandom(1_000_000))
            wanted = digest(path)
            figures = {name: {"seconds": [], "peak": [], "requests": []} for name in sides}
            for repetition in range(args.repeat):
                order = list(sides) if repetition % 2 == 0 else list(reversed(list(sides)))
                for name in order:
                    before = fake.puts()
                    seconds, peak, code = run_measured(sides[name] + [fake.host, fake.token, UPN, path,
                                                                      os.path.join(ca, "ca.pem")])
                    stored = fake.last_upload()
                    if code != 0 or digest(stored["file"]) != wanted:
                        sys.exit("drive_upload: %s did not store the %d MB file whole" % (name, size))
                    os.remove(stored["file"])
                    # The upload's own wall time, as the client measured it
                    # (its start-up not counted).
                    figures[name]["seconds"].append(seconds)
                    figures[name]["peak"].append(peak / 1024)
                    figures[name]["requests"].append(fake.puts() - before + 1)
            for name in sides:
                seconds = statistics.median(figures[name]["seconds"])
                print("%-14s %5d %9.2f %8.1f %8.2f %10.1f" % (
                    name, size, seconds, size / seconds, statistics.median(figures[name]["requests"]) / size,
                    max(figures[name]["peak"])))
            os.remove(path)
        fake.stop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
