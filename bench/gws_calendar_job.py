#!/usr/bin/python3
"""The GroupWise calendar reader, measured: generated calendars of 1,000
and 10,000 entries, a tenth of them instances of weekly series of four, in
the fake GroupWise server (tests/servers/groupwise_ws.py, .ics seeds read
with python3-icalendar, every request checked against the schema) read by
qpcmd under /D127 into a Transport File (source "GWS", target "TF"; qpcmd
timed to its last log line): entries per second, requests per entry (one
getItemRequest an item, one more per series for its recurring entry, plus
the cursor's blocks of 100; a series of four read is one entry written)
and peak memory, which should stay flat from
one size to the other; beside it python3-zeep reads the same items through
the same fake from the WSDL (the same cursor, then one getItemRequest an
item with the same view, one kept connection), with the ratio of qpcmd's
time per item to zeep's.

    bench/gws_calendar_job.py BUILD [REPEAT] [COUNTS...]

BUILD holds bin/qpcmd, bin/qpgws.so and bin/qptrf.so (a release build)."""
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import alternate, job_file, make_ca, measured_job, prepared_folder, print_header, print_rounds, \
    trf_logon  # noqa: E402
from gws_mail_job import USER, USER_PASSWORD, ZEEP_CLIENT, FakeGroupwise  # noqa: E402
import gws_mail_job  # noqa: E402
from whole_job import log_seconds  # noqa: E402

VIEW = "all default recipientStatus attachment peek message"
SERIES_LENGTH = 4


def series_count(count):
    return count // 10 // SERIES_LENGTH


def make_seed(seed, count):
    """`count` calendar items: single events with attendees, an alarm and a
    description, and weekly series of four making a tenth of them."""
    folder = os.path.join(seed, "calendar", "Calendar")
    os.makedirs(folder)
    with open(os.path.join(seed, "users.json"), "w") as out:
        json.dump({"users": [{"name": USER, "password": USER_PASSWORD, "email": "ann@example.org"}]}, out)
    series = series_count(count)
    singles = count - series * SERIES_LENGTH
    events = []
    for number in range(singles):
        day, hour = divmod(number, 10)
        events.append("BEGIN:VEVENT\r\nUID:e%d@example.org\r\nDTSTAMP:20200101T000000Z\r\n"
                      "DTSTART:%sT%02d0000Z\r\nDTEND:%sT%02d3000Z\r\nSUMMARY:entry %d\r\nLOCATION:Room %d\r\n"
                      "ORGANIZER;CN=Bob Ray:mailto:bob@example.org\r\nATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:"
                      "mailto:ann@example.org\r\nATTENDEE;CN=Cy Dee:mailto:cy@example.org\r\n"
                      "DESCRIPTION:%s\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
                      "END:VEVENT\r\n" % (number, date_of(day), 8 + hour, date_of(day), 8 + hour, number, number % 9,
                                          "Agenda line. " * 20))
    for number in range(series):
        day = number % 300
        events.append("BEGIN:VEVENT\r\nUID:s%d@example.org\r\nDTSTAMP:20200101T000000Z\r\n"
                      "DTSTART:%sT070000Z\r\nDTEND:%sT073000Z\r\nRRULE:FREQ=WEEKLY;COUNT=%d\r\n"
                      "SUMMARY:series %d\r\nEND:VEVENT\r\n" % (number, date_of(day), date_of(day), SERIES_LENGTH, number))
    with open(os.path.join(folder, "calendar.ics"), "w", newline="") as out:
        out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp bench//EN\r\n%sEND:VCALENDAR\r\n" % "".join(events))


def date_of(day):
    import datetime
    return (datetime.date(2020, 1, 1) + datetime.timedelta(days=day)).strftime("%Y%m%d")


def qpcmd_side(build, scratch, server, ca, count):
    folder = prepared_folder(scratch, "qpcmd", ca)
    trf = os.path.join(folder, "ann.trf")
    source = "GWS\n%s\n%s\n%s\n\n0\n" % (server.url, USER, USER_PASSWORD)
    job = job_file(folder, " /D127", source, trf_logon(trf), "calendar")
    before, items_before = server.requests(), server.requests("getItemRequest")
    log, peak, started_at, cpu = measured_job(os.path.join(build, "bin"), folder, job, "qpcmd")
    seconds = log_seconds(log, started_at)
    items = server.requests("getItemRequest") - items_before
    if items != count + series_count(count):
        sys.exit("qpcmd fetched %d items of %d: see %s" % (items, count + series_count(count), log))
    # Per calendar item read, as zeep reads them; the entries written are
    # fewer (a series of four is one).
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": count, "requests": server.requests() - before}


def zeep_side(scratch, server, ca, count, limit=0):
    # The mail bench's client on the calendar with the calendar view.
    original_client, original_view = gws_mail_job.ZEEP_CLIENT, gws_mail_job.VIEW
    gws_mail_job.ZEEP_CLIENT = ZEEP_CLIENT.replace('not folder.name.startswith("Folder ")',
                                                   'folder.name != "Calendar"')
    gws_mail_job.VIEW = VIEW
    try:
        figures = gws_mail_job.zeep_side(scratch, server, ca, count, limit)
    finally:
        gws_mail_job.ZEEP_CLIENT, gws_mail_job.VIEW = original_client, original_view
    if not limit and figures["items"] != count:
        sys.exit("zeep read %d items of %d" % (figures["items"], count))
    return figures


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    counts = [int(value) for value in sys.argv[3:]] or [1000, 10000]
    print_header("entries")
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="gws-calendar-bench-") as scratch:
            ca = make_ca(scratch)
            seed = os.path.join(scratch, "seed")
            make_seed(seed, count)
            server = FakeGroupwise(scratch, seed, ca)
            try:
                zeep_side(scratch, server, ca, count, limit=1)  # the fake reads its seed
                rounds = alternate([("qpcmd", lambda: qpcmd_side(build, scratch, server, ca, count)),
                                    ("zeep", lambda: zeep_side(scratch, server, ca, count))], repeat)
            finally:
                server.stop()
            print_rounds(count, rounds, "entry")
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
