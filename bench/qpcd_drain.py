#!/usr/bin/python3
"""The console daemon draining a queue of real jobs: N queued EML-to-
Transport-File jobs (a small mailbox of 3 folders made by
tests/resume/make_mailbox.py) handed by qpcd to one agent simulator in run
mode (tests/servers/agent_simulator.py --run), which runs each with the real
qpcmd, at most MaxSimultaneous (8) at once, and returns its results.
Reports the time from qpcd's start until every job's outcome and log are
back, the jobs lost (never back) and run twice, and qpcd's peak memory.

  bench/qpcd_drain.py BINDIR [--jobs 200] [--messages 10] [--max 8]

BINDIR is a release build's bin/ (qpcd, qpcmd and the plug-ins).
Everything happens in a temporary folder that goes afterwards.
"""
import argparse
import collections
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def drain(bindir, jobs, messages, most):
    with tempfile.TemporaryDirectory() as root:
        mailbox = os.path.join(root, "mailbox")
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "resume", "make_mailbox.py"), mailbox,
                        str(messages)], check=True)
        data = os.path.join(root, "data")
        folder = os.path.join(data, "qpcd")
        for queue in ("std_jobs", "hipri_jobs"):
            os.makedirs(os.path.join(folder, queue))
        with open(os.path.join(data, "settings.conf"), "w") as f:
            f.write("AgentTimingPercent=10\n")
        with open(os.path.join(folder, "qpcd.ini"), "w") as f:
            f.write("CheckConfigFrequency=100000\nUploadFrequency=1\nMaxSimultaneous=%d\nJobsPerUpload=%d\n"
                    "Host=127.0.0.1\n" % (most, most))
        for n in range(1, jobs + 1):
            with open(os.path.join(folder, "std_jobs", "%d.job" % n), "w", newline="") as f:
                f.write("jobtype=2\r\ndatatypes=1 0 0 0\r\nswitches=/LTEXT\r\nfromtag=EML\r\nfromp1=%s/\r\n"
                        "fromp2=ann\r\ntotag=TF\r\ntop1=%s\r\ntop2=ann\r\ntop3=drain-password\r\n"
                        % (mailbox, os.path.join(root, "out%d.trf" % n)))
        agent_dir = os.path.join(root, "agent")
        port_file = os.path.join(root, "port")
        sim = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "servers", "agent_simulator.py"),
                                "--listen", "127.0.0.1:0", "--port-file", port_file, "--dir", agent_dir,
                                "--name", "runner", "--run", bindir],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(port_file):
            time.sleep(0.01)
        port = int(open(port_file).read())
        env = dict(os.environ, QP_DATA_DIR=data + "/", QP_UNIT_DIR=os.path.join(root, "units"),
                   QP_PORT_MAP="18971=%d" % port)
        start = time.monotonic()
        daemon = subprocess.Popen([os.path.join(bindir, "qpcd")], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

        def back():
            done = 0
            for n in range(1, jobs + 1):
                out = os.path.join(folder, "job_results", "%d.out" % n)
                log = os.path.join(folder, "job_logs", "%d.log" % n)
                if os.path.exists(log) and os.path.exists(out) and os.path.getsize(out) > 0:
                    done += 1
            return done

        deadline = start + max(600, jobs * 10)
        done = 0
        peak = 0
        while time.monotonic() < deadline:
            peak = max(peak, peak_kib(daemon.pid))
            done = back()
            if done == jobs:
                break
            time.sleep(0.2)
        seconds = time.monotonic() - start
        peak = max(peak, peak_kib(daemon.pid))
        daemon.send_signal(signal.SIGTERM)
        daemon.wait()
        sim.kill()
        sim.wait()
        taken = collections.Counter(open(os.path.join(agent_dir, "taken.txt")).read().split())
        twice = sum(1 for count in taken.values() if count > 1)
        return seconds, jobs - done, twice, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bindir")
    parser.add_argument("--jobs", type=int, default=200)
    parser.add_argument("--messages", type=int, default=10, help="messages per folder of the mailbox")
    parser.add_argument("--max", type=int, default=8, help="MaxSimultaneous")
    options = parser.parse_args()
    seconds, lost, twice, peak = drain(os.path.abspath(options.bindir), options.jobs, options.messages, options.max)
    print("| jobs | MaxSimultaneous | drained in s | jobs/s | lost | run twice | qpcd peak MB |")
    print("|---|---|---|---|---|---|---|")
    print("| %d | %d | %.1f | %.2f | %d | %d | %.1f |" % (options.jobs, options.max, seconds, options.jobs / seconds,
                                                          lost, twice, peak / 1024))
    return 0 if lost == 0 and twice == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
