#!/usr/bin/python3
"""Reading contacts and To Do tasks over Microsoft Graph, against the floor
of one request per item: a generated contacts folder (.vcf files) and a
generated To Do list (.ics files, every tenth task with a small
attachment) are served by the Graph fake (tests/servers/fake_identity.py
with graph_contacts.py and graph_tasks.py, over TLS with a CA made for the
run, every answer checked against Graph's metadata) and read whole by
qpcmd address-book and task jobs from Graph (/USEGRAPH, app-only
/AUTHEWSO) to a Transport File, and, against the same server, by a Python
http.client loop that makes the same requests over one kept-alive
connection (graph_contacts_tasks_fetch.py): the id listing 500 a page,
each item, and a task's attachment list and attachments. Both sides run
in every repetition, in alternating order, so a busy machine slows both
alike. qpcmd sends one request at a time.

    bench/graph_contacts_tasks_job.py [--items 1000 10000] [--repeat 3] [--bin FOLDER]

Reported per kind, size and side: the median wall seconds (qpcmd to its
last log line), items per second, milliseconds per item, the requests the
server received per item (the listing is paged: a little over one request
per contact; the contacts job also asks the Exchange settings and the
contact groups once), the client's peak resident memory and its CPU
seconds, the ratio of qpcmd's time per item to the loop's, and how qpcmd's
time and CPU per item change from the smallest size to the largest (flat
is 1.0). The fake's own time is in both sides' figures, and grows with
the folder (it looks each item up by walking its folder): qpcmd's CPU per
item is the flatness to read. It is a measurement,
not a test: it stays out of CI, and needs the shared fixtures (Graph's
metadata), python3-vobject and python3-icalendar.
"""
import argparse
import base64
import json
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import (alternate, job_file, make_ca, measured_job, peer_side, prepared_folder,  # noqa: E402
                       print_header, print_rounds, trf_logon)
from graph_mail_job import APP_ID, APP_SECRET, TENANT, USER, FakeGraph  # noqa: E402
from whole_job import log_count, log_seconds  # noqa: E402

STATUSES = ("NEEDS-ACTION", "IN-PROCESS", "COMPLETED")


def make_contacts(folder, count):
    """`count` contacts with names, two phones, a mail address, a two-line
    home address, a company, a web site and notes."""
    os.makedirs(folder)
    for number in range(count):
        lines = ["BEGIN:VCARD", "VERSION:3.0", "N:Family%d;Given%d;;;" % (number, number),
                 "FN:Given%d Family%d" % (number, number), "ORG:Contoso %d;Sales" % (number % 50),
                 "TITLE:Engineer", "TEL;TYPE=WORK:+1 555 %04d" % (number % 10000),
                 "TEL;TYPE=HOME:+1 555 9%03d" % (number % 1000),
                 "EMAIL;TYPE=INTERNET:given%d@contoso.example" % number,
                 "ADR;TYPE=HOME:;;%d Main Street\\nFlat %d;Springfield;IL;62701;USA" % (number, number % 30),
                 "URL;TYPE=HOME:https://contoso.example/~%d" % number, "BDAY:1980-%02d-%02d" % (
                     number % 12 + 1, number % 28 + 1),
                 "NOTE:Met at the fair in year %d; follow up about the order." % (2000 + number % 24),
                 "END:VCARD", ""]
        with open(os.path.join(folder, "c%06d.vcf" % number), "w", newline="") as out:
            out.write("\r\n".join(lines))


