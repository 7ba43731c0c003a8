#!/usr/bin/python3
"""The whole job against tar: a generated mailbox of message files is moved
with qpcmd into a Transport File (job 1: "EML" -> "TF") and out of it into a
new tree of message files (job 2: "TF" -> "EML"), and the same tree is packed
with `tar czf` and unpacked with `tar xzf`. Both sides run in the same
repetition, in alternating order, so a busy machine slows both alike; the
figures are the medians of the paired ratios.

    bench/whole_job.py [--messages 1000 10000] [--repeat 3] [--bin FOLDER] [--keep FOLDER] [--dedup]

The programs come from FOLDER (default: build/bench/bin of this tree, a
release build). Reported per size: the median seconds of each side, the
ratios (whole job / (tar czf + tar xzf), job 1 / tar czf), the same ratios of
CPU time (user and system, each program with the children it waited for),
which a busy machine disturbs less than wall time, the wall-time ratios
again with tar's side flushed as the jobs flush theirs ("tar+fl", "czf+fl":
`sync ARCHIVE` after `tar czf`, `sync -f TREE` after `tar xzf`), the peak memory
(maximum resident set) of every program, the load average, and a digest of
the message files job 2 wrote, which stays the same from run to run and
from build to build as long as the output does. With --dedup, job 2 runs
under /DEDUP, so that the duplicate store records every message it writes
(and the message files are put on disk before each record).

A job's time runs from the start of qpcmd to its last log line ("Finished
qpcmd"): after that line the runner pauses 5 seconds on purpose, so that the
agent can read the last status record, and that pause is not work.
"""
import argparse
import datetime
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
PASSWORD = "bench-transport"


def run(argv, env=None, cwd=None):
    """Runs a program to its end: (wall seconds, peak resident KiB, exit code, start time, CPU seconds)."""
    started_at = time.time()
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return (time.perf_counter() - start, usage.ru_maxrss, child.returncode, started_at,
            usage.ru_utime + usage.ru_stime)


def write_job(path, switches, source, target):
    """A job control file (docs/formats/job-control-file.md) for the email data type."""
    def side(section, tag, database):
        return "[%s]\n%s\n%s\nbench\n%s\n\n0\n" % (section, tag, database, PASSWORD if tag == "TF" else "")
    with open(path, "w") as out:
        out.write("[SwitchData]\n%s\n[Migrating]\n1 0 0 0\n" % switches)
        out.write(side("EmailFrom", *source) + side("EmailTo", *target))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")


def log_seconds(log, started_at):
    """Seconds from `started_at` to the time stamp of the log's last line (UTC)."""
    with open(log, encoding="utf-8-sig", errors="replace") as handle:
        last = [line for line in handle if line.strip()][-1]
    stamp = datetime.datetime.strptime(last[:23], "%m/%d/%Y %H:%M:%S:%f").replace(tzinfo=datetime.timezone.utc)
    return stamp.timestamp() - started_at


def log_count(log, text):
    with open(log, encoding="utf-8-sig", errors="replace") as handle:
        for line in handle:
            if text in line:
                return line.split(text, 1)[1].split(";")[0].strip()
    return "?"


def run_qpcmd(bin_folder, folder, number, switches, source, target):
    """One qpcmd job in `folder`: (seconds to its last log line, peak KiB, messages the log counts, CPU seconds)."""
    job = os.path.join(folder, "job%d.qpd" % number)
    write_job(job, switches, source, target)
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), TZ="UTC0")
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, _, started_at, cpu = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", str(number), "/D", work],
                                    env=env)
    logs = glob.glob(os.path.join(folder, "job%d" % number, "qplog-%d.*" % number))
    if not logs:
        sys.exit("whole_job: job %d left no log in %s" % (number, folder))
    seconds = log_seconds(logs[0], started_at)
    if not 0 < seconds <= wall:
        sys.exit("whole_job: job %d: log time %.3f s does not fit the run of %.3f s" % (number, seconds, wall))
    return seconds, peak, log_count(logs[0], "Messages:"), cpu


def tree_digest(folder):
    """SHA-256 over the sorted relative paths and the bytes of every file."""
    digest = hashlib.sha256()
    files = []
    for root, _, names in os.walk(folder):
        files += [os.path.join(root, name) for name in names]
    for path in sorted(files):
        digest.update(os.path.relpath(path, folder).encode("utf-8", "surrogateescape") + b"\0")
        with open(path, "rb") as handle:
            digest.update(hashlib.sha256(handle.read()).digest())
    return digest.hexdigest()[:16], len(files)


