#!/usr/bin/python3
"""A CalDAV calendar read through a listing page, against python3-caldav:
Debian's radicale (on a free loopback port, its own temporary folder, one
htpasswd user) holds a calendar of N one-hour events (the events of
connectors/qpole/tests/radicale_seed.py, written into its file store after
a MKCALENDAR). In front of it runs a small listing front
(bench/qpole_caldav_front.py): the collection's address answers with a
listing page whose anchors name the N items, every other request is passed
on to radicale, and every request and connection is counted. Every reader
goes through the front:

- qpcmd (CalFrom "VCS" with the front's address, CalTo "VCS" into a file):
  the connector downloads the page and then each item over one connection;
- python3-caldav (bench/qpole_caldav_python.py): the collection's events
  with their data, as its Calendar.events() asks for them;
- a Python loop (bench/qpole_caldav_items.py) making the connector's own
  requests (the page, then a GET per item over one connection), which
  shows what the server costs per item apart from the reader.

    bench/qpole_caldav.py [--items 1000 10000] [--repeat 3] [--bin FOLDER] [--keep]

Reported per size and reader: events per second (medians), the ratio
(connector / Python), HTTP requests and connections per event, peak
resident memory (GNU time's), and the connector's cost per event in
milliseconds, which stays flat from 1,000 to 10,000 events when the
reader's cost per item does not grow. It is a measurement, not a test: it
stays out of CI."""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
USER, PASSWORD = "bench", "bench-Pw0rd"
SEED = os.path.join(REPO, "connectors", "qpole", "tests", "radicale_seed.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, process, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def peak_kib(time_output):
    for line in time_output.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return 0


class Radicale:
    def __init__(self, folder):
        self.port = free_port()
        with open(os.path.join(folder, "users"), "w") as users:
            users.write("%s:%s\n" % (USER, PASSWORD))
        config = os.path.join(folder, "config")
        with open(config, "w") as out:
            out.write("[server]\nhosts = 127.0.0.1:%d\nmax_connections = 64\n[auth]\ntype = htpasswd\n"
                      "htpasswd_filename = %s\nhtpasswd_encryption = plain\n[rights]\ntype = owner_only\n"
                      "[storage]\nfilesystem_folder = %s\n[web]\ntype = none\n[logging]\nlevel = warning\n"
                      % (self.port, os.path.join(folder, "users"), os.path.join(folder, "collections")))
        self.storage = os.path.join(folder, "collections")
        self.log = open(os.path.join(folder, "radicale.log"), "w")
        self.process = subprocess.Popen([PYTHON, "-m", "radicale", "--config", config],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_port(self.port, self.process):
            raise SystemExit("radicale did not start; see %s" % self.log.name)

    def store_events(self, collection, count):
        """Writes the events straight into the collection's folder of
        radicale's file store: a PUT costs radicale a quarter of a second
        or more, so 10,000 of them would take most of an hour. radicale
        reads the files as if they had been PUT (the listing front's
        PROPFIND, before any measurement, fills its cache)."""
        sys.path.insert(0, os.path.dirname(SEED))
        import radicale_seed
        folder = os.path.join(self.storage, "collection-root", *collection.strip("/").split("/"))
        if not os.path.isdir(folder):
            raise SystemExit("no collection folder %s" % folder)
        for number in range(count):
            with open(os.path.join(folder, "event-%d.ics" % number), "w", newline="") as out:
                out.write(radicale_seed.event(number))

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Front:
    def __init__(self, folder, radicale_port, collection):
        self.port = free_port()
        self.stats = os.path.join(folder, "front.json")
        self.log = open(os.path.join(folder, "front.log"), "w")
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "qpole_caldav_front.py"), str(self.port), str(radicale_port), collection,
             USER, PASSWORD, self.stats], stdout=self.log, stderr=subprocess.STDOUT)
        # It listens once it has listed the collection by PROPFIND, which
        # takes radicale minutes at 10,000 items.
        if not wait_port(self.port, self.process, seconds=1800):
            raise SystemExit("the listing front did not start; see %s" % self.log.name)

    def counts(self):
        """(requests, connections) since the last call."""
        os.kill(self.process.pid, 10)  # SIGUSR1: write the counts and start again
        for _ in range(50):
            time.sleep(0.1)
            if os.path.exists(self.stats):
                with open(self.stats) as source:
                    data = json.load(source)
                os.remove(self.stats)
                return data["requests"], data["connections"]
        return 0, 0

    def stop(self):
        self.process.terminate()
        self.process.wait()


