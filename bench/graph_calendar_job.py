#!/usr/bin/python3
"""Reading a calendar over Microsoft Graph, against the floor of the
requests a calendar reader needs: a generated calendar (a fifth of its
events weekly series, each with a cancelled and a changed occurrence) is
served by the Graph fake (tests/servers/fake_identity.py with its events
of tests/servers/graph_events.py, over TLS with a CA made for the run,
every answer checked against Graph's metadata) and read whole by a qpcmd
calendar job from Graph (/USEGRAPH, app-only /AUTHEWSO) to a Transport
File, and, against the same server, by a Python http.client loop that
makes the same requests over one kept-alive connection
(graph_calendar_fetch.py): the event list, each event, and for a series
its instance list and the series once more. Both sides run in every
repetition, in alternating order, so a busy machine slows both alike.

    bench/graph_calendar_job.py [--events 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per calendar size and side: the median wall seconds (qpcmd to its
last log line), events per second, milliseconds per event, the requests
the server received per event (the instance list is paged: no request
per occurrence), the client's peak resident memory and its CPU seconds,
the ratio of qpcmd's time per event to the loop's, and how qpcmd's time
per event changes from the smallest calendar to the largest (flat is
1.0). The fake's own time is in both sides' figures. It is a
measurement, not a test: it stays out of CI, and needs the shared
fixtures (Graph's metadata).
"""
import argparse
import datetime
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from graph_mail_job import APP_ID, APP_SECRET, SERVERS, TENANT, USER, FakeGraph  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import PASSWORD, log_count, log_seconds  # noqa: E402


def make_calendar(folder, count):
    """`count` events from 2024-01-01 on, every fifth a weekly series of
    ten with one cancelled and one changed occurrence."""
    os.makedirs(folder)
    first = datetime.date(2024, 1, 1)
    for number in range(count):
        day = first + datetime.timedelta(days=number % 700)
        stamp = day.strftime("%Y%m%d")
        lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//bench//EN", "BEGIN:VEVENT", "UID:bench-%d" % number,
                 "DTSTAMP:20240201T080000Z", "SUMMARY:Event %d" % number, "DTSTART:%sT090000Z" % stamp,
                 "DTEND:%sT100000Z" % stamp, "LOCATION:Room %d" % (number % 40),
                 "DESCRIPTION:Agenda of event %d" % number,
                 "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:bob@contoso.example"]
        changed = []
        if number % 5 == 0:
            second = (day + datetime.timedelta(days=7)).strftime("%Y%m%d")
            third = day + datetime.timedelta(days=14)
            lines += ["RRULE:FREQ=WEEKLY;COUNT=10", "EXDATE:%sT090000Z" % second]
            changed = ["BEGIN:VEVENT", "UID:bench-%d" % number, "DTSTAMP:20240201T080000Z",
                       "SUMMARY:Event %d moved" % number, "RECURRENCE-ID:%sT090000Z" % third.strftime("%Y%m%d"),
                       "DTSTART:%sT110000Z" % (third + datetime.timedelta(days=1)).strftime("%Y%m%d"),
                       "DTEND:%sT120000Z" % (third + datetime.timedelta(days=1)).strftime("%Y%m%d"), "END:VEVENT"]
        lines += ["END:VEVENT"] + changed + ["END:VCALENDAR", ""]
        with open(os.path.join(folder, "e%06d.ics" % number), "w", newline="") as out:
            out.write("\r\n".join(lines))


def qpcmd_side(bin_folder, scratch, server, ca):
    folder = os.path.join(scratch, "qpcmd")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "data"))
    os.makedirs(os.path.join(folder, "work"))
    host = "127.0.0.1:%d" % server.port
    with open(os.path.join(folder, "data", "settings.conf"), "w") as out:
        out.write("QP_CA_FILE=%s\nMicrosoftIdentityHost=%s\nMicrosoftGraphHost=%s\n" % (
            os.path.join(ca, "ca.pem"), host, host))
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT /USEGRAPH /AUTHEWSO %s|%s|%s\n[Migrating]\n0 0 1 0\n" % (
            TENANT, APP_ID, APP_SECRET))
        out.write("[CalFrom]\nEWSS\nworldwide\n%s\nunused\n\n0\n" % USER)
        out.write("[CalTo]\nTF\n%s\nbench\n%s\n\n0\n" % (os.path.join(folder, "calendar.trf"), PASSWORD))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    before = server.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("graph_calendar_job: the qpcmd job left no log in %s" % folder)
    items = log_count(logs[0], "Entries:").split(":")[0].strip()
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


def python_side(scratch, server, ca):
    before = server.requests()
    out = os.path.join(scratch, "python.out")
    until = datetime.date.today() + datetime.timedelta(days=5 * 366)
    argv = ["/usr/bin/python3", os.path.join(HERE, "graph_calendar_fetch.py"), "--host", "127.0.0.1",
            "--port", str(server.port), "--ca", os.path.join(ca, "ca.pem"), "--tenant", TENANT, "--client", APP_ID,
            "--secret", APP_SECRET, "--user", USER, "--from", "2024-01-01T00:00:00.0000000",
            "--to", until.strftime("%Y-%m-%dT00:00:00.0000000"), "--out", out]
    seconds, peak, code, _, cpu = run_measured(argv)
    text = open(out).read()
    if code != 0 or not text.startswith("items "):
        sys.exit("graph_calendar_job: the http.client loop failed:\n%s" % text[-1500:])
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": int(text.split()[1]),
            "requests": server.requests() - before}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-graph-calendar-bench-")
    qpcmd_per_event = []
    try:
        ca = os.path.join(scratch, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "make_test_ca.py"), ca], check=True,
                       stdout=subprocess.DEVNULL)
        print("%-8s %-12s %8s %9s %9s %10s %10s %8s %8s" % ("events", "side", "seconds", "events/s", "ms/event",
                                                             "req/event", "peak MiB", "cpu s", "items"))
        for count in args.events:
            seed = os.path.join(scratch, "calendar-%d" % count)
            make_calendar(os.path.join(seed, "calendars", "Calendar"), count)
            server = FakeGraph(scratch, seed, ca)
            rounds = {"qpcmd": [], "http.client": []}
            try:
                for repetition in range(args.repeat):
                    sides = [("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, ca)),
                             ("http.client", lambda: python_side(scratch, server, ca))]
                    for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                        rounds[name].append(side())
            finally:
                server.stop()
            per_event = {}
            for name, figures in rounds.items():
                seconds = statistics.median(f["seconds"] for f in figures)
                per_event[name] = seconds / count
                print("%-8d %-12s %8.2f %9.1f %9.2f %10.3f %10.1f %8.2f %8d" % (
                    count, name, seconds, count / seconds, 1000 * per_event[name],
                    statistics.median(f["requests"] for f in figures) / count,
                    statistics.median(f["kib"] for f in figures) / 1024,
                    statistics.median(f["cpu"] for f in figures), figures[0]["items"]))
            print("%-8d ratio qpcmd/http.client time per event: %.2f" % (
                count, per_event["qpcmd"] / per_event["http.client"]))
            qpcmd_per_event.append(per_event["qpcmd"])
            shutil.rmtree(seed, ignore_errors=True)
        if len(qpcmd_per_event) > 1:
            print("qpcmd time per event, largest calendar over smallest: %.2f" % (
                qpcmd_per_event[-1] / qpcmd_per_event[0]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
