#!/usr/bin/python3
"""The Zoho calendar and contacts readers on large accounts: a calendar of
N events across 2024 (single events and weekly series, in New York time
written as wall-clock times) and an address book of N contacts in the fake
Zoho account (tests/servers/fake_zoho.py), each read into a Transport File
by qpzoh.so through the engine's exports with ctypes, in the runner's
order of com_ calls (Zoho has no runner tag), the job in a child process
whose peak memory is its own. Beside it, a peer: Python's http.client and
json sending the same requests to the same fake (the windowed event lists
and each event, or the contact pages and each contact), decoding every
answer, with nothing written.

Prints per kind and size the items per second of both, the requests per
item, and the job's peak memory, which should stay flat between the
sizes.

    bench/zoho_calendar_contacts.py [--bin build/release/bin] [--items 1000 10000]
"""
import argparse
import ctypes
import http.client
import json
import os
import resource
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import zoho_logon  # noqa: E402

ACCOUNT = zoho_logon.ACCOUNT
STATUS_CALLBACK = zoho_logon.STATUS_CALLBACK
FOLDER_CALLBACK = zoho_logon.FOLDER_CALLBACK
CALENDAR_RANGE = b"/CALDATE^1/1/2024-12/31/2024^/LTEXT"


def make_seed(folder, kind, count):
    seed = os.path.join(folder, "seed")
    if kind == "calendar":
        os.makedirs(os.path.join(seed, "calendar", "Main"))
        events = []
        for number in range(count):
            day = 1 + number * 365 // count
            month, mday = divmod(day - 1, 31)
            month, mday = min(month + 1, 12), min(mday + 1, 28)
            rule = "RRULE:FREQ=WEEKLY;COUNT=5\r\n" if number % 10 == 0 else ""
            events.append("BEGIN:VEVENT\r\nUID:bench-%d\r\nSUMMARY:Event %d\r\nX-FAKE-ZOHO-TIME:wall\r\n"
                          "DTSTART;TZID=America/New_York:2024%02d%02dT%02d0000\r\n"
                          "DTEND;TZID=America/New_York:2024%02d%02dT%02d3000\r\n%sDESCRIPTION:Notes of %d\r\n"
                          "END:VEVENT\r\n" % (number, number, month, mday, 8 + number % 9, month, mday,
                                              8 + number % 9, rule, number))
        with open(os.path.join(seed, "calendar", "Main", "events.ics"), "w") as out:
            out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + "".join(events) +
                      "END:VCALENDAR\r\n")
        with open(os.path.join(seed, "calendar", "Main", "calendar.json"), "w") as out:
            json.dump({"isdefault": True}, out)
    else:
        os.makedirs(seed)
        with open(os.path.join(seed, "contacts.vcf"), "w") as out:
            for number in range(count):
                out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Person%d;Given;;;\r\nFN:Given Person%d\r\n"
                          "ORG:Example %d\r\nEMAIL;TYPE=PREF:p%d@example.org\r\nEMAIL:q%d@example.org\r\n"
                          "TEL;TYPE=WORK:+44 20 %d\r\nADR;TYPE=WORK:;;%d Main Street;Leeds;;LS1;UK\r\n"
                          "CATEGORIES:Bench\r\nEND:VCARD\r\n" % ((number,) * 7))


def text(value=b"", size=1024):
    return ctypes.create_string_buffer(value, size)


def run_job(bin_dir, folder, folder_class):
    """The Zoho -> TF job of one folder class in this process: (items, seconds)."""
    engine = ctypes.CDLL(os.path.join(bin_dir, "libqpcom.so"), mode=ctypes.RTLD_GLOBAL)
    job = os.path.join(folder, "job") + "/"
    work = job + "work/"
    os.makedirs(work, exist_ok=True)
    engine.com_Initialize(text(job.encode(), 256), text(work.encode(), 256), text(CALENDAR_RANGE), bin_dir.encode())
    if engine.com_LoadLibraries(56, 22) != 0:
        raise SystemExit("the plug-ins did not load from " + bin_dir)
    status = STATUS_CALLBACK(lambda *args: 0)

    def logon(reader, database, tag, param, user=b""):
        return engine.com_Logon(1 if reader else 0, text(user), text(), text(database), text(), text(), text(),
                                text(), text(), ctypes.byref(ctypes.c_int(0)), text(), text(), 0, param, 0,
                                text(tag), status)
    for param in (0, 1):
        logon(True, ACCOUNT.encode(), b"ZOHO", param)
    for param in (0, 1):
        logon(False, os.path.join(folder, "out.trf").encode(), b"TF", param, user=b"ann")
    names = []
    listed = FOLDER_CALLBACK(lambda value: names.append(value.decode("utf-8", "replace")))
    engine.com_GetFolderNames(text(), listed)
    engine.com_InitRead(text(), text(), text(), 0)
    started = time.monotonic()
    total = 0
    for number, name in enumerate(names):
        if not name.endswith(":FCLASS:%d}" % folder_class):
            continue
        engine.com_InitWrite(text(name.rpartition(" {QP:")[0].encode()), folder_class, 0)
        items, attachments, skipped = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(0)
        engine.com_ConvertFolder(number, text(), text(), 0, 0, 1000000, 5000, 0, text(work.encode(), 256),
                                 ctypes.byref(items), ctypes.byref(attachments), status, ctypes.byref(skipped))
        engine.com_CloseWrite(folder_class)
        total += items.value
    seconds = time.monotonic() - started
    engine.com_CloseRead(0)
    engine.com_Logoff(0)
    engine.com_Terminate()
    return total, seconds


