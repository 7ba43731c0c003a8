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
sent twice), kills succeed for jobs with a file
DIR/jobs/<number> (which goes) and give 5 for the others. Every record the
daemon sends is logged as one JSON line in DIR/requests.jsonl: "command",
"fields" (every field as decoded), "name", "length" and "sha256" (of the
file received or served), "reserved_nonzero", and "config": a received
"qpcd.cfg", or the one of a received zip, decoded by agent_config.py.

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
"""
import argparse
import hashlib
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_config  # noqa: E402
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
        config = agent_config.config_of(name, data)
        if config is not None:
            entry["config"] = config
        refused = "refuse-file" in self.faults
        self.reply(conn, request, Status=1 if refused else 0, FileLength=len(data))
        self.reply(conn, request, Status=0)
        return True

    def serve_file(self, conn, request, entry, name):
        path = os.path.join(self.folder, "serve", os.path.basename(name.replace("\\", "/")))
        entry["name"] = name
        if not name or not os.path.isfile(path):
            self.reply(conn, request, Status=1, FileLength=0)
            return True
        with open(path, "rb") as source:
            data = source.read()
        entry.update(length=len(data), sha256=hashlib.sha256(data).hexdigest())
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
        job = os.path.join(self.folder, "jobs", str(request["ProcessOrJob"]))
        if os.path.exists(job):
            os.remove(job)
            self.reply(conn, request, Status=0)
        else:
            self.reply(conn, request, Status=5)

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
            except FileNotFoundError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listen", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--name", default="agent-sim")
    parser.add_argument("--build", default="1562")
    parser.add_argument("--running", type=int)
    parser.add_argument("--fault", action="append")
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
