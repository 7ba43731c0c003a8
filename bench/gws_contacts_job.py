#!/usr/bin/python3
"""The GroupWise address-book reader, measured: generated books of 1,000
and 10,000 contacts (names, two e-mails, phones, an office address, a
note) in the fake GroupWise server (tests/servers/groupwise_ws.py, .vcf
seeds read with python3-vobject, every request checked against the
schema) read by qpcmd into a Transport File (source "GWS", target "TF";
qpcmd timed to its last log line): entries per second, requests per entry
(one getItemRequest an entry plus the cursor's blocks of 100) and peak
memory, which should stay flat from one size to the other.

    bench/gws_contacts_job.py BUILD [REPEAT] [COUNTS...]

BUILD holds bin/qpcmd, bin/qpgws.so and bin/qptrf.so (a release build)."""
import json
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import job_file, make_ca, measured_job, prepared_folder, trf_logon  # noqa: E402
from gws_mail_job import USER, USER_PASSWORD, FakeGroupwise  # noqa: E402
from whole_job import log_seconds  # noqa: E402


def make_seed(seed, count):
    folder = os.path.join(seed, "contacts", "Bench")
    os.makedirs(folder)
    with open(os.path.join(seed, "users.json"), "w") as out:
        json.dump({"users": [{"name": USER, "password": USER_PASSWORD, "email": "ann@example.org"}]}, out)
    cards = []
    for number in range(count):
        cards.append("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %d\r\nN:Family%d;Person;;;\r\n"
                     "EMAIL;TYPE=INTERNET:p%d@example.org\r\nEMAIL;TYPE=INTERNET:home%d@example.org\r\n"
                     "TEL;TYPE=WORK:+1 555 %04d\r\nTEL;TYPE=CELL:+1 556 %04d\r\n"
                     "ADR;TYPE=WORK:;;%d Main St\\nFloor 2;Springfield;IL;62701;USA\r\nORG:Acme\r\n"
                     "TITLE:Engineer\r\nNOTE:%s\r\nEND:VCARD\r\n"
                     % (number, number, number, number, number % 10000, number % 10000, number, "Met once. " * 10))
    with open(os.path.join(folder, "cards.vcf"), "w", newline="") as out:
        out.write("".join(cards))


def qpcmd_side(build, scratch, server, ca, count):
    folder = prepared_folder(scratch, "qpcmd", ca)
    trf = os.path.join(folder, "ann.trf")
    source = "GWS\n%s\n%s\n%s\n\n0\n" % (server.url, USER, USER_PASSWORD)
    job = job_file(folder, "", source, trf_logon(trf), "contacts")
    before, items_before = server.requests(), server.requests("getItemRequest")
    log, peak, started_at, cpu = measured_job(os.path.join(build, "bin"), folder, job, "qpcmd")
    seconds = log_seconds(log, started_at)
    items = server.requests("getItemRequest") - items_before
    if items != count:
        sys.exit("qpcmd fetched %d entries of %d: see %s" % (items, count, log))
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": count, "requests": server.requests() - before}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    counts = [int(value) for value in sys.argv[3:]] or [1000, 10000]
    print("%-8s %8s %9s %8s %10s %10s %8s" % ("entries", "seconds", "items/s", "ms/item", "req/item", "peak MiB",
                                              "cpu s"))
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="gws-contacts-bench-") as scratch:
            ca = make_ca(scratch)
            seed = os.path.join(scratch, "seed")
            make_seed(seed, count)
            server = FakeGroupwise(scratch, seed, ca)
            try:
                rounds = [qpcmd_side(build, scratch, server, ca, count) for _ in range(repeat)]
            finally:
                server.stop()
            seconds = statistics.median(r["seconds"] for r in rounds)
            print("%-8d %8.2f %9.1f %8.2f %10.3f %10.1f %8.2f" % (
                count, seconds, count / seconds, 1000 * seconds / count,
                statistics.median(r["requests"] for r in rounds) / count,
                statistics.median(r["kib"] for r in rounds) / 1024, statistics.median(r["cpu"] for r in rounds)))
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
