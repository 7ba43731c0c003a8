#!/usr/bin/python3
"""Reading and writing a Gmail account, against python3-googleapi.

Reading: a generated mailbox
(bench/make_mail_corpus.py, its folders as labels) is served by the fake
Google service (tests/servers/fake_google.py --seed: TLS with its own CA,
every request checked against Google's discovery documents) and read whole
by a qpcmd job from GOOGLE to EML files (labels listed, messages in
batches of 50), and, against the same fake, by a python3-googleapi script
doing the same job (bench/python_gmail_fetch.py: the labels, every label's
messages, each message raw in batches of 50, written to a file), once as
it is and once putting each label's files on disk as the EML writer
commits its own. All sides run in every repetition, in alternating order.

Writing: the same generated mailbox of message files goes into a fresh,
empty account of the fake by a qpcmd job from EML to GOOGLE (a label per
folder, one multipart messages.insert upload per message), and by a
python3-googleapi script that does the same (bench/python_gmail_insert.py:
labels found or created, every file inserted as a multipart upload). Each
side of each repetition gets a fake of its own; the stored count is the
fake's.

Detaching (--side detach): a mailbox of messages that each carry one
20 KB attachment goes into a fresh account by a qpcmd job from EML to
GOOGLE with /D302 10 (each attachment uploaded to Drive with files.create,
the message inserted with a link in its place), and by a python3-googleapi
script doing the same (bench/python_gmail_detach.py); --share adds /D319B
(and the script's matching permissions.create, one per recipient).

Tasks (--side tasks): the sizes are tasks in 10 lists, read GOOGLE -> TF
and written back TF -> GOOGLE by qpcmd and by a python3-googleapi script
(bench/google_tasks_copy.py, bench/python_tasks_copy.py); the last line
compares each side's time per task at the largest size to the smallest.

    bench/gmail_copy.py [--messages 1000 10000] [--repeat 3] [--bin FOLDER]
                        [--side read|write|both|detach|tasks] [--share]
                        [--compare-bin FOLDER]

Reported per mailbox size and side: the median wall seconds (qpcmd to its
last log line), messages per second, milliseconds per message, HTTP
requests per message (the fake's log, batch parts not counted), the
client's peak resident memory and CPU seconds, and the ratio of qpcmd's
time per message to the script's. The fake's own time is in both sides'
figures. It is a measurement, not a test: it needs the shared fixtures
(the discovery documents).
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
from pst_job import count_files, run_measured  # noqa: E402
from whole_job import log_count, log_seconds  # noqa: E402

SERVERS = os.path.join(REPO, "tests", "servers")
ACCOUNT = "ann@example.org"
DOCUMENTS = os.environ.get("QP_FIXTURES_DIR", os.path.join(os.path.dirname(REPO), "shared", "fixtures"))


class FakeGoogle:
    """The fake Google service for one account, its requests counted from its log."""

    def __init__(self, scratch, seed):
        self.out = os.path.join(scratch, "fake")
        shutil.rmtree(self.out, ignore_errors=True)
        self.output = open(os.path.join(scratch, "fake.out"), "w")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(SERVERS, "fake_google.py"), "--seed", seed,
                                         "--out", self.out], stdout=self.output, stderr=subprocess.STDOUT)
        deadline = time.time() + 600
        while not os.path.exists(os.path.join(self.out, "ready")):
            if time.time() > deadline or self.process.poll() is not None:
                sys.exit("gmail_copy: the fake Google service did not start: see %s" % self.output.name)
            time.sleep(0.2)
        self.settings = {}
        with open(os.path.join(self.out, "settings.conf")) as source:
            for line in source:
                name, _, value = line.strip().partition("=")
                self.settings[name] = value
        with open(os.path.join(self.out, "accounts.json")) as source:
            self.refresh_key = json.load(source)[ACCOUNT]

    def requests(self):
        """HTTP requests so far (a batch is one; its parts are not counted),
        and how many of them the checker refused."""
        sent = refused = 0
        with open(os.path.join(self.out, "requests.jsonl"), encoding="utf-8") as source:
            for line in source:
                entry = json.loads(line)
                if entry.get("mark") == "refused":
                    refused += 1
                if "batch" not in entry:
                    sent += 1
        return sent, refused

    def stored(self):
        """Messages the account holds (the fake's --dump)."""
        dump = subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "fake_google.py"), "--dump", self.out],
                              check=True, capture_output=True).stdout
        return len(json.loads(dump)[ACCOUNT]["messages"])

    def drive_files(self):
        """Files, not folders, in the account's Drive (the fake's --dump)."""
        dump = subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "fake_google.py"), "--dump", self.out],
                              check=True, capture_output=True).stdout
        return sum(1 for entry in json.loads(dump)[ACCOUNT]["drive"]["files"]
                   if entry["mimeType"] != "application/vnd.google-apps.folder")

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.output.close()


