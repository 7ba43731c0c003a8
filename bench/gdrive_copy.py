#!/usr/bin/python3
"""Reading a Google Drive whole, against python3-googleapi.

A generated Drive (files of 1 to 100 KB of random bytes in ten folders,
seeded into the fake Google service, tests/servers/fake_google.py --seed:
TLS with its own CA, every request checked against Google's discovery
documents) is read by a "GDRIVE" job through the engine
(bench/drive_read_run: the runner has no row for the tag, so the job goes
through the conformance job driver as the runner would drive it) into
message files (qppop's EML writer: each Drive file one message with the
file attached), and, against the same fake, by a python3-googleapi script
that lists every file (drive v3, pages of 1,000) and downloads each one
(bench/python_drive_fetch.py). Both sides run in every repetition, in
alternating order; every file each side wrote is compared with the seed
(SHA-1 of the attachment, or of the file).

    bench/gdrive_copy.py [--files 1000 10000] [--repeat 3] [--bench FOLDER]

FOLDER is a build's bench folder (-DQP_BENCH=ON -DQP_TESTS=ON, Release);
its ../bin holds the plug-ins. Reported per Drive size and side: the
median wall seconds, files per second, milliseconds per file, HTTP
requests per file (the fake's log, a batch counted once), the client's
peak resident memory and CPU seconds, and the ratio of the job's time per
file to the script's; the last lines compare each side's time per file at
the largest size with the smallest (flat when near 1). The fake's own time
is in both sides' figures. It is a measurement, not a test: it needs the
shared fixtures (the discovery documents).
"""
import argparse
import email
import email.policy
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from gmail_copy import ACCOUNT, DOCUMENTS, FakeGoogle  # noqa: E402
from pst_job import count_files, run_measured  # noqa: E402

FOLDERS = 10


def make_drive(seed_folder, count, seed):
    """count files in FOLDERS folders of the account's Drive; their SHA-1s."""
    generator = random.Random(seed)
    drive = os.path.join(seed_folder, ACCOUNT, "drive")
    digests = []
    for number in range(count):
        folder = os.path.join(drive, "Folder%02d" % (number % FOLDERS))
        os.makedirs(folder, exist_ok=True)
        data = generator.randbytes(generator.randint(1024, 100 * 1024))
        with open(os.path.join(folder, "file%06d.bin" % number), "wb") as out:
            out.write(data)
        digests.append(hashlib.sha1(data).hexdigest())
    return sorted(digests)


def registry_text(refresh_key):
    """The registry store holding the account's refresh key, where the
    "GDRIVE" sign-in looks (docs/formats/registry-store.md)."""
    quoted = refresh_key.replace("\\", "\\\\").replace("\"", "\\\"")
    return "QPREG 1\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Quorvane Corp.]\n\"%s\"=\"%s\"\n" % (ACCOUNT, quoted)


def attachment_digests(folder):
    digests = []
    for path, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(path, name), "rb") as source:
                message = email.message_from_binary_file(source, policy=email.policy.default)
            for part in message.iter_attachments():
                digests.append(hashlib.sha1(part.get_payload(decode=True)).hexdigest())
    return sorted(digests)


def file_digests(folder):
    digests = []
    for path, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(path, name), "rb") as source:
                digests.append(hashlib.sha1(source.read()).hexdigest())
    return sorted(digests)


def engine_side(bench_folder, scratch, fake, digests):
    folder = os.path.join(scratch, "engine")
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("data", "work", "system", "eml"):
        os.makedirs(os.path.join(folder, sub))
    shutil.copy(os.path.join(fake.out, "settings.conf"), os.path.join(folder, "data", "settings.conf"))
    with open(os.path.join(folder, "data", "registry.dat"), "w") as out:
        out.write(registry_text(fake.refresh_key))
    os.chmod(os.path.join(folder, "data", "registry.dat"), 0o600)
    before = fake.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    argv = [os.path.join(bench_folder, "drive_read_run"), ACCOUNT, os.path.join(folder, "eml") + "/",
            os.path.join(folder, "work") + "/", os.path.join(folder, "system") + "/"]
    seconds, peak, code, _, cpu = run_measured(argv, env=env)
    if code != 0:
        sys.exit("gdrive_copy: the engine job failed (exit %d); its log is %s" % (
            code, os.path.join(folder, "system", "qplog.txt")))
    after = fake.requests()
    files = count_files(os.path.join(folder, "eml"))
    same = attachment_digests(os.path.join(folder, "eml")) == digests
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": files, "same": same,
            "requests": after[0] - before[0], "refused": after[1] - before[1]}