def make_tasks(folder, count):
    """`count` tasks in every status with due dates, reminders on every
    third, and a 2 KB attachment on every tenth."""
    os.makedirs(folder)
    attachment = base64.b64encode(bytes(range(256)) * 8).decode("ascii")
    for number in range(count):
        day = "2024%02d%02d" % (number % 12 + 1, number % 28 + 1)
        lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//bench//EN", "BEGIN:VTODO", "UID:task-%d" % number,
                 "DTSTAMP:20240201T080000Z", "SUMMARY:Task %d" % number,
                 "STATUS:%s" % STATUSES[number % len(STATUSES)], "DUE:%sT170000Z" % day,
                 "PRIORITY:%d" % (1 + number % 9), "DESCRIPTION:Steps for task %d: call\\, write\\, file." % number]
        if number % 3 == 2:
            lines.append("COMPLETED:%sT160000Z" % day)
        if number % 3 == 0:
            lines += ["BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Reminder",
                      "TRIGGER;VALUE=DATE-TIME:%sT080000Z" % day, "END:VALARM"]
        lines += ["END:VTODO", "END:VCALENDAR", ""]
        path = os.path.join(folder, "t%06d.ics" % number)
        with open(path, "w", newline="") as out:
            out.write("\r\n".join(lines))
        if number % 10 == 0:
            with open(path + ".json", "w") as out:
                json.dump({"attachments": [{"name": "notes-%d.bin" % number, "content": attachment,
                                            "content_type": "application/octet-stream"}]}, out)


def qpcmd_side(bin_folder, scratch, server, ca, kind):
    folder = prepared_folder(scratch, "qpcmd", ca)
    host = "127.0.0.1:%d" % server.port
    with open(os.path.join(folder, "data", "settings.conf"), "a") as out:
        out.write("MicrosoftIdentityHost=%s\nMicrosoftGraphHost=%s\n" % (host, host))
    job = job_file(folder, " /USEGRAPH /AUTHEWSO %s|%s|%s" % (TENANT, APP_ID, APP_SECRET),
                   "EWSS\nworldwide\n%s\nunused\n\n0\n" % USER, trf_logon(os.path.join(folder, "box.trf")), kind)
    before = server.requests()
    log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "graph_contacts_tasks_job")
    items = log_count(log, "Entries:").split(":")[0].strip()
    return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu,
            "items": int(items) if items.isdigit() else 0, "requests": server.requests() - before}


def python_side(scratch, server, ca, kind):
    out = os.path.join(scratch, "python.out")
    argv = ["/usr/bin/python3", os.path.join(HERE, "graph_contacts_tasks_fetch.py"), "--kind", kind,
            "--host", "127.0.0.1", "--port", str(server.port), "--ca", os.path.join(ca, "ca.pem"),
            "--tenant", TENANT, "--client", APP_ID, "--secret", APP_SECRET, "--user", USER, "--out", out]
    return peer_side(server, argv, out, "graph_contacts_tasks_job", "the http.client loop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--kinds", nargs="+", choices=("contacts", "tasks"), default=["contacts", "tasks"])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-graph-pim-bench-")
    makers = {"contacts": (make_contacts, os.path.join("contacts", "Contacts")),
              "tasks": (make_tasks, os.path.join("todo", "Tasks"))}
    try:
        ca = make_ca(scratch)
        for kind in args.kinds:
            print("%s:" % kind)
            print_header("items")
            per_item, cpu_per_item = [], []
            for count in args.items:
                seed = os.path.join(scratch, "%s-%d" % (kind, count))
                make, folder = makers[kind]
                make(os.path.join(seed, folder), count)
                server = FakeGraph(scratch, seed, ca)
                try:
                    rounds = alternate([("qpcmd", lambda: qpcmd_side(bin_folder, scratch, server, ca, kind)),
                                        ("http.client", lambda: python_side(scratch, server, ca, kind))],
                                       args.repeat)
                finally:
                    server.stop()
                if rounds["qpcmd"][0]["items"] != count:
                    sys.exit("graph_contacts_tasks_job: qpcmd read %d %s of %d" % (
                        rounds["qpcmd"][0]["items"], kind, count))
                print_rounds(count, rounds)
                per_item.append(statistics.median(f["seconds"] for f in rounds["qpcmd"]) / count)
                cpu_per_item.append(statistics.median(f["cpu"] for f in rounds["qpcmd"]) / count)
                shutil.rmtree(seed, ignore_errors=True)
            if len(per_item) > 1:
                print("qpcmd per %s item, largest over smallest: time %.2f, CPU %.2f" % (
                    kind, per_item[-1] / per_item[0], cpu_per_item[-1] / cpu_per_item[0]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