class Peer:
    """Python's http.client on one kept-alive connection to the fake."""

    def __init__(self, folder, port):
        context = ssl.create_default_context(cafile=os.path.join(folder, "ca.pem"))
        self.connection = http.client.HTTPSConnection("127.0.0.1", port, context=context)
        form = urllib.parse.urlencode({"grant_type": "refresh_token", "client_id": "1000.bench",
                                       "client_secret": "bench-secret", "refresh_token": zoho_logon.REFRESH_KEY})
        self.connection.request("POST", "/oauth/v2/token", form,
                                {"Content-Type": "application/x-www-form-urlencoded"})
        self.token = json.loads(self.connection.getresponse().read())["access_token"]

    def get(self, path):
        self.connection.request("GET", path, headers={"Authorization": "Zoho-oauthtoken " + self.token})
        response = self.connection.getresponse()
        return json.loads(response.read())

    def calendar(self):
        uid = self.get("/api/v1/calendars")["calendars"][0]["uid"]
        seen, start = set(), time.monotonic()
        day = 0
        import datetime
        first = datetime.date(2024, 1, 1)
        while first + datetime.timedelta(days=day) <= datetime.date(2024, 12, 31):
            window = {"start": (first + datetime.timedelta(days=day)).strftime("%Y%m%d"),
                      "end": min(first + datetime.timedelta(days=day + 30), datetime.date(2024, 12, 31)).strftime(
                          "%Y%m%d")}
            answer = self.get("/api/v1/calendars/%s/events?range=%s" % (uid, urllib.parse.quote(json.dumps(window))))
            for event in answer.get("events", []):
                if not event.get("isbrk") and event.get("estatus") != "deleted":
                    seen.add(event["uid"])
            day += 31
        for event_uid in sorted(seen):
            self.get("/api/v1/calendars/%s/events/%s" % (uid, urllib.parse.quote(event_uid, safe="")))
        return len(seen), time.monotonic() - start

    def contacts(self):
        ids, page, start = [], 1, time.monotonic()
        while True:
            answer = self.get("/api/v1/accounts/self/contacts?per_page=499&page=%d" % page)
            ids += [contact["contact_id"] for contact in answer.get("contacts", [])]
            if not answer.get("has_more"):
                break
            page += 1
        for contact_id in ids:
            self.get("/api/v1/accounts/self/contacts/%s?include=emails,phones,address,categories,urls" % contact_id)
        return len(ids), time.monotonic() - start


def measure(bin_dir, kind, count):
    folder = tempfile.mkdtemp(prefix="zoho-pim-bench-")
    try:
        make_seed(folder, kind, count)
        process, port = zoho_logon.start_fake(folder)
        try:
            os.environ["QP_DATA_DIR"] = zoho_logon.write_data_folder(folder, port)
            folder_class = 2 if kind == "calendar" else 1
            child = subprocess.run([zoho_logon.PYTHON, __file__, "--job-only", bin_dir, folder, str(folder_class)],
                                   capture_output=True, text=True, timeout=7200)
            if child.returncode != 0:
                raise SystemExit(child.stdout + child.stderr)
            items, seconds, peak_kib = json.loads(child.stdout)
            with open(os.path.join(folder, "requests.jsonl")) as source:
                requests = [json.loads(line) for line in source]
            peer = Peer(folder, port)
            peer_items, peer_seconds = peer.calendar() if kind == "calendar" else peer.contacts()
        finally:
            process.terminate()
            process.wait()
        names = ("events", "event") if kind == "calendar" else ("contacts", "contact")
        # The reader's own requests: those after the logon (the logon lists
        # the calendar once more to count it, and the first contact page).
        reading = sum(1 for request in requests if request.get("operation") in names)
        refused = sum(1 for request in requests if request.get("mark") == "refused")
        return {"items": items, "seconds": seconds, "requests": reading, "refused": refused,
                "peak_mib": peak_kib / 1024.0, "peer_items": peer_items, "peer_seconds": peer_seconds}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--job-only":
        items, seconds = run_job(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        print(json.dumps([items, seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(HERE), "build", "release", "bin"))
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    print("%-9s %7s %7s %9s %9s %13s %9s %11s" % ("kind", "size", "items", "seconds", "items/s", "requests/item",
                                                  "peak MiB", "peer items/s"))
    for kind in ("calendar", "contacts"):
        for count in args.items:
            row = measure(bin_dir, kind, count)
            print("%-9s %7d %7d %9.2f %9.1f %13.3f %9.1f %11.1f" % (
                kind, count, row["items"], row["seconds"], row["items"] / row["seconds"],
                row["requests"] / max(row["items"], 1), row["peak_mib"],
                row["peer_items"] / row["peer_seconds"]), flush=True)
            if row["items"] != count or row["refused"] or row["peer_items"] != count:
                print("items missing or a request refused: %s" % row, file=sys.stderr)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
