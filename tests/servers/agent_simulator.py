#!/usr/bin/python3
"""An agent program for the console daemon's tests, written from the agent
protocol's published tables (agent_record.py, Python's struct): it listens,
greets each connection with a line, and answers the requests 2 (a file
sent to it), 10 (a file asked for), 11 (its name and build), 15 (kill a
job), 16 (goodbye) and 17 (its log).

  agent_simulator.py --listen HOST[:PORT] --port-file FILE --dir DIR
                     [--name N] [--build N] [--running N] [--fault F]...

Several simulators may share one port on 127.0.0.1, 127.0.0.2 ...: start the
first on port 0 and the others on the port it wrote. Files sent to it land
in DIR/received/ (by base name), files asked for come from DIR/serve/
(request 17 serves DIR/serve/agent.log; a "results.zip" served goes once
the daemon acknowledges every byte of it, so results are never lost nor
sent twice), kills and cancellation lists are those of agent_control.py.
Every record the daemon sends is logged as one JSON line in
DIR/requests.jsonl: "command", "fields" (every field as decoded), "name",
"length" and "sha256" (of the file received or served),
"reserved_nonzero", and "config": a received "qpcd.cfg", or the one of a
received zip, decoded by agent_config.py.

Run mode (--run BINDIR): each "N.job" or "N.hipri.job" in a received zip
becomes a job control file by the rule of docs/formats/agent-protocol.md
and runs as BINDIR/qpcmd /JOBNO N in DIR/run/N/, at most MaxSimultaneous
(of the request that brought it) at once; DIR/jobs/N exists while it runs,
so replies report the jobs running. A job number is taken once
(DIR/taken.txt). When a job ends, its N.status, N.dat and job log
("N.log") wait in DIR/results/ and go out in the next "results.zip"; the
highest number running at once is in DIR/peak.

Faults:
  one-byte-greeting   greet with one character and no line end
  no-greeting         say nothing after accepting
  name-only           answer 11 with the name alone, without ";build"
  reply-in-pieces     send every reply record in three pieces, with pauses
  no-reply            read requests and never answer them
  drop                close the connection on the first request
  garbage             answer the first request with bytes that are no record, then close
  refuse-file         answer 2 with Status 1
  silence-mid-file    send half of a served file, then nothing more
  huge-length         announce a served file of 4 GB, then close
  cut-kill-reply      answer 15 with half a record, then close
"""
import argparse
import subprocess
import zipfile
import hashlib
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_config  # noqa: E402
import agent_control  # noqa: E402
import agent_record  # noqa: E402

SIZE = agent_record.SIZE
BLOCK = agent_record.BLOCK


