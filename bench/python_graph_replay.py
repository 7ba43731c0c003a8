#!/usr/bin/python3
"""The http.client side of bench/graph_calendar_writer.py: the floor of a
Graph calendar writer that sends one request at a time. It takes an
app-only token (client credentials) and sends each request of a
JSON-lines file ({"method", "path", "body"}, as a qpcmd run sent them to
a fresh Graph fake) in the same order to another fresh fake, over one
kept-alive TLS connection: the fake numbers its ids in the order it makes
them, so the ids of the recorded paths are the ones the replay creates.

    python_graph_replay.py --host H --port P --ca CA.pem --tenant T --client ID --secret S
                           --requests FILE --out FILE

Writes "items N requests M" (the events created and all requests sent) to
FILE, and its errors to FILE too."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_http_session import GraphSession, parse_arguments  # noqa: E402


def main():
    args = parse_arguments(__doc__, ["--requests"])
    graph = GraphSession(args, accepted=lambda status: status // 100 == 2)
    with_body = dict(graph.headers, **{"Content-Type": "application/json"})
    items = sent = 0
    with open(args.requests, encoding="utf-8") as recorded:
        for line in recorded:
            entry = json.loads(line)
            body = entry.get("body") or None
            graph.request(entry["method"], entry["path"], body.encode("utf-8") if body else None,
                          with_body if body else graph.headers)
            sent += 1
            items += entry["method"] == "POST" and entry["path"].split("?")[0].endswith("/events")
    print("items %d requests %d" % (items, sent + 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