def run_connector(bin_dir, folder, url, number):
    job = os.path.join(folder, "job%d.qpd" % number)
    output = os.path.join(folder, "out%d.vcs" % number)

    def side(section, tag, database):
        return "[%s]\n%s\n%s\n%s\n\n\n0\n" % (section, tag, database, USER)
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 0 1 0\n" + side("CalFrom", "VCS", url + "|" + USER + "|" + PASSWORD)
                  + side("CalTo", "VCS", output) + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    work = os.path.join(folder, "work%d" % number)
    os.makedirs(work)
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=os.path.join(folder, "home"), TZ="UTC")
    started = time.time()
    done = subprocess.run(["/usr/bin/time", "-v", os.path.join(bin_dir, "qpcmd"), "/F", job, "/JOBNO", str(number),
                           "/D", work + "/"], env=env, capture_output=True, text=True)
    seconds = time.time() - started
    with open(output, errors="replace") if os.path.exists(output) else open(os.devnull) as source:
        events = source.read().count("BEGIN:VEVENT")
    log = os.path.join(folder, "job%d" % number, "qplog-%d.txt" % number)
    # The job's own time: from qpcmd's start to its last log line (the pause
    # before it exits is not work).
    try:
        with open(log, errors="replace") as source:
            lines = [line for line in source if line[:2].isdigit()]
        first = time.strptime(lines[0][:19], "%m/%d/%Y %H:%M:%S")
        last = time.strptime(lines[-1][:19], "%m/%d/%Y %H:%M:%S")
        seconds = min(seconds, max(time.mktime(last) - time.mktime(first) + 1, 0.001))
    except (OSError, IndexError, ValueError):
        pass
    return events, seconds, peak_kib(done.stderr)


def run_python(url, script="qpole_caldav_python.py"):
    done = subprocess.run(["/usr/bin/time", "-v", PYTHON, os.path.join(HERE, script), url, USER, PASSWORD],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("%s failed: %s" % (script, done.stderr[-2000:]))
    events, inner = done.stdout.split()
    return int(events), float(inner), peak_kib(done.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--keep", action="store_true", help="keep each size's folder (jobs, logs, outputs)")
    args = parser.parse_args()
    for count in args.items:
        folder = tempfile.mkdtemp(prefix="qpole-caldav-")
        radicale = front = None
        try:
            os.makedirs(os.path.join(folder, "data"))
            radicale = Radicale(folder)
            collection = "/%s/bench/" % USER
            seeded = subprocess.run([PYTHON, SEED, "events", "http://127.0.0.1:%d%s" % (radicale.port, collection),
                                     USER, PASSWORD, "0"], capture_output=True, text=True)
            if seeded.returncode != 0:
                raise SystemExit("MKCALENDAR failed: " + seeded.stderr[-2000:])
            radicale.store_events(collection, count)
            front = Front(folder, radicale.port, collection)
            url = "http://127.0.0.1:%d%s" % (front.port, collection.rstrip("/"))
            readers = [
                ("connector", lambda number: run_connector(args.bin, folder, url, number)),
                ("caldav", lambda number: run_python(url + "/")),
                ("python GETs", lambda number: run_python(url, "qpole_caldav_items.py")),
            ]
            seconds = {name: [] for name, _ in readers}
            requests = {}
            peaks = {name: 0 for name, _ in readers}
            front.counts()
            for round_number in range(args.repeat):
                for name, read in readers:
                    events, taken, peak = read(round_number + 1)
                    if events != count:
                        raise SystemExit("%s read %d of %d events (see %s)" % (name, events, count, folder))
                    seconds[name].append(taken)
                    peaks[name] = max(peaks[name], peak)
                    requests[name] = front.counts()
            rates = {name: count / statistics.median(seconds[name]) for name, _ in readers}
            print("%d events:" % count)
            for name, _ in readers:
                print("  %-12s %8.1f events/s  %6.3f ms/event  %5.3f requests/event  %7.5f connections/event  "
                      "peak %d KiB" % (name, rates[name], 1000.0 / rates[name], requests[name][0] / count,
                                       requests[name][1] / count, peaks[name]))
            print("  ratio (connector / python3-caldav): %.2f" % (rates["connector"] / rates["caldav"]))
            print("  ratio (connector / python GETs, the same requests): %.2f"
                  % (rates["connector"] / rates["python GETs"]))
            sys.stdout.flush()
        finally:
            if front:
                front.stop()
            if radicale:
                radicale.stop()
            if args.keep:
                print("  kept " + folder)
            else:
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