class Agent:
    def __init__(self, options):
        self.options = options
        self.faults = set(options.fault or [])
        self.folder = options.dir
        for sub in ("received", "serve", "jobs"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        self.log_lock = threading.Lock()
        self.results_lock = threading.Lock()
        self.run_lock = threading.Condition()
        self.waiting = []
        self.running = 0
        self.limit = 1
        if options.run:
            for sub in ("run", "results", "sending"):
                os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
            threading.Thread(target=self.scheduler, daemon=True).start()

    def log(self, entry):
        with self.log_lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="utf-8") as log:
                log.write(json.dumps(entry, sort_keys=True) + "\n")

    def running_jobs(self):
        if self.options.running is not None:
            return self.options.running
        return len(os.listdir(os.path.join(self.folder, "jobs")))

    # --- the wire -------------------------------------------------------
    @staticmethod
    def read_exact(conn, count):
        data = b""
        while len(data) < count:
            chunk = conn.recv(count - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def read_record(self, conn):
        data = self.read_exact(conn, SIZE)
        return None if data is None else agent_record.decode(agent_record.scramble(data))

    def send_record(self, conn, fields):
        data = agent_record.scramble(agent_record.encode(fields))
        if "reply-in-pieces" in self.faults:
            for start, end in ((0, 400), (400, 800), (800, SIZE)):
                conn.sendall(data[start:end])
                time.sleep(0.05)
        else:
            conn.sendall(data)

    def reply(self, conn, request, **fields):
        fields.setdefault("Command", request["Command"])
        fields.setdefault("RunningJobs", self.running_jobs())
        fields.setdefault("AgentProcess", os.getpid())
        self.send_record(conn, fields)

    # --- the requests ---------------------------------------------------
    def receive_file(self, conn, request, entry):
        length = request["FileLength"]
        data = b""
        while len(data) < length:
            block = self.read_exact(conn, min(BLOCK, length - len(data)))
            if block is None:
                break
            data += agent_record.scramble(block)
        name = os.path.basename(request["Text"].replace("\\", "/")) or "unnamed"
        if name in (".", ".."):
            name = "unnamed"
        entry.update(name=request["Text"], length=len(data), sha256=hashlib.sha256(data).hexdigest())
        if len(data) < length:
            self.log(entry)
            return False
        with open(os.path.join(self.folder, "received", name), "wb") as out:
            out.write(data)
        if self.options.run and name.endswith(".zip"):
            self.take_jobs(data, request["MaxSimultaneous"])
        config = agent_config.config_of(name, data)
        if config is not None:
            entry["config"] = config
        refused = "refuse-file" in self.faults
        self.reply(conn, request, Status=1 if refused else 0, FileLength=len(data))
        self.reply(conn, request, Status=0)
        return True

    def serve_file(self, conn, request, entry, name):
        if self.options.run and name == "results.zip":
            self.pack_results()
        path = os.path.join(self.folder, "serve", os.path.basename(name.replace("\\", "/")))
        entry["name"] = name
        if not name or not os.path.isfile(path):
            self.reply(conn, request, Status=1, FileLength=0)
            return True
        with open(path, "rb") as source:
            data = source.read()
        entry.update(length=len(data), sha256=hashlib.sha256(data).hexdigest())
        if "huge-length" in self.faults:
            # A length no file of ours has, then the connection closed.
            entry["length"] = 0xFFFFFFFF
            self.log(entry)
            self.reply(conn, request, Status=0, FileLength=0xFFFFFFFF)
            return False
        self.reply(conn, request, Status=0, FileLength=len(data))
        wire = agent_record.scramble_blocks(data)
        if "silence-mid-file" in self.faults:
            entry["silent_after"] = len(wire) // 2
            self.log(entry)
            conn.sendall(wire[:len(wire) // 2])
            # Silent until the daemon gives up: its acknowledgement, then its close.
            ack = self.read_record(conn)
            if ack is not None:
                self.log({"command": ack["Command"], "acknowledgement": True,
                          "reserved_nonzero": ack.pop("reserved_nonzero"), "fields": ack})
            while conn.recv(65536):
                pass
            return False
        conn.sendall(wire)
        return True

    def kill(self, conn, request):
        self.reply(conn, request, Status=agent_control.kill(self, request["ProcessOrJob"]))

    def serve(self, conn):
        with conn:
            if "no-greeting" in self.faults:
                while conn.recv(65536):
                    pass
                return
            greeting = b"A" if "one-byte-greeting" in self.faults else (
                "Quorvane agent %s ready\r\n" % self.options.name).encode()
            conn.sendall(greeting)
            first = True
            while True:
                request = self.read_record(conn)
                if request is None:
                    return
                entry = {"command": request["Command"], "fields": request,
                         "reserved_nonzero": request.pop("reserved_nonzero")}
                command = request["Command"]
                if first and "drop" in self.faults:
                    self.log(entry)
                    return
                if first and "garbage" in self.faults:
                    self.log(entry)
                    conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\nnot an agent\r\n")
                    return
                first = False
                if "no-reply" in self.faults:
                    self.log(entry)
                    continue
                go_on = True
                if command == 2:
                    go_on = self.receive_file(conn, request, entry)
                elif command == 10:
                    go_on = self.serve_file(conn, request, entry, request["Text"])
                elif command == 17:
                    go_on = self.serve_file(conn, request, entry, "agent.log")
                elif command == 11:
                    text = self.options.name
                    if "name-only" not in self.faults:
                        text += ";%s" % self.options.build
                    self.reply(conn, request, Text=text)
                elif command == 15:
                    if "cut-kill-reply" in self.faults:
                        self.log(entry)
                        conn.sendall(agent_record.scramble(agent_record.encode({"Command": 15}))[:SIZE // 2])
                        return
                    self.kill(conn, request)
                elif command == 16:
                    self.log(entry)
                    return
                if not go_on:
                    return
                self.log(entry)
                if command in (10, 17) and entry.get("length") is not None:
                    ack = self.read_record(conn)
                    if ack is None:
                        return
                    self.log({"command": ack["Command"], "acknowledgement": True,
                              "reserved_nonzero": ack.pop("reserved_nonzero"), "fields": ack})
                    if command == 10 and request["Text"] == "results.zip" and ack["FileLength"] == entry["length"]:
                        self.results_acknowledged(entry["sha256"])

    def results_acknowledged(self, sha256):
        path = os.path.join(self.folder, "serve", "results.zip")
        with self.results_lock:
            try:
                with open(path, "rb") as served:
                    if hashlib.sha256(served.read()).hexdigest() == sha256:
                        os.remove(path)
                        sending = os.path.join(self.folder, "sending")
                        if os.path.isdir(sending):
                            for name in os.listdir(sending):
                                os.remove(os.path.join(sending, name))
            except FileNotFoundError:
                pass

    # --- run mode -------------------------------------------------------
    def pack_results(self):
        """Makes serve/results.zip of the waiting results, unless one not
        yet acknowledged is there (it goes again as it is)."""
        with self.results_lock:
            path = os.path.join(self.folder, "serve", "results.zip")
            if os.path.exists(path):
                return
            results = os.path.join(self.folder, "results")
            sending = os.path.join(self.folder, "sending")
            names = sorted(os.listdir(results))
            if not names:
                return
            for name in names:
                os.replace(os.path.join(results, name), os.path.join(sending, name))
            with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
                for name in sorted(os.listdir(sending)):
                    z.write(os.path.join(sending, name), name)
            os.replace(path + ".tmp", path)

    def take_jobs(self, data, limit):
        """The jobs of a received zip, each number once."""
        import io
        taken_path = os.path.join(self.folder, "taken.txt")
        with self.run_lock:
            taken = set(open(taken_path).read().split()) if os.path.exists(taken_path) else set()
            try:
                archive = zipfile.ZipFile(io.BytesIO(data))
            except zipfile.BadZipFile:
                return
            cancelled = agent_control.take_cancel_list(self, archive)
            for member in archive.namelist():
                base = member.replace("\\", "/").rsplit("/", 1)[-1]
                if not (base.endswith(".job")):
                    continue
                number = base.split(".")[0]
                if not number.isdigit() or number in taken or number in cancelled:
                    continue
                taken.add(number)
                with open(taken_path, "a") as f:
                    f.write(number + "\n")
                folder = os.path.join(self.folder, "run", number)
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, number + ".job"), "wb") as f:
                    f.write(archive.read(member))
                self.waiting.append(number)
            self.limit = max(1, limit)
            self.run_lock.notify_all()

    @staticmethod
    def control_file(job):
        """The job control file for a queued job's key=value lines."""
        keys = {}
        for line in job.decode("latin-1").splitlines():
            key, _, value = line.partition("=")
            keys.setdefault(key.strip().lower(), value)
        text = "[SwitchData]\n%s\n[Migrating]\n%s\n" % (keys.get("switches", ""), keys.get("datatypes", "1 0 0 0"))
        for side, prefix in (("From", "from"), ("To", "to")):
            for kind in ("Email", "AB", "Cal", "Task"):
                text += "[%s%s]\n%s\n" % (kind, side, keys.get(prefix + "tag", ""))
                for n in range(1, 5):
                    text += keys.get("%sp%d" % (prefix, n), "") + "\n"
                text += "0\n"
        return text + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n"

    def scheduler(self):
        while True:
            with self.run_lock:
                while not self.waiting or self.running >= self.limit:
                    self.run_lock.wait()
                number = self.waiting.pop(0)
                self.running += 1
                peak_path = os.path.join(self.folder, "peak")
                peak = int(open(peak_path).read()) if os.path.exists(peak_path) else 0
                with open(peak_path, "w") as f:
                    f.write(str(max(peak, self.running)))
            threading.Thread(target=self.run_job, args=(number,), daemon=True).start()

    def run_job(self, number):
        folder = os.path.join(self.folder, "run", number)
        marker = os.path.join(self.folder, "jobs", number)
        open(marker, "w").close()
        try:
            with open(os.path.join(folder, number + ".job"), "rb") as f:
                control = self.control_file(f.read())
            control_path = os.path.join(folder, number + ".qpd")
            with open(control_path, "w", encoding="latin-1") as f:
                f.write(control)
            env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=os.path.join(folder, "home"))
            with open(os.path.join(folder, "qpcmd.out"), "wb") as out:
                process = subprocess.Popen([os.path.join(self.options.run, "qpcmd"), "/F", control_path,
                                            "/JOBNO", number, "/D", os.path.join(folder, "work") + "/"],
                                           stdout=out, stderr=subprocess.STDOUT, env=env)
                with open(os.path.join(folder, "pid"), "w") as f:
                    f.write(str(process.pid))
                process.wait()
            with self.results_lock:
                results = os.path.join(self.folder, "results")
                wanted = {number + ".status": number + ".status", number + ".dat": number + ".dat",
                          "qplog-%s.txt" % number: number + ".log"}
                for root, _, files in os.walk(folder):
                    for name in files:
                        if name in wanted:
                            os.replace(os.path.join(root, name), os.path.join(results, wanted.pop(name)))
                agent_control.report_killed_job(self, number, results)
        finally:
            os.remove(marker)
            with self.run_lock:
                self.running -= 1
                self.run_lock.notify_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listen", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--name", default="agent-sim")
    parser.add_argument("--build", default="1562")
    parser.add_argument("--running", type=int)
    parser.add_argument("--fault", action="append")
    parser.add_argument("--run", help="folder of qpcmd: run the jobs received")
    options = parser.parse_args()
    host, _, port = options.listen.partition(":")
    agent = Agent(options)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, int(port or 0)))
    server.listen(16)
    with open(options.port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.getsockname()[1])
    os.replace(options.port_file + ".tmp", options.port_file)
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=agent.serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
