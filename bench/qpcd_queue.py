#!/usr/bin/python3
"""The console daemon's job queue at its real sizes: jobs placed per second
from 1,000 and 10,000 queued job files over 100 hosts with MaxSimultaneous
100 (every job finds a slot; no upload runs), qpcd's peak memory, and the
idle daemon's processor use.

  bench/qpcd_queue.py QPCD [--jobs 1000,10000] [--idle-seconds 60]
                      [--before OTHER_QPCD] [--repeat N]

QPCD is a release build's bin/qpcd. The peer is Python's zipfile doing the
same crash-safe placement per job: the slot's bytes copied, the job file
appended to the copy, the copy put on disk and renamed over the slot, the
queue file renamed "<n>.old". Placement is timed from the daemon's log
("Console Daemon monitoring for jobs" to the last "Renamed ... .old"), so
start-up and the settings blocks are not counted. --before runs the idle
measure on another qpcd too (the unchanged main's). Everything happens in
a temporary folder that goes afterwards.
"""
import argparse
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

HOSTS = 100
MAX_SIMULTANEOUS = 100
LOG_TIME = re.compile(r"^(\d+)/(\d+)/(\d+) (\d+):(\d+):(\d+):(\d+): \(qpc\): (.*)$")


def job_text(n):
    return ("jobtype=2\r\nfromtag=EX2010\r\ntotag=GMAIL\r\ndatatypes=MCT\r\n"
            "fromp1=user%05d@source.example\r\nfromp2=\r\ntop1=user%05d@target.example\r\n"
            "switches=/DEDUP /D251\r\nrcoptions=\r\nfromcheck=0\r\ntocheck=0\r\n" % (n, n))


def make_data_folder(root, jobs):
    daemon = os.path.join(root, "data", "qpcd")
    os.makedirs(os.path.join(daemon, "std_jobs"), mode=0o700)
    with open(os.path.join(daemon, "qpcd.ini"), "w") as ini:
        ini.write("CheckConfigFrequency=100000\nUploadFrequency=100000\nJobsPerUpload=100000\n")
        ini.write("MaxSimultaneous=%d\nShutdownAfter=0\n" % MAX_SIMULTANEOUS)
        for h in range(HOSTS):
            ini.write("Host=agent-%03d\n" % h)
    for n in range(1, jobs + 1):
        with open(os.path.join(daemon, "std_jobs", "%d.job" % n), "w", newline="") as job:
            job.write(job_text(n))
    return daemon


def log_lines(daemon):
    try:
        with open(os.path.join(daemon, "qpcd.log"), encoding="utf-8", errors="replace") as log:
            return log.read().splitlines()
    except FileNotFoundError:
        return []


def stamp(line):
    m = LOG_TIME.match(line)
    if not m:
        return None, line
    month, day, year, hh, mm, ss, ms = (int(x) for x in m.groups()[:7])
    return datetime.datetime(year, month, day, hh, mm, ss, ms * 1000), m.group(8)


def start_qpcd(qpcd, root):
    env = dict(os.environ, QP_DATA_DIR=os.path.join(root, "data") + "/", QP_UNIT_DIR=os.path.join(root, "units"))
    return subprocess.Popen([qpcd], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def qpcd_placement(qpcd, jobs):
    root = tempfile.mkdtemp(prefix="qpcd-bench.")
    try:
        daemon = make_data_folder(root, jobs)
        queue = os.path.join(daemon, "std_jobs")
        process = start_qpcd(qpcd, root)
        deadline = time.time() + 3600
        while time.time() < deadline:
            if sum(1 for name in os.listdir(queue) if name.endswith(".job")) == 0:
                break
            if process.poll() is not None:
                sys.exit("qpcd ended early")
            time.sleep(0.2)
        peak = peak_kb(process.pid)
        stop(process)
        start = end = None
        for line in log_lines(daemon):
            when, text = stamp(line)
            if when is None:
                continue
            if text == "Console Daemon monitoring for jobs":
                start = when
            elif text.startswith("Renamed ") and text.endswith(".old"):
                end = when
        seconds = (end - start).total_seconds()
        placed = sum(len([n for n in zipfile.ZipFile(os.path.join(daemon, "HostZip%d.zip" % h)).namelist()
                          if n.endswith(".job")]) for h in range(HOSTS))
        if placed != jobs:
            sys.exit("qpcd placed %d of %d jobs" % (placed, jobs))
        return seconds, peak
    finally:
        shutil.rmtree(root, ignore_errors=True)


def python_placement(jobs):
    root = tempfile.mkdtemp(prefix="qpcd-bench-py.")
    try:
        daemon = make_data_folder(root, jobs)
        queue = os.path.join(daemon, "std_jobs")
        for h in range(HOSTS):
            with zipfile.ZipFile(os.path.join(daemon, "HostZip%d.zip" % h), "w") as z:
                z.writestr("qpcd.cfg", bytes(1364))
        began = time.perf_counter()
        pointer = 0
        for name in sorted(n for n in os.listdir(queue) if n.endswith(".job")):
            n = int(re.match(r"\d+", name).group(0))
            slot = os.path.join(daemon, "HostZip%d.zip" % pointer)
            pointer = (pointer + 1) % HOSTS
            copy = slot + ".new"
            shutil.copyfile(slot, copy)
            with zipfile.ZipFile(copy, "a", zipfile.ZIP_DEFLATED) as z:
                z.write(os.path.join(queue, name), "%d.job" % n)
            with open(copy, "rb+") as f:
                os.fsync(f.fileno())
            os.replace(copy, slot)
            os.replace(os.path.join(queue, name), os.path.join(queue, "%d.old" % n))
        return time.perf_counter() - began
    finally:
        shutil.rmtree(root, ignore_errors=True)


def idle_cpu(qpcd, seconds):
    root = tempfile.mkdtemp(prefix="qpcd-idle.")
    try:
        daemon = make_data_folder(root, 0)
        process = start_qpcd(qpcd, root)
        for _ in range(600):
            if any("Console Daemon monitoring for jobs" in l or "QP Console Daemon is running" in l
                   for l in log_lines(daemon)):
                break
            time.sleep(0.05)
        time.sleep(2)
        before = cpu_seconds(process.pid)
        time.sleep(seconds)
        used = cpu_seconds(process.pid) - before
        stop(process)
        return used
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qpcd")
    parser.add_argument("--jobs", default="1000,10000")
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--before")
    parser.add_argument("--repeat", type=int, default=1)
    options = parser.parse_args()
    print("load: %s" % open("/proc/loadavg").read().strip())
    print("| queued jobs | run | qpcd jobs/s | qpcd ms/job | qpcd peak MB | Python zipfile jobs/s | ratio |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for jobs in (int(x) for x in options.jobs.split(",")):
        for run in range(options.repeat):
            seconds, peak = qpcd_placement(options.qpcd, jobs)
            peer = python_placement(jobs)
            print("| %d | %d | %.0f | %.3f | %.1f | %.0f | %.2f |" %
                  (jobs, run + 1, jobs / seconds, seconds * 1000 / jobs, peak / 1024, jobs / peer, peer / seconds),
                  flush=True)
    if options.idle_seconds > 0:
        print("\n| program | CPU seconds in %d s idle | per cent of one core |" % options.idle_seconds)
        print("|---|---:|---:|")
        for label, program in (("qpcd", options.qpcd), ("before", options.before)):
            if not program:
                continue
            used = idle_cpu(program, options.idle_seconds)
            print("| %s | %.3f | %.3f |" % (label, used, used * 100 / options.idle_seconds), flush=True)


if __name__ == "__main__":
    main()