def qpcmd_side(bin_folder, scratch, fake):
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("data", "work", "eml"):
        os.makedirs(os.path.join(folder, sub))
    shutil.copy(os.path.join(fake.out, "settings.conf"), os.path.join(folder, "data", "settings.conf"))
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n")
        out.write("[EmailFrom]\nGOOGLE\n%s\n\n%s\n\n0\n" % (ACCOUNT, fake.refresh_key))
        out.write("[EmailTo]\nEML\n%s/\nbench\n\n\n0\n" % os.path.join(folder, "eml"))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    before = fake.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("gmail_copy: the qpcmd job left no log in %s" % folder)
    after = fake.requests()
    items = log_count(logs[0], "Messages:")
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else count_files(os.path.join(folder, "eml")),
            "files": count_files(os.path.join(folder, "eml")),
            "requests": after[0] - before[0], "refused": after[1] - before[1]}


def python_side(scratch, fake, sync):
    out = os.path.join(scratch, "python")
    shutil.rmtree(out, ignore_errors=True)
    before = fake.requests()
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_gmail_fetch.py"),
            "--root", "https://%s/" % fake.settings["GoogleApisHost"], "--ca", fake.settings["QP_CA_FILE"],
            "--token-url", "https://%s/o/oauth2/token" % fake.settings["GoogleAccountsHost"],
            "--client-id", fake.settings["GoogleClientId"], "--client-secret", fake.settings["GoogleClientSecret"],
            "--refresh-key", fake.refresh_key,
            "--document", os.path.join(DOCUMENTS, "schemas", "google-discovery", "gmail.v1.json"), "--out", out]
    if sync:
        argv.append("--sync")
    seconds, peak, code, _, cpu = run_measured(argv)
    if code != 0:
        sys.exit("gmail_copy: the python3-googleapi script failed (exit %d); run it by hand:\n%s" % (code,
                                                                                                   " ".join(argv)))
    after = fake.requests()
    files = count_files(out)
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": files, "files": files,
            "requests": after[0] - before[0], "refused": after[1] - before[1]}


def empty_seed(scratch):
    seed = os.path.join(scratch, "empty-seed")
    os.makedirs(os.path.join(seed, ACCOUNT), exist_ok=True)
    return seed


def qpcmd_writer_side(bin_folder, scratch, mailbox, switches=""):
    fake = FakeGoogle(scratch, empty_seed(scratch))
    try:
        folder = os.path.join(scratch, "qpcmd-writer")
        shutil.rmtree(folder, ignore_errors=True)
        for sub in ("data", "work"):
            os.makedirs(os.path.join(folder, sub))
        shutil.copy(os.path.join(fake.out, "settings.conf"), os.path.join(folder, "data", "settings.conf"))
        job = os.path.join(folder, "job1.qpd")
        with open(job, "w") as out:
            out.write("[SwitchData]\n/LTEXT %s\n[Migrating]\n1 0 0 0\n" % switches)
            out.write("[EmailFrom]\nEML\n%s/\nbench\n\n\n0\n" % mailbox)
            out.write("[EmailTo]\nGOOGLE\n%s\n\n%s\n\n0\n" % (ACCOUNT, fake.refresh_key))
            out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
        before = fake.requests()
        env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
        _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1",
                                                    "/D", os.path.join(folder, "work") + "/"], env=env)
        logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
        if not logs:
            sys.exit("gmail_copy: the qpcmd job left no log in %s" % folder)
        after = fake.requests()
        stored = fake.stored()
        return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu, "items": stored,
                "files": fake.drive_files() if switches else stored, "requests": after[0] - before[0],
                "refused": after[1] - before[1]}
    finally:
        fake.stop()


