#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 in front of an IMAP server that kills its client
(SIGKILL) at an exact moment of the client's n-th APPEND, for tests of a
job stopped while a message is in flight (Debian's Python, standard library
only).

    imap_kill_proxy.py --upstream-port PORT --port-file port.txt --pid-file client.pid
                       --kill-at MOMENT:N [--log events.txt]

It binds port 0, writes the port it got to --port-file (whole) and serves
until it is stopped (SIGTERM). Every connection is passed on to the
upstream server on 127.0.0.1 byte for byte; the client's commands are
followed line by line, their literals ("{n}" and "{n+}") skipped, so that
the APPEND commands are counted across all connections. MOMENT is one of:
    literal   the n-th APPEND's line and half of its literal reach the server,
              then the client is killed (the server never has the message)
    answer    the n-th APPEND reaches the server whole and the server answers
              it; the client is killed before the answer reaches it (the
              server holds the message, the client never heard so)
    answered  the server's answer to the n-th APPEND reaches the client, then
              the client is killed at once
The client is the process whose id --pid-file holds when the moment comes.
Once it has killed, the proxy passes everything on untouched. --log gets one
line per event ("append N TAG", "killed MOMENT N").
"""
import argparse
import os
import re
import signal
import socket
import sys
import threading

LITERAL = re.compile(rb"\{(\d+)\+?\}\r?\n$")


class Proxy:
    def __init__(self, args):
        self.upstream_port = args.upstream_port
        self.pid_file = args.pid_file
        moment, count = args.kill_at.split(":")
        self.moment, self.count = moment, int(count)
        self.log_path = args.log
        self.lock = threading.Lock()
        self.appends = 0
        self.killed = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)

    def log(self, text):
        if self.log_path:
            with self.lock:
                with open(self.log_path, "a") as out:
                    out.write(text + "\n")

    def kill(self):
        with self.lock:
            if self.killed:
                return
            self.killed = True
        with open(self.pid_file) as source:
            pid = int(source.read().split()[0])
        os.kill(pid, signal.SIGKILL)
        self.log("killed %s:%d" % (self.moment, self.count))

    def serve(self):
        while True:
            client, _ = self.listener.accept()
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            session = Session(self, client, upstream)
            threading.Thread(target=session.from_client, daemon=True).start()
            threading.Thread(target=session.from_server, daemon=True).start()


class Session:
    def __init__(self, proxy, client, upstream):
        self.proxy = proxy
        self.client = client
        self.upstream = upstream
        self.watched_tag = None  # the tag of the n-th APPEND, once it is on its way

    def close(self):
        for sock in (self.client, self.upstream):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def read_more(self, pending):
        data = self.client.recv(65536)
        if not data:
            return None
        return pending + data

    def from_client(self):
        pending = b""
        try:
            while True:
                while b"\n" not in pending:
                    pending = self.read_more(pending)
                    if pending is None:
                        self.close()
                        return
                line, pending = pending.split(b"\n", 1)
                line += b"\n"
                number = None
                words = line.split(b" ", 2)
                if len(words) > 2 and words[1].upper() == b"APPEND":
                    with self.proxy.lock:
                        self.proxy.appends += 1
                        number = self.proxy.appends
                    self.proxy.log("append %d %s" % (number, words[0].decode("ascii", "replace")))
                    if number == self.proxy.count and not self.proxy.killed:
                        self.watched_tag = words[0]
                self.upstream.sendall(line)
                found = LITERAL.search(line)
                if not found:
                    continue
                size = int(found.group(1))
                while len(pending) < size:
                    pending = self.read_more(pending)
                    if pending is None:
                        self.close()
                        return
                literal, pending = pending[:size], pending[size:]
                if number == self.proxy.count and self.proxy.moment == "literal" and not self.proxy.killed:
                    self.upstream.sendall(literal[:size // 2])
                    self.proxy.kill()
                    self.close()
                    return
                self.upstream.sendall(literal)
        except OSError:
            self.close()

    def from_server(self):
        pending = b""
        try:
            while True:
                data = self.upstream.recv(65536)
                if not data:
                    if pending:
                        self.client.sendall(pending)
                    self.close()
                    return
                pending += data
                if self.watched_tag is None or self.proxy.killed:
                    self.client.sendall(pending)
                    pending = b""
                    continue
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    line += b"\n"
                    if line.startswith(self.watched_tag + b" ") and self.proxy.moment in ("answer", "answered"):
                        if self.proxy.moment == "answered":
                            self.client.sendall(line)
                        self.proxy.kill()
                        self.close()
                        return
                    self.client.sendall(line)
        except OSError:
            self.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--pid-file", required=True)
    parser.add_argument("--kill-at", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()
    proxy = Proxy(args)
    temporary = args.port_file + ".part"
    with open(temporary, "w") as out:
        out.write("%d\n" % proxy.listener.getsockname()[1])
    os.rename(temporary, args.port_file)
    try:
        proxy.serve()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
