#!/usr/bin/python3
"""Writing a calendar over Microsoft Graph, against the floor of the same
requests sent one at a time: a generated calendar
(connectors/ews/tests/calendar_seed.py "bulk": a fifth of the entries are
weekly series with a deleted and a changed occurrence) is read once from
the fake EWS server into a Transport File, which a qpcmd job from TF
writes into an empty Graph fake (tests/servers/fake_identity.py, over TLS
with a CA made for the run, every body checked against the npm Graph
types) with /USEGRAPH2 and app-only /AUTHEWSO2: one POST per event, and
for a series its instance list and the deletion and re-timing of its
changed occurrences, one request at a time. Beside it, a Python
http.client loop sends the requests the first qpcmd run sent, in their
order, into another empty Graph fake over one kept-alive connection
(python_graph_replay.py): what the same requests cost without the
writer. Both sides run in every repetition, in alternating order, each
into an empty calendar.

    bench/graph_calendar_writer.py [--events 1000 10000] [--repeat 3] [--bin FOLDER] [--zone TZ]

Reported per calendar size and side: the median wall seconds (qpcmd to its
last log line), events per second, milliseconds per event, the requests
the server received per event, the client's peak resident memory and its
CPU seconds, the ratio of qpcmd's time per event to the loop's, and how
qpcmd's time per event changes from the smallest calendar to the largest
(flat is 1.0). "items" is the events the fake stored (bodies that passed
the type check). After the figures, for each side: the occurrence changes
and deletions the source's series held against those the fake applied
(counted from its dump of the created events), and the warnings qpcmd
logged for occurrences that matched no instance. The calendar is New
York's and its entries carry no zone name, so the jobs run on New York's
clock (TZ, --zone), as a migration of that mailbox is set up: its series
then recur on that clock across daylight-saving changes. The fake's own time is in both sides' figures. It is a
measurement, not a test: it stays out of CI, and needs the shared
fixtures (the EWS schema, Graph's metadata) and the Graph types
(scripts/setup test).
"""
import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import (alternate, archive, job_file, make_ca, measured_job, peer_side, prepared_folder,  # noqa: E402
                       print_header, print_rounds, trf_logon)
from graph_mail_job import APP_ID, APP_SECRET, TENANT, USER, FakeGraph  # noqa: E402
from whole_job import log_seconds  # noqa: E402

SEED_SCRIPT = os.path.join(REPO, "connectors", "ews", "tests", "calendar_seed.py")


def empty_graph(scratch, ca):
    seed = os.path.join(scratch, "empty-graph")
    shutil.rmtree(seed, ignore_errors=True)
    os.makedirs(os.path.join(seed, "calendars", "Calendar"))
    dump = os.path.join(scratch, "created")
    shutil.rmtree(dump, ignore_errors=True)
    os.makedirs(dump)
    server = FakeGraph(scratch, seed, ca, {"created_folder": dump + "/"})
    server.dump = dump
    return server


def occurrence_changes(server):
    """(series, deletions applied, changes applied) of the fake's dump."""
    series = deleted = changed = 0
    for name in sorted(os.listdir(server.dump)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(server.dump, name), encoding="utf-8") as handle:
            stored = json.load(handle)
        if stored["event"].get("recurrence"):
            series += 1
            deleted += len(stored.get("cancelled", []))
            changed += len(stored.get("exceptions", []))
    return series, deleted, changed


def is_create(entry):
    return entry["method"] == "POST" and entry["path"].endswith("/events")


def logged(server):
    with open(server.log, encoding="utf-8", errors="replace") as handle:
        return [json.loads(line) for line in handle]


def stored_events(server):
    """The event creates that passed the type check, from the fake's log."""
    return sum(1 for entry in logged(server) if is_create(entry) and not entry.get("schema_error"))


def zone_offset(zone):
    """Seconds the clock `zone` is ahead of UTC now (0 for a rule that is
    no zone name, such as "UTC0"): the job's log stamps are its local
    time."""
    try:
        return zoneinfo.ZoneInfo(zone).utcoffset(datetime.datetime.now(datetime.timezone.utc)).total_seconds()
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        return 0