def python_writer_side(scratch, mailbox):
    fake = FakeGoogle(scratch, empty_seed(scratch))
    try:
        before = fake.requests()
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_gmail_insert.py"),
                "--root", "https://%s/" % fake.settings["GoogleApisHost"], "--ca", fake.settings["QP_CA_FILE"],
                "--token-url", "https://%s/o/oauth2/token" % fake.settings["GoogleAccountsHost"],
                "--client-id", fake.settings["GoogleClientId"], "--client-secret", fake.settings["GoogleClientSecret"],
                "--refresh-key", fake.refresh_key,
                "--document", os.path.join(DOCUMENTS, "schemas", "google-discovery", "gmail.v1.json"),
                "--mailbox", mailbox]
        seconds, peak, code, _, cpu = run_measured(argv)
        if code != 0:
            sys.exit("gmail_copy: the python3-googleapi insert script failed (exit %d); run it by hand:\n%s" % (
                code, " ".join(argv)))
        after = fake.requests()
        stored = fake.stored()
        return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": stored, "files": stored,
                "requests": after[0] - before[0], "refused": after[1] - before[1]}
    finally:
        fake.stop()


def python_detach_side(scratch, mailbox, share):
    fake = FakeGoogle(scratch, empty_seed(scratch))
    try:
        before = fake.requests()
        documents = os.path.join(DOCUMENTS, "schemas", "google-discovery")
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_gmail_detach.py"),
                "--root", "https://%s/" % fake.settings["GoogleApisHost"],
                "--drive-root", "https://%s/" % fake.settings["GoogleDriveHost"], "--ca", fake.settings["QP_CA_FILE"],
                "--token-url", "https://%s/o/oauth2/token" % fake.settings["GoogleAccountsHost"],
                "--client-id", fake.settings["GoogleClientId"], "--client-secret", fake.settings["GoogleClientSecret"],
                "--refresh-key", fake.refresh_key,
                "--gmail-document", os.path.join(documents, "gmail.v1.json"),
                "--drive-document", os.path.join(documents, "drive.v3.json"),
                "--mailbox", mailbox, "--kilobytes", str(DETACH_KILOBYTES)] + (["--share"] if share else [])
        seconds, peak, code, _, cpu = run_measured(argv)
        if code != 0:
            sys.exit("gmail_copy: the python3-googleapi detach script failed (exit %d); run it by hand:\n%s" % (
                code, " ".join(argv)))
        after = fake.requests()
        return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": fake.stored(), "files": fake.drive_files(),
                "requests": after[0] - before[0], "refused": after[1] - before[1]}
    finally:
        fake.stop()


DETACH_KILOBYTES = 10


def make_detach_mailbox(folder, count, seed):
    """`count` messages in folder/Inbox, each with one 20 KB attachment."""
    import base64
    import random
    generator = random.Random(seed)
    inbox = os.path.join(folder, "Inbox")
    os.makedirs(inbox, exist_ok=True)
    for number in range(1, count + 1):
        data = bytes(generator.getrandbits(8) for _ in range(20 * 1024))
        encoded = base64.encodebytes(data).decode("ascii").replace("\n", "\r\n")
        with open(os.path.join(inbox, "%06d.eml" % number), "w", newline="") as out:
            out.write("From: Bob <bob@example.net>\r\nTo: Carol <carol@example.org>\r\n"
                      "Subject: Report %d\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\n"
                      "Message-ID: <report%d@example.net>\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                      "Content-Type: text/plain\r\n\r\nReport %d attached.\r\n--b1\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment; filename=\"report%d.bin\"\r\n\r\n%s--b1--\r\n"
                      % (number, number, number, number, encoded))


def detach_side(args, bin_folder, scratch, count):
    mailbox = os.path.join(scratch, "detach-%d" % count)
    make_detach_mailbox(mailbox, count, args.seed)
    switches = "/D302 %d%s" % (DETACH_KILOBYTES, " /D319B" if args.share else "")
    rounds = {"qpcmd-detach": [], "googleapi-det": []}
    if args.compare_bin:
        rounds["qpcmd-other"] = []
    for repetition in range(args.repeat):
        sides = [("qpcmd-detach", lambda: qpcmd_writer_side(bin_folder, scratch, mailbox, switches)),
                 ("googleapi-det", lambda: python_detach_side(scratch, mailbox, args.share))]
        if args.compare_bin:
            sides.insert(1, ("qpcmd-other", lambda: qpcmd_writer_side(args.compare_bin, scratch, mailbox, switches)))
        for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
            rounds[name].append(side())
    per_item = report(count, rounds, "googleapi-det")
    print("%-8d ratio qpcmd/googleapi time per message detached: %.2f" % (
        count, per_item["qpcmd-detach"] / per_item["googleapi-det"]))
    if args.compare_bin:
        print("%-8d ratio qpcmd-other/googleapi time per message detached: %.2f" % (
            count, per_item["qpcmd-other"] / per_item["googleapi-det"]))
    sys.stdout.flush()
    shutil.rmtree(mailbox, ignore_errors=True)


