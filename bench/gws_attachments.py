#!/usr/bin/python3
"""The GroupWise attachment reader, measured against the fake GroupWise
server (tests/servers/groupwise_ws.py, every request checked against the
schema): one item with an attachment of 1 MB (1,000,000 bytes) and one
with 50 MB (50,000,000 bytes), each read into its part file by
bench/gws_attachments_run (logon, the item, then the attachment in
chunks of 200,000 bytes). Printed per size: MB/s of the attachment alone,
which should stay flat from one size to the other; the getAttachmentRequests
per 1,000,000 bytes (five, plus the one that finds the end); and the
process's peak resident size before and after the attachment, which should
grow by about a chunk's answer, not by the attachment. Beside it, Python's
base64 decodes the same chunk answers' Base64 text and writes the bytes to
a file (MB/s).

    bench/gws_attachments.py BUILD [REPEAT]

BUILD is a build made with -DQP_BENCH=ON (its bench/gws_attachments_run)."""
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVERS = os.path.join(REPO, "tests", "servers")
SEED_SCRIPT = os.path.join(REPO, "connectors", "groupwise-ws", "tests", "attachment_seed.py")
PYTHON = "/usr/bin/python3"
SIZES = (1_000_000, 50_000_000)
CHUNK = 200_000
sys.path.insert(0, os.path.dirname(SEED_SCRIPT))
import attachment_seed  # noqa: E402


def start_fake(folder, size):
    subprocess.run([PYTHON, os.path.join(SERVERS, "make_test_ca.py"), folder], check=True, capture_output=True)
    seed = os.path.join(folder, "seed")
    subprocess.run([PYTHON, SEED_SCRIPT, "--big", seed, str(size)], check=True)
    with open(os.path.join(seed, "users.json"), "w") as out:
        json.dump({"users": [{"name": "ann", "password": "secret"}]}, out)
    port_file = os.path.join(folder, "port")
    process = subprocess.Popen([PYTHON, os.path.join(SERVERS, "groupwise_ws.py"), "--cert",
                                os.path.join(folder, "server.pem"), "--key", os.path.join(folder, "server.key"),
                                "--seed", seed, "--log", os.path.join(folder, "requests.jsonl"), "--port-file",
                                port_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(1200):
        if os.path.exists(port_file):
            with open(port_file) as source:
                text = source.read()
            if text:
                return process, int(text)
        time.sleep(0.05)
    raise RuntimeError("the fake GroupWise server did not start")


def requests_of(folder):
    with open(os.path.join(folder, "requests.jsonl"), encoding="utf-8") as source:
        return [json.loads(line) for line in source]


def python_decode(size, folder):
    """Python's base64 over the same chunk answers' text, written to a file."""
    data = attachment_seed.data(size)
    texts = [base64.b64encode(data[offset:offset + CHUNK]) for offset in range(0, size, CHUNK)]
    started = time.perf_counter()
    with open(os.path.join(folder, "python.bin"), "wb") as out:
        for text in texts:
            out.write(base64.b64decode(text))
    return size / 1e6 / (time.perf_counter() - started)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    program = os.path.join(build, "bench", "gws_attachments_run")
    if not os.path.exists(program):
        sys.exit("gws_attachments: %s is missing (cmake --preset release -DQP_BENCH=ON)" % program)
    print("attachment reader (fake GroupWise server), median of %d" % repeat)
    print("%12s %10s %12s %14s %14s %14s %12s" % ("bytes", "MB/s", "requests", "per 1,000,000", "rss before KB",
                                                   "rss peak KB", "Python MB/s"))
    for size in SIZES:
        with tempfile.TemporaryDirectory() as folder:
            process, port = start_fake(folder, size)
            try:
                rates, peaks, befores, counts = [], [], [], []
                for _ in range(repeat):
                    before = len(requests_of(folder))
                    run = subprocess.run([program, "--url", "https://127.0.0.1:%d" % port, "--ca",
                                          os.path.join(folder, "ca.pem"), "--user", "ann", "--password", "secret",
                                          "--item", "I1.po1.100"], capture_output=True, text=True, check=True)
                    words = run.stdout.split()
                    seconds, parts_bytes, failed = float(words[1]), int(words[3]), int(words[7])
                    if failed or parts_bytes != size:
                        sys.exit("gws_attachments: %d bytes read, %d failed" % (parts_bytes, failed))
                    rates.append(size / 1e6 / seconds)
                    befores.append(int(words[9]))
                    peaks.append(int(words[11]))
                    logged = requests_of(folder)[before:]
                    counts.append(sum(1 for entry in logged if entry["action"] == "getAttachmentRequest"
                                      and "A1-I1.po1.100" in entry.get("body", "")))
                    if any(entry["refused"] for entry in logged):
                        sys.exit("gws_attachments: the fake refused a request")
                python = sorted(python_decode(size, folder) for _ in range(repeat))[repeat // 2]
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=30)
        median = sorted(rates)[repeat // 2]
        print("%12d %10.1f %12d %14.2f %14d %14d %12.1f" % (size, median, counts[0], counts[0] * 1e6 / size,
                                                            sorted(befores)[repeat // 2], max(peaks), python))
    return 0


if __name__ == "__main__":
    sys.exit(main())
