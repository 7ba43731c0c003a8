#!/usr/bin/python3
"""A scripted IMAP server on 127.0.0.1 for the IMAP connector's tests
(Debian's Python, standard library only).

    scripted_imap.py --script script.json --log lines.jsonl --port-file port.txt
                     [--cert server.pem --key server.key [--old-tls]]
                     [--receive-buffer BYTES]

It binds port 0, writes the port it got to --port-file (whole, so a reader
never sees half of it) and serves until it is stopped (SIGTERM). With
--cert and --key every connection is TLS from its first byte (as on port
993); --old-tls also accepts TLS 1.0 at OpenSSL's security level 0.
--receive-buffer makes the kernel's receive window small, so a client's
large send has to wait for the script's slow reads.

script.json holds {"connections": [CONNECTION, ...]}; the n-th connection
accepted plays the n-th CONNECTION (the last one repeats). A CONNECTION is
{"steps": [STEP, ...]}, run in order:
    {"send": "text"}                 sends the text (UTF-8; write "\\r\\n" line ends)
    {"send_repeat": ["x", 30000]}    sends the text that many times
    {"read_line": true}              waits for one client line
    {"read_bytes": N, "slow": true}  reads N bytes (slowly: small reads with pauses)
    {"read_literal": true}           waits for a client line ending in "{N}", answers
                                     "+ Ready for literal data", reads the N bytes and
                                     the line that ends the command (an APPEND); a
                                     non-synchronizing "{N+}" (RFC 7888) gets no "+"
    {"pause": 0.2}                   waits that many seconds
    {"close": true}                  closes the connection (the script ends)
When the steps are done the server goes on reading and recording the
client's lines until the client closes.

Every client line (without its CR LF) is appended to --log as one JSON
line {"connection": n, "line": "..."} (undecodable bytes as \\ufffd); a
"read_bytes" step logs {"connection": n, "bytes": N, "sha256": "..."}; a
TLS connection first logs {"connection": n, "tls": "TLSv1.3"}.
"""
import argparse
import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import time


class Connection:
    def __init__(self, server, sock, number, steps):
        self.server = server
        self.sock = sock
        self.number = number
        self.steps = steps
        self.pending = b""

    def log(self, entry):
        entry = dict(entry, connection=self.number)
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def read_line(self):
        while b"\n" not in self.pending:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        if line.endswith(b"\r"):
            line = line[:-1]
        text = line.decode("utf-8", "replace")
        self.log({"line": text})
        return text

    def read_bytes(self, count, slow):
        digest = hashlib.sha256()
        got = min(count, len(self.pending))
        digest.update(self.pending[:got])
        self.pending = self.pending[got:]
        while got < count:
            data = self.sock.recv(min(4096 if slow else 65536, count - got))
            if not data:
                break
            digest.update(data)
            got += len(data)
            if slow:
                time.sleep(0.002)
        self.log({"bytes": got, "sha256": digest.hexdigest()})

    def run(self):
        try:
            if isinstance(self.sock, ssl.SSLSocket):
                self.log({"tls": self.sock.version()})
            for step in self.steps:
                if "send" in step:
                    self.sock.sendall(step["send"].encode("utf-8"))
                elif "send_repeat" in step:
                    text, times = step["send_repeat"]
                    self.sock.sendall(text.encode("utf-8") * int(times))
                elif step.get("read_line"):
                    if self.read_line() is None:
                        return
                elif step.get("read_literal"):
                    line = self.read_line()
                    if line is None or not line.endswith("}") or "{" not in line:
                        return
                    count = line[line.rindex("{") + 1:-1]
                    if count.endswith("+"):
                        count = count[:-1]
                    else:
                        self.sock.sendall(b"+ Ready for literal data\r\n")
                    self.read_bytes(int(count), False)
                    if self.read_line() is None:
                        return
                elif "read_bytes" in step:
                    self.read_bytes(int(step["read_bytes"]), bool(step.get("slow")))
                elif "pause" in step:
                    time.sleep(float(step["pause"]))
                elif step.get("close"):
                    return
            while self.read_line() is not None:
                pass
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


class Server:
    def __init__(self, args):
        with open(args.script, encoding="utf-8") as source:
            self.connections = json.load(source)["connections"]
        self.log_path = args.log
        self.log_lock = threading.Lock()
        self.context = None
        if args.cert:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            if args.old_tls:
                self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
                self.context.minimum_version = ssl.TLSVersion.TLSv1
            self.context.load_cert_chain(args.cert, args.key)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if args.receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.receive_buffer)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)

    def serve(self):
        number = 0
        while True:
            sock, _ = self.listener.accept()
            steps = self.connections[min(number, len(self.connections) - 1)]["steps"]
            threading.Thread(target=self.start, args=(sock, number, steps), daemon=True).start()
            number += 1

    def start(self, sock, number, steps):
        if self.context:
            try:
                sock = self.context.wrap_socket(sock, server_side=True)
            except (OSError, ssl.SSLError) as error:
                with self.log_lock:
                    with open(self.log_path, "a", encoding="utf-8") as log:
                        log.write(json.dumps({"connection": number, "handshake_failed": str(error)}) + "\n")
                sock.close()
                return
        Connection(self, sock, number, steps).run()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--old-tls", action="store_true")
    parser.add_argument("--receive-buffer", type=int, default=0)
    args = parser.parse_args()
    open(args.log, "a").close()
    server = Server(args)
    temporary = args.port_file + ".part"
    with open(temporary, "w") as out:
        out.write("%d\n" % server.listener.getsockname()[1])
    os.rename(temporary, args.port_file)
    try:
        server.serve()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
