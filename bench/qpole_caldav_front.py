#!/usr/bin/python3
"""The listing front of bench/qpole_caldav.py (standard library only):

    qpole_caldav_front.py PORT RADICALE_PORT COLLECTION USER PASSWORD STATS

On 127.0.0.1:PORT, HTTP/1.1 with kept connections. A GET of the collection
(with or without its final '/') answers with a listing page whose anchors
name every item of the collection (found once by PROPFIND), in the form a
CalDAV server's browser page links them; every other request goes to
radicale unchanged over a kept connection of the handling thread. On
SIGUSR1 it writes {"requests", "connections"} counted since the last
signal to STATS and starts counting again."""
import http.client
import http.server
import json
import re
import signal
import socket
import socketserver
import sys
import threading
import base64

PORT, RADICALE_PORT, COLLECTION, USER, PASSWORD, STATS = sys.argv[1:7]
AUTH = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
counts = {"requests": 0, "connections": 0}
lock = threading.Lock()
local = threading.local()


def radicale():
    if getattr(local, "connection", None) is None:
        local.connection = http.client.HTTPConnection("127.0.0.1", int(RADICALE_PORT))
    return local.connection


def forward(method, path, headers, body):
    for attempt in range(2):
        try:
            connection = radicale()
            connection.request(method, path, body=body, headers=headers)
            answer = connection.getresponse()
            return answer.status, answer.getheaders(), answer.read()
        except (http.client.HTTPException, OSError):
            local.connection = None
            if attempt:
                raise


def listing_page():
    body = ('<?xml version="1.0"?><propfind xmlns="DAV:"><prop><getetag/></prop></propfind>').encode()
    status, _, answer = forward("PROPFIND", COLLECTION, {"Authorization": AUTH, "Depth": "1",
                                                          "Content-Type": "application/xml"}, body)
    names = sorted(set(re.findall(r"<[^>]*href>[^<]*/([^/<]+\.ics)</[^>]*href>", answer.decode("utf-8"))))
    rows = "".join('<tr><td><a href="/sabre/caldav.php/calendars/%s/bench/%s?export">%s</a></td></tr>\n'
                   % (USER, name, name) for name in names)
    return ("<!DOCTYPE html>\n<html><body><table>\n%s</table></body></html>\n" % rows).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # Without this the answer's head and body go out as two segments and
        # the second waits for the reader's delayed acknowledgement (tens of
        # milliseconds per request, on every reader alike).
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().setup()
        with lock:
            counts["connections"] += 1

    def log_message(self, *args):
        pass

    def serve(self):
        with lock:
            counts["requests"] += 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        if self.command == "GET" and self.path.rstrip("/") == COLLECTION.rstrip("/"):
            status, headers, data = 200, [("Content-Type", "text/html")], self.server.page
        else:
            headers = {name: value for name, value in self.headers.items()
                       if name.lower() not in ("host", "connection", "keep-alive")}
            status, headers, data = forward(self.command, self.path, headers, body)
            headers = [(n, v) for n, v in headers if n.lower() not in ("connection", "transfer-encoding",
                                                                         "content-length", "keep-alive")]
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_PUT = do_POST = do_DELETE = do_OPTIONS = serve

    def do_PROPFIND(self):
        self.serve()

    def do_REPORT(self):
        self.serve()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def write_stats(*_):
    with lock:
        data = dict(counts)
        counts["requests"] = counts["connections"] = 0
    with open(STATS + ".tmp", "w") as out:
        json.dump(data, out)
    import os
    os.replace(STATS + ".tmp", STATS)


def main():
    signal.signal(signal.SIGUSR1, write_stats)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    page = listing_page()
    server = Server(("127.0.0.1", int(PORT)), Handler)
    server.page = page
    server.serve_forever()


if __name__ == "__main__":
    main()
