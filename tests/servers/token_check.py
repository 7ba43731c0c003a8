#!/usr/bin/python3
"""A token-check endpoint on 127.0.0.1 for Dovecot's oauth2 passdb
(Debian's Python, standard library only): it accepts exactly the access
tokens that the fake identity platform and the fake Google service issued,
by asking them.

    token_check.py --config config.json --ca ca.pem
                           --log requests.jsonl --port-file port.txt

It serves plain HTTP (Dovecot's side of the loopback needs no TLS) and
writes its port to --port-file (whole). Every request is appended to --log
as fake_https.py writes them.

config.json:
    {"microsoft": "127.0.0.1:<port>",   the fake identity platform, or absent
     "google": "127.0.0.1:<port>",      the fake Google service, or absent
     "mailbox": "ann@contoso.example"}  the mailbox a Microsoft token must reach

Route: GET /check with "Authorization: Bearer <token>" (the passdb's
mode that sends the token in that header). A Google token is the user its Gmail profile
names; a Microsoft token is the mailbox when Graph lets it read that user
(the user's own token, or an app-only token). The answer is
{"active": "true", "email": <user>}, or 401 for any other token.
"""
import argparse
import http.client
import json
import os
import ssl
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording_server  # noqa: E402


def ask(host, path, token, ca):
    """The status and JSON answer of GET https://<host><path> with the token."""
    name, port = host.rsplit(":", 1)
    context = ssl.create_default_context(cafile=ca)
    connection = http.client.HTTPSConnection(name, int(port), context=context, timeout=10)
    try:
        connection.request("GET", path, headers={"Authorization": "Bearer " + token})
        answer = connection.getresponse()
        body = answer.read()
        return answer.status, json.loads(body) if body.startswith(b"{") else {}
    finally:
        connection.close()


class Handler(recording_server.RecordingHandler):
    def do_GET(self):
        url = self.record(b"")
        config = self.server.config
        header = self.headers.get("Authorization", "")
        if url.path != "/check" or not header.startswith("Bearer "):
            return self.send(401, {"error": "invalid_request"})
        token = header[len("Bearer "):]
        if config.get("google"):
            status, profile = ask(config["google"], "/gmail/v1/users/me/profile", token, self.server.ca)
            if status == 200:
                return self.send(200, {"active": "true", "email": profile["emailAddress"]})
        if config.get("microsoft"):
            mailbox = config["mailbox"]
            status, _ = ask(config["microsoft"], "/beta/users/" + urllib.parse.quote(mailbox), token, self.server.ca)
            if status == 200:
                return self.send(200, {"active": "true", "email": mailbox})
        self.send(401, {"error": "invalid_token"})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--config", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    with open(args.config, encoding="utf-8") as source:
        config = json.load(source)
    open(args.log, "a").close()
    server = recording_server.Server(("127.0.0.1", 0), Handler)
    server.log_path = args.log
    server.log_lock = __import__("threading").Lock()
    server.config = config
    server.ca = args.ca
    recording_server.serve([server], args.port_file)


if __name__ == "__main__":
    sys.exit(main())