def one_round(bin_folder, corpus, scratch, qpcmd_first, job2_switches="/LTEXT"):
    """Both sides once; the figures of this round."""
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    figures = {"load": os.getloadavg()[0]}

    def jobs():
        trf = os.path.join(scratch, "mailbox.trf")
        output = os.path.join(scratch, "output") + "/"
        os.makedirs(output)
        figures["job1"], figures["job1_kib"], figures["job1_msgs"], figures["job1_cpu"] = run_qpcmd(
            bin_folder, scratch, 1, "/LTEXT", ("EML", corpus + "/"), ("TF", trf))
        figures["job2"], figures["job2_kib"], figures["job2_msgs"], figures["job2_cpu"] = run_qpcmd(
            bin_folder, scratch, 2, job2_switches, ("TF", trf), ("EML", output))
        figures["digest"], figures["files"] = tree_digest(output)

    def tar():
        archive = os.path.join(scratch, "mailbox.tgz")
        unpacked = os.path.join(scratch, "unpacked")
        os.makedirs(unpacked)
        figures["czf"], figures["czf_kib"], code, _, figures["czf_cpu"] = run(["tar", "czf", archive, "-C", corpus, "."])
        # The jobs put what they wrote on disk (job 1 the Transport File at
        # each folder's end, job 2 each folder's message files); tar does
        # not, so the flushed figures add the same step to its side.
        figures["czf_sync"], _, code3, _, _ = run(["sync", archive])
        figures["xzf"], figures["xzf_kib"], code2, _, figures["xzf_cpu"] = run(["tar", "xzf", archive, "-C", unpacked])
        figures["xzf_sync"], _, code4, _, _ = run(["sync", "-f", unpacked])
        if code or code2 or code3 or code4:
            sys.exit("whole_job: tar or sync failed")

    for side in ((jobs, tar) if qpcmd_first else (tar, jobs)):
        side()
    figures["whole"] = figures["job1"] + figures["job2"]
    figures["tar"] = figures["czf"] + figures["xzf"]
    figures["ratio_whole"] = figures["whole"] / figures["tar"]
    figures["ratio_job1"] = figures["job1"] / figures["czf"]
    figures["ratio_whole_flushed"] = figures["whole"] / (figures["tar"] + figures["czf_sync"] + figures["xzf_sync"])
    figures["ratio_job1_flushed"] = figures["job1"] / (figures["czf"] + figures["czf_sync"])
    figures["cpu_whole"] = (figures["job1_cpu"] + figures["job2_cpu"]) / (figures["czf_cpu"] + figures["xzf_cpu"])
    figures["cpu_job1"] = figures["job1_cpu"] / figures["czf_cpu"]
    shutil.rmtree(scratch, ignore_errors=True)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--seed", type=int, default=2102)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--keep", help="folder for the corpora and runs (kept); default: a temporary one")
    parser.add_argument("--dedup", action="store_true", help="job 2 under /DEDUP")
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    for name in ("qpcmd", "qppop.so", "qptrf.so"):
        if not os.path.exists(os.path.join(bin_folder, name)):
            sys.exit("whole_job: %s is missing; build with -DQP_BENCH=ON (see docs/benchmarks.md)" % name)
    base = args.keep or tempfile.mkdtemp(prefix="qp-wholejob-")
    os.makedirs(base, exist_ok=True)
    print("programs: %s%s" % (bin_folder, " (job 2 under /DEDUP)" if args.dedup else ""))
    print("%-8s %-5s %8s %8s %8s %8s %8s %7s %7s %7s %7s %7s %7s %9s %9s %9s %6s %s" % (
        "messages", "round", "job1 s", "job2 s", "czf s", "xzf s", "load", "whole/", "job1/", "CPU w/",
        "CPU j1/", "whole/", "job1/", "job1 MiB", "job2 MiB", "tar MiB", "files", "output digest"))
    print("%-8s %-5s %8s %8s %8s %8s %8s %7s %7s %7s %7s %7s %7s" % ("", "", "", "", "", "", "", "tar", "czf", "tar",
                                                                     "czf", "tar+fl", "czf+fl"))
    try:
        for count in args.messages:
            corpus = os.path.join(base, "corpus-%d" % count)
            if not os.path.isdir(corpus):
                subprocess.run([sys.executable, os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                                "--seed", str(args.seed), corpus], check=True, stdout=subprocess.DEVNULL)
            rounds = []
            for index in range(args.repeat):
                f = one_round(bin_folder, corpus, os.path.join(base, "run"), index % 2 == 0,
                              "/LTEXT /DEDUP" if args.dedup else "/LTEXT")
                rounds.append(f)
                print("%-8d %-5d %8.3f %8.3f %8.3f %8.3f %8.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %9.1f %9.1f %9.1f %6d %s" % (
                    count, index + 1, f["job1"], f["job2"], f["czf"], f["xzf"], f["load"], f["ratio_whole"],
                    f["ratio_job1"], f["cpu_whole"], f["cpu_job1"], f["ratio_whole_flushed"],
                    f["ratio_job1_flushed"], f["job1_kib"] / 1024, f["job2_kib"] / 1024,
                    max(f["czf_kib"], f["xzf_kib"]) / 1024, f["files"], f["digest"]), flush=True)
                if f["job1_msgs"] != str(count) or f["job2_msgs"] != str(count) or f["files"] != count:
                    print("  warning: the logs count %s and %s messages, the output holds %d files" % (
                        f["job1_msgs"], f["job2_msgs"], f["files"]))
            med = lambda key: statistics.median(r[key] for r in rounds)
            digests = sorted(set(r["digest"] for r in rounds))
            print("%-8d median %7.3f %8.3f %8.3f %8.3f %8.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %9.1f %9.1f %9.1f %6d %s" % (
                count, med("job1"), med("job2"), med("czf"), med("xzf"), med("load"), med("ratio_whole"),
                med("ratio_job1"), med("cpu_whole"), med("cpu_job1"), med("ratio_whole_flushed"),
                med("ratio_job1_flushed"), med("job1_kib") / 1024, med("job2_kib") / 1024,
                max(med("czf_kib"), med("xzf_kib")) / 1024, rounds[0]["files"], ",".join(digests)))
            print("%-8d %.0f messages/s for the whole job" % (count, count / med("whole")), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