def qpcmd_side(bin_folder, scratch, trf, ca, zone, record=None):
    """One qpcmd run into an empty Graph fake on the clock `zone`; with
    `record`, the requests it sent after its token go there, one JSON line
    each."""
    server = empty_graph(scratch, ca)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        host = "127.0.0.1:%d" % server.port
        with open(os.path.join(folder, "data", "settings.conf"), "a") as out:
            out.write("MicrosoftIdentityHost=%s\nMicrosoftGraphHost=%s\n" % (host, host))
        job = job_file(folder, " /USEGRAPH2 /AUTHEWSO2 %s|%s|%s" % (TENANT, APP_ID, APP_SECRET), trf_logon(trf),
                       "EWSS\nworldwide\n%s\nunused\n\n0\n" % USER, "calendar")
        log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "graph_calendar_writer", zone)
        if record:
            with open(record, "w", encoding="utf-8") as out:
                for entry in logged(server):
                    if "/oauth2/" in entry["path"]:
                        continue
                    path = entry["path"] + ("?" + entry["query"] if entry.get("query") else "")
                    out.write(json.dumps({"method": entry["method"], "path": path, "body": entry.get("body", "")})
                              + "\n")
        with open(log, encoding="utf-8", errors="replace") as handle:
            unmatched = sum(1 for line in handle if "but the created series has no occurrence then" in line)
        return {"seconds": log_seconds(log, started_at) - zone_offset(zone), "kib": peak, "cpu": cpu, "items": stored_events(server),
                "requests": server.requests(), "changes": occurrence_changes(server), "unmatched": unmatched}
    finally:
        server.stop()


def python_side(scratch, ca, recorded):
    server = empty_graph(scratch, ca)
    try:
        out = os.path.join(scratch, "python.out")
        argv = ["/usr/bin/python3", os.path.join(HERE, "python_graph_replay.py"), "--host", "127.0.0.1",
                "--port", str(server.port), "--ca", os.path.join(ca, "ca.pem"), "--tenant", TENANT, "--client",
                APP_ID, "--secret", APP_SECRET, "--requests", recorded, "--out", out]
        figures = peer_side(server, argv, out, "graph_calendar_writer", "the http.client loop")
        figures["items"] = stored_events(server)
        figures["changes"] = occurrence_changes(server)
        return figures
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    parser.add_argument("--zone", default="America/New_York", help="the jobs' clock (TZ)")
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-graph-calendar-writer-bench-")
    qpcmd_per_event = []
    try:
        ca = make_ca(scratch)
        print_header("events")
        for count in args.events:
            seed = os.path.join(scratch, "calendar-%d" % count)
            subprocess.run(["/usr/bin/python3", SEED_SCRIPT, seed, "bulk", str(count)], check=True)
            trf = archive(bin_folder, scratch, seed, ca, "calendar", "graph_calendar_writer", args.zone)
            recorded = os.path.join(scratch, "requests-%d.jsonl" % count)
            first = qpcmd_side(bin_folder, scratch, trf, ca, args.zone, recorded)
            if first["items"] == 0:
                sys.exit("graph_calendar_writer: the qpcmd job stored no event: see %s" % scratch)
            rounds = {"qpcmd": [first], "http.client": [python_side(scratch, ca, recorded)]}
            more = alternate([("qpcmd", lambda: qpcmd_side(bin_folder, scratch, trf, ca, args.zone)),
                              ("http.client", lambda: python_side(scratch, ca, recorded))], args.repeat - 1)
            for name, figures in more.items():
                rounds[name] += figures
            print_rounds(count, rounds, "event")
            # Every fifth entry is a series with one deleted and one changed
            # occurrence.
            expected = (count + 4) // 5
            for name, figures in rounds.items():
                for run, f in enumerate(figures, 1):
                    series, deleted, changed = f["changes"]
                    print("  %s run %d: %d series; deletions lost %d of %d, changes lost %d of %d%s" % (
                        name, run, series, expected - deleted, expected, expected - changed, expected,
                        "; %d unmatched occurrences logged" % f["unmatched"] if "unmatched" in f else ""))
            qpcmd_per_event.append(statistics.median(f["seconds"] for f in rounds["qpcmd"]) / count)
            shutil.rmtree(seed, ignore_errors=True)
        if len(qpcmd_per_event) > 1:
            print("qpcmd time per event, largest calendar over smallest: %.2f" % (
                qpcmd_per_event[-1] / qpcmd_per_event[0]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
