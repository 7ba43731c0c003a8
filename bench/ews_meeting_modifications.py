#!/usr/bin/python3
"""Applying the changed and deleted occurrences of calendar series over EWS:
a calendar of series (daily, each of N occurrences with five exceptions:
three deleted, two moved two hours later, spread over the series) is read
once from the fake EWS server (tests/servers/fake_ews.py, TLS with a CA
made for the run, every request checked against Exchange's schema) into a
Transport File, which a qpcmd job from TF to EWSS then writes into an
empty fake server: one CreateItem per series, then the search of its
occurrences (GetItem of 30 OccurrenceItemIds at a time, up to its last
exception), one DeleteItem and one UpdateItem.

    bench/ews_meeting_modifications.py [--series 1000] [--occurrences 10 100 1000]
                                       [--repeat 3] [--bin FOLDER]

The series start tomorrow (the search stops three years ahead of the
day it runs). Reported per series length: the median wall seconds (qpcmd
to its last log line), series per second, the requests the server received
per series by operation, the GetItems one request per occurrence would
have taken, the client's peak resident memory and its CPU seconds. The
server's own time is in the figures. It is a measurement, not a test: it
stays out of CI, and needs the shared fixtures (the server's schema).
"""
import argparse
import datetime
import json
import math
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import archive, ews_logon, job_file, make_ca, measured_job, prepared_folder, trf_logon  # noqa: E402
from ews_calendar_writer import empty_calendar  # noqa: E402
from whole_job import log_seconds  # noqa: E402

EXCEPTIONS = 5


def exception_indexes(occurrences):
    """The five 1-based occurrence numbers with an exception, spread over
    the series (the search runs up to the last); at least 2 and distinct."""
    return [max(2 + j, round(occurrences * (j + 1) / (EXCEPTIONS + 1))) for j in range(EXCEPTIONS)]


def stamp(moment):
    return moment.strftime("%Y%m%dT%H%M%SZ")


def make_calendar(folder, series, occurrences, first_day):
    calendar = os.path.join(folder, "Calendar")
    os.makedirs(calendar)
    indexes = exception_indexes(occurrences)
    for number in range(series):
        start = first_day + datetime.timedelta(hours=8 + number % 9, minutes=number % 4 * 15)
        uid = "bench-series-%06d" % number
        events = ["BEGIN:VEVENT\r\nUID:%s\r\nSUMMARY:Series %06d\r\nDTSTART:%s\r\nDTEND:%s\r\n"
                  "RRULE:FREQ=DAILY;COUNT=%d\r\n" % (uid, number, stamp(start),
                                                     stamp(start + datetime.timedelta(hours=1)), occurrences)]
        for index in indexes[:3]:
            events[0] += "EXDATE:%s\r\n" % stamp(start + datetime.timedelta(days=index - 1))
        events[0] += "END:VEVENT\r\n"
        for index in indexes[3:]:
            original = start + datetime.timedelta(days=index - 1)
            events.append("BEGIN:VEVENT\r\nUID:%s\r\nRECURRENCE-ID:%s\r\nSUMMARY:Series %06d (moved)\r\n"
                          "DTSTART:%s\r\nDTEND:%s\r\nEND:VEVENT\r\n"
                          % (uid, stamp(original), number, stamp(original + datetime.timedelta(hours=2)),
                             stamp(original + datetime.timedelta(hours=3))))
        with open(os.path.join(calendar, "%06d.ics" % number), "w") as out:
            out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + "".join(events) +
                      "END:VCALENDAR\r\n")


def operations(server):
    counts = {}
    with open(server.log, encoding="utf-8", errors="replace") as handle:
        for line in handle:
            entry = json.loads(line)
            if entry.get("schema_error"):
                sys.exit("ews_meeting_modifications: a request failed the schema check: %s" % entry["schema_error"])
            counts[entry.get("operation")] = counts.get(entry.get("operation"), 0) + 1
    return counts


def qpcmd_side(bin_folder, scratch, trf, ca):
    server = empty_calendar(scratch, ca)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        job = job_file(folder, "", trf_logon(trf), ews_logon(server), "calendar")
        log, peak, started_at, cpu = measured_job(bin_folder, folder, job, "ews_meeting_modifications")
        with open(log, encoding="utf-8", errors="replace") as handle:
            unwritten = sum(1 for line in handle if "their changes or deletions are not written" in line)
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu,
                "operations": operations(server), "unwritten": unwritten}
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--occurrences", type=int, nargs="+", default=[10, 100, 1000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(HERE), "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-ews-meeting-mods-bench-")
    today = datetime.datetime.now(datetime.timezone.utc).replace(hour=0, minute=0, second=0, microsecond=0)
    try:
        ca = make_ca(scratch)
        print("%-6s %-7s %8s %9s %8s %8s %8s %8s %11s %9s %7s %9s" % (
            "occurr", "series", "seconds", "series/s", "Get/ser", "Del/ser", "Upd/ser", "req/ser",
            "1-per-occ", "peak MiB", "cpu s", "unwritten"))
        for occurrences in args.occurrences:
            seed = os.path.join(scratch, "calendar-%d" % occurrences)
            make_calendar(seed, args.series, occurrences, today + datetime.timedelta(days=1))
            trf = archive(bin_folder, scratch, seed, ca, "calendar", "ews_meeting_modifications")
            rounds = [qpcmd_side(bin_folder, scratch, trf, ca) for _ in range(args.repeat)]
            seconds = statistics.median(r["seconds"] for r in rounds)
            ops = rounds[0]["operations"]
            per = lambda name: ops.get(name, 0) / args.series  # noqa: E731
            searched = min(max(exception_indexes(occurrences)), occurrences)
            print("%-6d %-7d %8.2f %9.1f %8.2f %8.2f %8.2f %8.2f %11d %9.1f %7.2f %9d" % (
                occurrences, args.series, seconds, args.series / seconds, per("GetItem"), per("DeleteItem"),
                per("UpdateItem"), sum(ops.values()) / args.series, searched,
                statistics.median(r["kib"] for r in rounds) / 1024, statistics.median(r["cpu"] for r in rounds),
                rounds[0]["unwritten"]))
            print("%-6d expected GetItems per series in batches of 30: %d" % (occurrences,
                                                                            math.ceil(searched / 30)))
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
