"""What the fake HTTPS services share (Debian's Python, standard library only):
a request handler that appends every request to a JSON-lines log before it
answers, JSON and text answers, a threading server that shrugs off clients
that give up, and the start-up steps (TLS, the log, the relay folder and a
port file written whole, so a test never reads half of it).

A log line is {"method", "path", "query", "headers", "body"}."""
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import urllib.parse


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # An answer's headers and body go out as two writes; without this
        # the body waits for the client's delayed ACK (some 40 ms a request).
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def record(self, body, extra=None):
        """Appends the request to the log, with the members of `extra`
        (such as a body check's "schema_error"); the split URL."""
        url = urllib.parse.urlsplit(self.path)
        entry = {"method": self.command, "path": url.path, "query": url.query,
                 "headers": {name: value for name, value in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        entry.update(extra or {})
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        return url

    def send(self, status, value=None, headers=None, text=None):
        data = json.dumps(value).encode("utf-8") if value is not None else (text or "").encode("utf-8")
        self.send_response(status)
        for name, content in (headers or {}).items():
            self.send_header(name, content)
        if value is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def drop(self):
        """Closes the connection without (the rest of) an answer."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_scripted(self, status, data, content_type, chunks=None, drop_after=None):
        """An answer as a test's script asks for it: whole, in chunks of the
        given sizes (chunked transfer; the last size repeats), or cut off
        after `drop_after` bytes of the body."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if chunks:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if drop_after is not None:
            self.wfile.write(data[:int(drop_after)])
            self.wfile.flush()
            return self.drop()
        if not chunks:
            self.wfile.write(data)
            return None
        offset = index = 0
        while offset < len(data):
            piece = data[offset:offset + max(1, int(chunks[min(index, len(chunks) - 1)]))]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
            offset += len(piece)
            index += 1
        self.wfile.write(b"0\r\n\r\n")
        return None

    def refuse(self, status, error, description):
        self.send(status, {"error": error, "error_description": description})


def form_fields(body):
    """An application/x-www-form-urlencoded body as a dict (blank values kept)."""
    return dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up (a failed certificate check) is no fault of ours


def load_checked_config(path, check, name):
    """The JSON configuration at `path`, or None when `check` finds problems
    (each printed to stderr after `name`)."""
    with open(path, encoding="utf-8") as source:
        config = json.load(source)
    problems = check(config)
    for problem in problems:
        print("%s: %s" % (name, problem), file=sys.stderr)
    return None if problems else config


def prepare_relay(root):
    """The sign-in relay folder holds a readme, as the real relay does."""
    if root:
        readme = os.path.join(root, "readme.txt")
        if not os.path.exists(readme):
            with open(readme, "w", encoding="ascii") as out:
                out.write("Sign-in relay.\n")


def open_servers(handler, count, cert, key, log_path):
    """`count` TLS servers on 127.0.0.1 sharing one request log. The
    handshake runs on the first read in the request's own thread, so a
    client that never finishes it holds up nobody else."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    open(log_path, "a").close()
    lock = threading.Lock()
    servers = []
    for _ in range(max(count, 1)):
        server = Server(("127.0.0.1", 0), handler)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        server.log_path = log_path
        server.log_lock = lock
        servers.append(server)
    return servers


def serve(servers, port_file):
    """Writes the ports, one a line, to `port_file` (whole, by a rename) and
    serves until the process is stopped."""
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    temporary = port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write("".join("%d\n" % server.server_address[1] for server in servers))
    os.replace(temporary, port_file)
    servers[0].serve_forever()
