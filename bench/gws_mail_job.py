#!/usr/bin/python3
"""The GroupWise mail reader, measured: generated mailboxes of 1,000 and
10,000 messages in the fake GroupWise server (tests/servers/groupwise_ws.py,
every request checked against the schema) read by qpcmd into a Transport
File (source "GWS", target "TF"; qpcmd timed to its last log line): items
per second, requests per item (one getItemRequest an item, plus the
cursor's blocks of 100) and peak
memory, which should stay flat from one size to the other; beside it
python3-zeep reads the same items through the same fake from the WSDL
(the same cursor, then one getItemRequest an item with the same view, one
kept connection), with the ratio of qpcmd's time per item to zeep's.

    bench/gws_mail_job.py BUILD [REPEAT] [COUNTS...]

BUILD holds bin/qpcmd, bin/qpgws.so and bin/qptrf.so (a release build)."""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import (REPO, SERVERS, alternate, job_file, make_ca, measured_job, prepared_folder,  # noqa: E402
                       print_header, print_rounds, trf_logon)
from pst_job import run_measured  # noqa: E402
from whole_job import log_seconds  # noqa: E402

PYTHON = "/usr/bin/python3"
USER, USER_PASSWORD = "ann", "secret"
VIEW = "default recipients message/RTF attachments recipientStatus peek"
FOLDERS = 3


def make_seed(seed, count):
    """`count` messages with a text body and a small attachment, over three
    folders."""
    os.makedirs(seed)
    with open(os.path.join(seed, "users.json"), "w") as out:
        json.dump({"users": [{"name": USER, "password": USER_PASSWORD, "email": "ann@example.org"}]}, out)
    for number in range(count):
        folder = os.path.join(seed, "mail", "Folder %d" % (number % FOLDERS))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "%06d.eml" % number), "w") as out:
            out.write("From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nCc: Cy <cy@example.org>\n"
                      "Subject: message %d\nDate: Mon, 02 Mar 2020 10:%02d:00 +0000\nMessage-ID: <m%d@example.org>\n"
                      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
                      "text/plain\n\n%s\n--b\nContent-Type: application/octet-stream\nContent-Disposition: "
                      "attachment; filename=\"n%d.bin\"\nContent-Transfer-Encoding: base64\n\n%s\n--b--\n"
                      % (number, number % 60, number, "Line of the body text. " * 40, number,
                         "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=" * 20))


class FakeGroupwise:
    def __init__(self, scratch, seed, ca):
        self.log = os.path.join(scratch, "requests.jsonl")
        port_file = os.path.join(scratch, "port")
        self.output = open(os.path.join(scratch, "server.out"), "w")
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(SERVERS, "groupwise_ws.py"), "--cert", os.path.join(ca, "server.pem"), "--key",
             os.path.join(ca, "server.key"), "--seed", seed, "--log", self.log, "--port-file", port_file],
            stdout=self.output, stderr=subprocess.STDOUT)
        for _ in range(600):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.process.poll() is not None:
                sys.exit("the fake GroupWise server did not start: see %s" % self.output.name)
            time.sleep(0.1)
        self.url = "https://127.0.0.1:%d" % int(open(port_file).read().strip())

    def requests(self, operation=None):
        if not os.path.exists(self.log):
            return 0
        count = 0
        with open(self.log, encoding="utf-8", errors="replace") as handle:
            for line in handle:
                if operation is None or json.loads(line).get("operation") == operation:
                    count += 1
        return count

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.output.close()


def warm_up(scratch, server, ca):
    """Has the fake read its seed (it does so on the first item asked for),
    so that neither side's time holds that."""
    zeep_side(scratch, server, ca, 1, limit=1)


