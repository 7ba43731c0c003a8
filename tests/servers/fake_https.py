#!/usr/bin/python3
"""A scripted HTTPS server on 127.0.0.1 for the tests of the transfers and
of the cloud connectors (Debian's Python, standard library only).

    fake_https.py --cert server.pem --key server.key --routes routes.json
                  --log requests.jsonl --port-file port.txt

It binds port 0, writes the port it got to --port-file (whole, so a reader
never sees half of it) and serves until it is stopped (SIGTERM).

routes.json holds {"routes": [ROUTE, ...]}; a ROUTE:
    {"method": "GET", "path": "/file",          method and path (no query)
     "schema": "google:gmail.v1:Message",       optional: every JSON body must
                                                use only members the API
                                                description names (schema_check.py);
                                                the server refuses to start otherwise
     "responses": [ANSWER, ...]}                taken in turn; the last one repeats
an ANSWER:
    {"status": 200,                             default 200
     "body": "text",  or "json": {...},  or "body_file": "/path",
                      or "body_size": N (N bytes of a fixed pattern)
     "headers": {"Content-Type": "..."},
     "delay": 0.5,                              seconds before answering
     "drop": true,                              close the connection unanswered
     "reset": true,                             reset the connection (TCP RST) unanswered
     "raw": "HTTP/1.1 200 OK\r\n..."}           send these bytes as they stand (a
                                                malformed or cut answer, interim
                                                status lines), then close
A request no route matches gets 404 "no route".

Every request is appended to --log as one JSON line before it is answered:
{"method", "path", "query", "headers": {name: value}, "body"} (the body as
text, undecodable bytes replaced).
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording_server  # noqa: E402
import schema_check  # noqa: E402

PATTERN = bytes(range(256))


def pattern_bytes(size):
    return (PATTERN * (size // len(PATTERN) + 1))[:size]


class Routes:
    def __init__(self, routes):
        self.routes = routes
        self.next = {}
        self.lock = threading.Lock()

    def answer_for(self, method, path):
        with self.lock:
            for index, route in enumerate(self.routes):
                if route.get("method", "GET").upper() == method and route.get("path") == path:
                    answers = route.get("responses") or [{}]
                    taken = self.next.get(index, 0)
                    self.next[index] = taken + 1
                    return answers[min(taken, len(answers) - 1)]
        return None


def check_schemas(routes):
    found = []
    for route in routes:
        type_text = route.get("schema")
        if not type_text:
            continue
        for answer in route.get("responses", []):
            if "json" in answer:
                found += ["%s %s: %s" % (route.get("method", "GET"), route.get("path"), problem)
                          for problem in schema_check.problems(type_text, answer["json"])]
    return found


class Handler(recording_server.RecordingHandler):
    def serve(self):
        path = self.record(self.read_body()).path
        answer = self.server.routes.answer_for(self.command, path)
        if answer is None:
            answer = {"status": 404, "body": "no route"}
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if answer.get("reset"):
            self.close_connection = True
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            return
        if "raw" in answer:
            self.close_connection = True
            self.wfile.write(answer["raw"].encode("latin-1"))
            self.wfile.flush()
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if "json" in answer:
            data = json.dumps(answer["json"]).encode("utf-8")
        elif "body_file" in answer:
            with open(answer["body_file"], "rb") as source:
                data = source.read()
        elif "body_size" in answer:
            data = pattern_bytes(int(answer["body_size"]))
        else:
            data = answer.get("body", "").encode("utf-8")
        self.send_response(int(answer.get("status", 200)))
        headers = answer.get("headers", {})
        if "json" in answer and "Content-Type" not in headers:
            headers = dict(headers, **{"Content-Type": "application/json"})
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = serve


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    with open(args.routes, encoding="utf-8") as source:
        routes = json.load(source).get("routes", [])
    problems = check_schemas(routes)
    if problems:
        for problem in problems:
            print("fake_https: " + problem, file=sys.stderr)
        return 2
    servers = recording_server.open_servers(Handler, 1, args.cert, args.key, args.log)
    servers[0].routes = Routes(routes)
    recording_server.serve(servers, args.port_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