def python_side(scratch, fake, digests):
    out = os.path.join(scratch, "python")
    shutil.rmtree(out, ignore_errors=True)
    before = fake.requests()
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_drive_fetch.py"),
            "--root", "https://%s/" % fake.settings["GoogleDriveHost"], "--ca", fake.settings["QP_CA_FILE"],
            "--token-url", "https://%s/o/oauth2/token" % fake.settings["GoogleAccountsHost"],
            "--client-id", fake.settings["GoogleClientId"], "--client-secret", fake.settings["GoogleClientSecret"],
            "--refresh-key", fake.refresh_key,
            "--document", os.path.join(DOCUMENTS, "schemas", "google-discovery", "drive.v3.json"), "--out", out]
    seconds, peak, code, _, cpu = run_measured(argv)
    if code != 0:
        sys.exit("gdrive_copy: the python3-googleapi script failed (exit %d); run it by hand:\n%s" % (
            code, " ".join(argv)))
    after = fake.requests()
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": count_files(out), "same": file_digests(out) == digests,
            "requests": after[0] - before[0], "refused": after[1] - before[1]}


def report(count, rounds):
    per_file = {}
    for name, figures in rounds.items():
        seconds = statistics.median(f["seconds"] for f in figures)
        items = figures[0]["items"]
        per_file[name] = seconds / max(items, 1)
        print("%-8d %-10s %8.2f %8.1f %8.2f %9.3f %9.1f %8.2f %7d %5s %7d" % (
            count, name, seconds, items / seconds, 1000 * per_file[name],
            statistics.median(f["requests"] for f in figures) / max(items, 1),
            statistics.median(f["kib"] for f in figures) / 1024,
            statistics.median(f["cpu"] for f in figures), items, all(f["same"] for f in figures),
            max(f["refused"] for f in figures)))
    print("%-8d ratio engine/googleapi time per file: %.2f" % (count, per_file["engine"] / per_file["googleapi"]))
    sys.stdout.flush()
    return per_file


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bench", default=os.path.join(REPO, "build", "bench", "bench"))
    parser.add_argument("--seed", type=int, default=2102)
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(DOCUMENTS, "schemas", "google-discovery")):
        sys.exit("gdrive_copy: the Google discovery documents are not in %s" % DOCUMENTS)
    bench_folder = os.path.abspath(args.bench)
    if not os.path.exists(os.path.join(bench_folder, "drive_read_run")):
        sys.exit("gdrive_copy: no drive_read_run in %s (a build with -DQP_BENCH=ON -DQP_TESTS=ON)" % bench_folder)
    print("%-8s %-10s %8s %8s %8s %9s %9s %8s %7s %5s %7s" % (
        "files", "side", "seconds", "files/s", "ms/file", "req/file", "peak MiB", "cpu s", "written", "same",
        "refused"))
    per_size = {}
    for count in args.files:
        scratch = tempfile.mkdtemp(prefix="gdrive_copy-")
        try:
            seed = os.path.join(scratch, "seed")
            digests = make_drive(seed, count, args.seed)
            fake = FakeGoogle(scratch, seed)
            rounds = {"engine": [], "googleapi": []}
            try:
                for repetition in range(args.repeat):
                    sides = [("engine", lambda: engine_side(bench_folder, scratch, fake, digests)),
                             ("googleapi", lambda: python_side(scratch, fake, digests))]
                    for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                        rounds[name].append(side())
            finally:
                fake.stop()
            per_size[count] = report(count, rounds)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    if len(per_size) > 1:
        smallest, largest = min(per_size), max(per_size)
        for name in ("engine", "googleapi"):
            print("per-file cost of %s at %d files over %d: %.2f" % (
                name, largest, smallest, per_size[largest][name] / per_size[smallest][name]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