def qpcmd_side(build, scratch, server, ca, count):
    folder = prepared_folder(scratch, "qpcmd", ca)
    trf = os.path.join(folder, "ann.trf")
    source = "GWS\n%s\n%s\n%s\n\n0\n" % (server.url, USER, USER_PASSWORD)
    job = job_file(folder, "", source, trf_logon(trf))
    before, items_before = server.requests(), server.requests("getItemRequest")
    log, peak, started_at, cpu = measured_job(os.path.join(build, "bin"), folder, job, "qpcmd")
    # To the job's last log line: the runner's pause of 5 s after it is
    # not work.
    seconds = log_seconds(log, started_at)
    items = server.requests("getItemRequest") - items_before
    if items != count:
        sys.exit("qpcmd fetched %d items of %d: see %s" % (items, count, log))
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": items, "requests": server.requests() - before}


ZEEP_CLIENT = r'''
import os, sys, time
import requests, zeep
from lxml import etree
from zeep.transports import Transport
url, ca, wsdl, user, password, view, out = sys.argv[1:8]
limit = int(sys.argv[8]) if len(sys.argv) > 8 else 0
session = requests.Session()
session.verify = ca
session.trust_env = False
client = zeep.Client(wsdl, transport=Transport(session=session))
service = client.create_service("{http://schemas.novell.com/2005/01/GroupWise/groupwise.wsdl}GroupWiseBinding",
                                url + "/soap")
types = client.type_factory("ns0")
login = service.loginRequest(auth=types.PlainText(username=user, password=password), language="en",
                             version="1.09", application="Quorvane")
header = etree.Element("{http://schemas.novell.com/2005/01/GroupWise/types}session")
header.text = login.session
folders = service.getFolderListRequest(parent="folders", view="", recurse=True, imap=False, nntp=False,
                                       _soapheaders=[header])
items = 0
for folder in folders.folders.folder:
    if not folder.name.startswith("Folder "):
        continue
    cursor = service.createCursorRequest(container=folder.id, view="id", _soapheaders=[header]).cursor
    while True:
        block = service.readCursorRequest(container=folder.id, cursor=cursor, forward=True, position="current",
                                          count=100, _soapheaders=[header])
        listed = block.items.item if block.items is not None else []
        if not listed:
            break
        for entry in listed:
            answer = service.getItemRequest(id=entry.id, view=view, _soapheaders=[header])
            if answer.status.code != 0:
                sys.exit("zeep: status %s" % answer.status.code)
            items += 1
            if items == limit:
                break
        if items == limit:
            break
    service.destroyCursorRequest(container=folder.id, cursor=cursor, _soapheaders=[header])
with open(out, "w") as handle:
    handle.write("items %d\n" % items)
'''


def zeep_side(scratch, server, ca, count, limit=0):
    script = os.path.join(scratch, "zeep_client.py")
    with open(script, "w") as out:
        out.write(ZEEP_CLIENT)
    out = os.path.join(scratch, "zeep.out")
    if os.path.exists(out):
        os.remove(out)
    wsdl = os.path.join(REPO, "..", "shared", "fixtures", "schemas", "groupwise", "groupwise.wsdl")
    before = server.requests()
    seconds, peak, code, _, cpu = run_measured(["/bin/sh", "-c", '"$0" "$@" 2>"%s"' % (out + ".err"), PYTHON, script,
                                                server.url, os.path.join(ca, "ca.pem"), wsdl, USER, USER_PASSWORD,
                                                VIEW, out, str(limit)])
    text = open(out).read() if os.path.exists(out) else ""
    if code != 0 or not text.startswith("items "):
        sys.exit("zeep failed (%d): %s%s" % (code, text, open(out + ".err").read()[-3000:]))
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": int(text.split()[1]),
            "requests": server.requests() - before}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    counts = [int(value) for value in sys.argv[3:]] or [1000, 10000]
    print_header("messages")
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="gws-mail-bench-") as scratch:
            ca = make_ca(scratch)
            seed = os.path.join(scratch, "seed")
            make_seed(seed, count)
            server = FakeGroupwise(scratch, seed, ca)
            try:
                warm_up(scratch, server, ca)
                rounds = alternate([("qpcmd", lambda: qpcmd_side(build, scratch, server, ca, count)),
                                    ("zeep", lambda: zeep_side(scratch, server, ca, count))], repeat)
            finally:
                server.stop()
            print_rounds(count, rounds)
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