def report(count, rounds, reference):
    per_item = {}
    for name, figures in rounds.items():
        seconds = statistics.median(f["seconds"] for f in figures)
        items = figures[0]["items"]
        per_item[name] = seconds / max(items, 1)
        print("%-8d %-14s %8.2f %9.1f %8.2f %9.3f %9.1f %8.2f %7d %7d %7d" % (
            count, name, seconds, items / seconds, 1000 * per_item[name],
            statistics.median(f["requests"] for f in figures) / max(items, 1),
            statistics.median(f["kib"] for f in figures) / 1024,
            statistics.median(f["cpu"] for f in figures), items, figures[0]["files"],
            max(f["refused"] for f in figures)))
    return per_item


def read_side(args, bin_folder, scratch, seed, count):
    fake = FakeGoogle(scratch, seed)
    rounds = {"qpcmd": [], "googleapi": [], "googleapi+sync": []}
    try:
        for repetition in range(args.repeat):
            sides = [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, fake)),
                     ("googleapi", lambda: python_side(scratch, fake, False)),
                     ("googleapi+sync", lambda: python_side(scratch, fake, True))]
            for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                rounds[name].append(side())
    finally:
        fake.stop()
    per_item = report(count, rounds, "googleapi")
    print("%-8d ratio qpcmd/googleapi time per message: %.2f (%.2f to the script that syncs its files)" % (
        count, per_item["qpcmd"] / per_item["googleapi"], per_item["qpcmd"] / per_item["googleapi+sync"]))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--seed", type=int, default=2102)
    parser.add_argument("--side", choices=("read", "write", "both", "detach", "tasks"), default="both")
    parser.add_argument("--share", action="store_true", help="detach side: grant the recipients access (/D319B)")
    parser.add_argument("--compare-bin", help="write, detach and tasks sides: a second build's bin folder, run in "
                                              "turn with the others as qpcmd-other (before and after a change)")
    parser.add_argument("--read-only", action="store_true", help="tasks side: the reading side alone")
    args = parser.parse_args()
    if args.compare_bin:
        args.compare_bin = os.path.abspath(args.compare_bin)
    if not os.path.isdir(os.path.join(DOCUMENTS, "schemas", "google-discovery")):
        sys.exit("gmail_copy: the Google discovery documents are not in %s" % DOCUMENTS)
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-gmail-bench-")
    try:
        print("%-8s %-14s %8s %9s %8s %9s %9s %8s %7s %7s %7s" % (
            "messages", "side", "seconds", "msgs/s", "ms/msg", "req/msg", "peak MiB", "cpu s", "items", "files",
            "refused"))
        if args.side == "tasks":
            import google_tasks_copy
            costs = {count: google_tasks_copy.tasks_side(args, bin_folder, scratch, count) for count in args.messages}
            smallest, largest = min(costs), max(costs)
            for name in costs[smallest]:
                print("%-8s per-task cost of %s at %d tasks over %d: %.2f" % (
                    "", name, largest, smallest, costs[largest][name] / costs[smallest][name]))
            return 0
        for count in args.messages:
            if args.side == "detach":
                detach_side(args, bin_folder, scratch, count)
                continue
            seed = os.path.join(scratch, "seed-%d" % count)
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                            "--seed", str(args.seed), os.path.join(seed, ACCOUNT)], check=True,
                           stdout=subprocess.DEVNULL)
            if args.side in ("read", "both"):
                read_side(args, bin_folder, scratch, seed, count)
            if args.side in ("write", "both"):
                rounds = {"qpcmd-write": [], "googleapi-ins": []}
                if args.compare_bin:
                    rounds["qpcmd-other"] = []
                mailbox = os.path.join(seed, ACCOUNT)
                for repetition in range(args.repeat):
                    sides = [("qpcmd-write", lambda: qpcmd_writer_side(bin_folder, scratch, mailbox)),
                             ("googleapi-ins", lambda: python_writer_side(scratch, mailbox))]
                    if args.compare_bin:
                        sides.insert(1, ("qpcmd-other", lambda: qpcmd_writer_side(args.compare_bin, scratch, mailbox)))
                    for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                        rounds[name].append(side())
                per_item = report(count, rounds, "googleapi-ins")
                print("%-8d ratio qpcmd/googleapi time per message written: %.2f" % (
                    count, per_item["qpcmd-write"] / per_item["googleapi-ins"]))
                if args.compare_bin:
                    print("%-8d ratio qpcmd-other/googleapi time per message written: %.2f" % (
                        count, per_item["qpcmd-other"] / per_item["googleapi-ins"]))
                sys.stdout.flush()
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
