#!/usr/bin/python3
"""Outlook Express .dbx stores read into message files: qpcmd (EmailFrom "OE"
under /OED, EmailTo "EML", the message-file writer) beside undbx (Debian's
extractor, which `scripts/setup` installs), on the same generated store.

    bench/oe_dbx_read.py [--messages 1000 10000] [--repeat 3] [--bin FOLDER] [--keep FOLDER] [--scratch FOLDER]

The store comes from connectors/qpole/tests/make_oe_files.py (dbx-bulk): a
whole .dbx (header, message records, index tree) whose messages run from one
to about ten 512-byte blocks, the blocks at odd offsets. undbx walks the
index tree and copies each message's blocks to a file; qpcmd scans the file
for blocks, parses every message into the engine's record and the writer
builds a message file from it again, so the job does more work for each
message than undbx does.

The programs come from FOLDER (default: build/release/bin of this tree, a
release build). Both sides run in every repetition, in alternating order, so
that a busy machine slows both alike. Reported per size, medians of the
repetitions: seconds (the job's from the start of qpcmd to its last log line,
the runner's 5-second pause after it not being work), messages/s, MB/s of
.dbx, milliseconds per message (flat from 1,000 to 10,000 messages when the
cost per message does not grow), CPU seconds (user and system), peak resident
memory; the ratios job / undbx of wall and CPU time, and of wall time with
undbx's files put on disk as the job puts its own ("+sync": `sync -f` after
undbx). A digest of the messages each side wrote (Message-ID, subject,
sender, date in UTC and the SHA-1 of the plain text body, lines without
their ends' blanks, read by Python's email package, sorted) must be the same
on both sides: the table says "same" or stops. It is a measurement, not a
test: it stays out of CI. --scratch puts the store and both sides' output in
a fresh folder inside FOLDER (default: the system's temporary folder), so
that, for one, a tmpfs (/dev/shm) takes the disk's flushes out of both.
"""
import argparse
import datetime
import email
import email.policy
import email.utils
import glob
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_job import log_count, log_seconds  # noqa: E402

GENERATOR = os.path.join(HERE, "..", "connectors", "qpole", "tests", "make_oe_files.py")
UNDBX = "/usr/bin/undbx"
TIME = "/usr/bin/time"


def run(argv, env=None, cwd=None):
    """Runs a program to its end under GNU time: (wall seconds, peak resident KiB, exit code, start time, CPU
    seconds). The peak comes from time, a small process: a child forked from this Python process would count
    the interpreter's memory as its own."""
    figures = tempfile.NamedTemporaryFile(prefix="qp-time-", delete=False)
    figures.close()
    started_at = time.time()
    start = time.perf_counter()
    code = subprocess.run([TIME, "-f", "%M %U %S %x", "-o", figures.name] + argv, env=env, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    with open(figures.name) as handle:
        last = handle.read().split("\n")[-2].split()
    os.unlink(figures.name)
    return wall, int(last[0]), code, started_at, float(last[1]) + float(last[2])


def message_key(path):
    """One line per message: the fields both sides must keep."""
    with open(path, "rb") as handle:
        message = email.message_from_binary_file(handle, policy=email.policy.compat32)
    date = ""
    if message.get("Date"):
        date = email.utils.parsedate_to_datetime(message["Date"]).astimezone(datetime.timezone.utc).isoformat()
    body = b""
    for part in message.walk():
        if part.get_content_type() == "text/plain" and not part.is_multipart():
            body = part.get_payload(decode=True) or b""
            break
    lines = [line.rstrip() for line in body.replace(b"\r\n", b"\n").split(b"\n")]
    while lines and not lines[-1]:
        lines.pop()
    return "\t".join([message.get("Message-ID", "").strip(), str(message.get("Subject", "")),
                      email.utils.parseaddr(message.get("From", ""))[1], date,
                      hashlib.sha1(b"\n".join(lines)).hexdigest()])


def messages_digest(folder):
    """(digest, number of message files) of the .eml files under `folder`, any case."""
    files = [os.path.join(root, name) for root, _, names in os.walk(folder)
             for name in names if name.lower().endswith(".eml")]
    keys = sorted(message_key(path) for path in files)
    return hashlib.sha256("\n".join(keys).encode("utf-8", "surrogateescape")).hexdigest()[:16], len(files)


def qpcmd_side(bin_folder, scratch, number, store):
    """The job once: (seconds, peak KiB, CPU seconds, messages the log counts, output folder)."""
    output = os.path.join(scratch, "job-out%d" % number) + "/"
    work = os.path.join(scratch, "work%d" % number) + "/"
    os.makedirs(output)
    os.makedirs(work)
    job = os.path.join(scratch, "job%d.qpd" % number)
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT /OED\n[Migrating]\n1 0 0 0\n")
        out.write("[EmailFrom]\nOE\n%s\nbench\n\n\n0\n" % store)
        out.write("[EmailTo]\nEML\n%s\nbench\n\n\n0\n" % output)
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    env = dict(os.environ, QP_DATA_DIR=os.path.join(scratch, "data"), TZ="UTC0", HOME=os.path.join(scratch, "home"))
    wall, peak, _, started_at, cpu = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", str(number),
                                          "/D", work], env=env, cwd=scratch)
    logs = glob.glob(os.path.join(scratch, "job%d" % number, "qplog-%d.*" % number))
    if not logs:
        sys.exit("oe_dbx_read: job %d left no log in %s" % (number, scratch))
    seconds = log_seconds(logs[0], started_at)
    if not 0 < seconds <= wall:
        sys.exit("oe_dbx_read: job %d: log time %.3f s does not fit the run of %.3f s" % (number, seconds, wall))
    shutil.rmtree(work)
    return seconds, peak, cpu, log_count(logs[0], "Messages:"), output


