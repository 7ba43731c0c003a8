#!/usr/bin/python3
"""The console daemon's filing of status records: results zips of 10,000
and 100,000 job status records (one ".status" member) fetched by qpcd from
the agent simulator and passed to a console on the status socket
("qpcd-status.sock", LogToPipe=1); records per second and microseconds per
record, so a per-record cost that grows with the file shows.

  bench/qpcd_results.py QPCD [--records 10000,100000]

QPCD is a release build's bin/qpcd. Timed from the daemon's log: the first
to the last "Sending to pipe" line of the zip. The console counts the
packets it got. The peer is Python turning the same records into pipe
records with struct and sending them on a packet socket pair. Everything
happens in a temporary folder that goes afterwards.
"""
import argparse
import datetime
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "daemon", "tests"))
import results_zip  # noqa: E402

LOG_TIME = re.compile(r"^(\d+)/(\d+)/(\d+) (\d+):(\d+):(\d+):(\d+): \(qpc\): (.*)$")


def log_times(path, text):
    times = []
    with open(path, encoding="latin-1") as log:
        for line in log:
            m = LOG_TIME.match(line.rstrip("\n"))
            if m and m.group(8).startswith(text):
                mo, d, y, h, mi, s, ms = (int(g) for g in m.groups()[:7])
                times.append(datetime.datetime(y, mo, d, h, mi, s, ms * 1000).timestamp())
    return times


def status_record():
    return results_zip.status_bytes({"FolderText": "Inbox", "JobNumber": 7, "MessageCount": 1, "ActionCode": 0})


def make_zip(path, count):
    record = status_record()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("7.status", record * count)
    return record


def console(path, counts, stop):
    while not os.path.exists(path) and not stop.is_set():
        time.sleep(0.01)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect(path)
    s.settimeout(0.2)
    while not stop.is_set():
        try:
            packet = s.recv(4096)
        except socket.timeout:
            continue
        if not packet:
            break
        counts[0] += 1


def run_qpcd(qpcd, count):
    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        folder = os.path.join(data, "qpcd")
        os.makedirs(os.path.join(folder, "std_jobs"))
        os.makedirs(os.path.join(folder, "hipri_jobs"))
        agent_dir = os.path.join(root, "agent")
        os.makedirs(os.path.join(agent_dir, "serve"))
        make_zip(os.path.join(agent_dir, "serve", "results.zip"), count)
        port_file = os.path.join(root, "port")
        sim = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "tests", "servers", "agent_simulator.py"),
                                "--listen", "127.0.0.1:0", "--port-file", port_file, "--dir", agent_dir],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(port_file):
            time.sleep(0.01)
        port = int(open(port_file).read())
        with open(os.path.join(folder, "qpcd.ini"), "w") as f:
            f.write("CheckConfigFrequency=100000\nUploadFrequency=1\nLogToPipe=1\nSendLastRecordOnly=0\n"
                    "Host=127.0.0.1\n")
        counts = [0]
        stop = threading.Event()
        reader = threading.Thread(target=console, args=(os.path.join(folder, "qpcd-status.sock"), counts, stop))
        reader.start()
        env = dict(os.environ, QP_DATA_DIR=data + "/", QP_UNIT_DIR=os.path.join(root, "units"),
                   QP_PORT_MAP="18971=%d" % port)
        daemon = subprocess.Popen([qpcd], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 600
        while counts[0] < count and time.time() < deadline:
            time.sleep(0.05)
        daemon.send_signal(signal.SIGTERM)
        daemon.wait()
        stop.set()
        reader.join()
        sim.kill()
        sim.wait()
        times = log_times(os.path.join(folder, "qpcd.log"), "Sending to pipe")
        return counts[0], (times[-1] - times[0]) if len(times) > 1 else float("nan")


def run_python(count):
    data = status_record() * count
    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    got = [0]

    def drain():
        while got[0] < count:
            b.recv(4096)
            got[0] += 1
    t = threading.Thread(target=drain)
    t.start()
    status = results_zip.STATUS
    pipe = results_zip.PIPE
    start = time.perf_counter()
    for at in range(0, len(data), 660):
        r = status.unpack_from(data, at)
        a.send(pipe.pack(r[0], r[19], r[17], r[1], r[6], 0, r[2], r[3], r[4], r[5], r[7], r[8], r[9], int(r[10]),
                         r[11], 0, r[20], r[21], float(r[16]), r[18], r[22], bytes(504)))
    t.join()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("qpcd")
    parser.add_argument("--records", default="10000,100000")
    options = parser.parse_args()
    print("| records | qpcd records/s | qpcd us/record | console got | Python records/s | Python time / qpcd time |")
    print("|---|---|---|---|---|---|")
    for count in (int(n) for n in options.records.split(",")):
        got, seconds = run_qpcd(options.qpcd, count)
        peer = run_python(count)
        print("| %d | %.0f | %.1f | %d | %.0f | %.2f |" % (count, count / seconds, seconds / count * 1e6, got,
                                                           count / peer, peer / seconds))


if __name__ == "__main__":
    main()