def undbx_side(scratch, number, dbx):
    """undbx once: (seconds, peak KiB, CPU seconds, seconds of the sync after it, output folder)."""
    output = os.path.join(scratch, "undbx-out%d" % number)
    os.makedirs(output)
    wall, peak, code, _, cpu = run([UNDBX, "-v", "1", dbx, output])
    synced, _, code2, _, _ = run(["sync", "-f", output])
    if code or code2:
        sys.exit("oe_dbx_read: undbx or sync failed (%d, %d)" % (code, code2))
    return wall, peak, cpu, synced, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "release", "bin"))
    parser.add_argument("--keep")
    parser.add_argument("--scratch")
    args = parser.parse_args()
    for needed in (os.path.join(args.bin, "qpcmd"), os.path.join(args.bin, "qpole.so"),
                   os.path.join(args.bin, "qppop.so"), UNDBX, TIME):
        if not os.path.exists(needed):
            sys.exit("oe_dbx_read: %s is missing" % needed)
    print("%6s %6s %8s | %7s %8s %7s %7s %6s %7s | %7s %8s %6s %6s %7s | %6s %6s %7s | %s" % (
        "msgs", "MB", "jobmsgs", "job s", "msgs/s", "MB/s", "ms/msg", "cpu s", "peakMB",
        "undbx s", "msgs/s", "cpu s", "peakMB", "+sync s", "wall", "cpu", "+sync", "digest"))
    number = 0
    for size in args.messages:
        scratch = args.keep or tempfile.mkdtemp(prefix="qp-oe-dbx-bench-", dir=args.scratch)
        os.makedirs(scratch, exist_ok=True)
        store = os.path.join(scratch, "store") + "/"
        os.makedirs(store, exist_ok=True)
        dbx = os.path.join(store, "Bulk.dbx")
        subprocess.run(["/usr/bin/python3", GENERATOR, "dbx-bulk", dbx, str(size), "1"], check=True)
        megabytes = os.path.getsize(dbx) / 1e6
        jobs, undbxs, digests = [], [], {}
        for repetition in range(args.repeat):
            number += 1
            order = ("job", "undbx") if repetition % 2 == 0 else ("undbx", "job")
            for side in order:
                if side == "job":
                    seconds, peak, cpu, counted, output = qpcmd_side(args.bin, scratch, number, store)
                    jobs.append((seconds, peak, cpu, counted))
                else:
                    seconds, peak, cpu, synced, output = undbx_side(scratch, number, dbx)
                    undbxs.append((seconds, peak, cpu, synced))
                if repetition == 0:
                    digests[side] = messages_digest(output)
                shutil.rmtree(output)
        job_s = statistics.median(j[0] for j in jobs)
        job_cpu = statistics.median(j[2] for j in jobs)
        und_s = statistics.median(u[0] for u in undbxs)
        und_cpu = statistics.median(u[2] for u in undbxs)
        und_sync = statistics.median(u[0] + u[3] for u in undbxs)
        same = digests["job"] == digests["undbx"] and digests["job"][1] == size
        print("%6d %6.1f %8s | %7.2f %8.0f %7.1f %7.3f %6.2f %7.1f | %7.2f %8.0f %6.2f %6.1f %7.2f | %6.2f %6.2f %7.2f | %s" % (
            size, megabytes, jobs[0][3], job_s, size / job_s, megabytes / job_s, 1000 * job_s / size, job_cpu,
            max(j[1] for j in jobs) / 1024, und_s, size / und_s, und_cpu, max(u[1] for u in undbxs) / 1024,
            und_sync, job_s / und_s, job_cpu / und_cpu if und_cpu else 0, job_s / und_sync,
            "same %s (%d)" % digests["job"] if same else "DIFFERENT"))
        if not same:
            sys.exit("oe_dbx_read: the job wrote %s (%d files), undbx %s (%d files), the store holds %d" % (
                digests["job"] + digests["undbx"] + (size,)))
        if not args.keep:
            shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
