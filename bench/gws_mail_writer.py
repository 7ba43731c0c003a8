#!/usr/bin/python3
"""The GroupWise mail writer, measured: generated mailboxes of 1,000 and
10,000 messages (a tree of .eml files over three folders, each message a
text body and one small attachment) written by qpcmd from message files
into an empty mailbox of the fake GroupWise server (source "EML", target
"GWS"; tests/servers/groupwise_ws.py, every request checked against the
schema; qpcmd timed to its last log line): items per second, requests per
item (one createItemRequest an item, the attachments inside it, plus the
logon, the lists and three folders), and peak memory, which should stay
flat from one size to the other. Beside it python3-zeep sends the same
createItemRequests from the WSDL into a fresh mailbox of the fake (the
three folders, then one Mail an item with the same body and attachment,
one kept connection), with the ratio of qpcmd's time per item to zeep's.

    bench/gws_mail_writer.py BUILD [REPEAT] [COUNTS...]

BUILD holds bin/qpcmd, bin/qpgws.so and bin/qppop.so (a release build).
It is a measurement, not a test: it stays out of CI, and needs the shared
fixtures (the server's schema)."""
import json
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ews_bench import (REPO, alternate, job_file, make_ca, measured_job, prepared_folder,  # noqa: E402
                       print_header, print_rounds)
from gws_mail_job import PYTHON, USER, USER_PASSWORD, FakeGroupwise  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import log_seconds  # noqa: E402

FOLDERS = 3
BODY = "Line of the body text. " * 40 + "\n"
ATTACHMENT = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=" * 20


def make_corpus(corpus, count):
    for number in range(count):
        folder = os.path.join(corpus, "Folder %d" % (number % FOLDERS))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "%06d.eml" % number), "w") as out:
            out.write("From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nCc: Cy <cy@example.org>\n"
                      "Subject: message %d\nDate: Mon, 02 Mar 2020 10:%02d:00 +0000\nMessage-ID: <m%d@example.org>\n"
                      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
                      "text/plain\n\n%s--b\nContent-Type: application/octet-stream\nContent-Disposition: "
                      "attachment; filename=\"n%d.bin\"\nContent-Transfer-Encoding: base64\n\n%s\n--b--\n"
                      % (number, number % 60, number, BODY, number, ATTACHMENT))


def empty_mailbox(scratch, ca, books=()):
    """A fake GroupWise server on an empty mailbox (with the empty address
    books `books`) and a fresh request log."""
    seed = os.path.join(scratch, "empty")
    shutil.rmtree(seed, ignore_errors=True)
    os.makedirs(os.path.join(seed, "mail"))
    for book in books:
        os.makedirs(os.path.join(seed, "contacts", book))
    with open(os.path.join(seed, "users.json"), "w") as out:
        json.dump({"users": [{"name": USER, "password": USER_PASSWORD, "email": "ann@example.org"}]}, out)
    for stale in ("requests.jsonl", "port"):  # the last server's
        if os.path.exists(os.path.join(scratch, stale)):
            os.remove(os.path.join(scratch, stale))
    return FakeGroupwise(scratch, seed, ca)


def created_items(server, kind):
    """The createItemRequests of items of type `kind` ("Mail", "Contact"...)
    that the schema accepted, from the log."""
    count = 0
    with open(server.log, encoding="utf-8", errors="replace") as handle:
        for line in handle:
            entry = json.loads(line)
            if entry.get("operation") != "createItemRequest" or entry.get("schema_error"):
                continue
            if re.search(r'type="(\w+:)?%s"' % kind, entry.get("body", "")):
                count += 1
    return count


def created_mails(server):
    return created_items(server, "Mail")


def qpcmd_side(build, scratch, corpus, ca, count):
    server = empty_mailbox(scratch, ca)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        target = "GWS\n%s\n%s\n%s\n\n0\n" % (server.url, USER, USER_PASSWORD)
        job = job_file(folder, "", "EML\n%s/\nbench\n\n\n0\n" % corpus, target)
        log, peak, started_at, cpu = measured_job(os.path.join(build, "bin"), folder, job, "qpcmd")
        items = created_mails(server)
        if items != count:
            sys.exit("qpcmd created %d mails of %d: see %s" % (items, count, log))
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu, "items": items,
                "requests": server.requests()}
    finally:
        server.stop()


ZEEP_CLIENT = r'''
import email, email.policy, email.utils, os, sys
import requests, zeep
from lxml import etree
from zeep.transports import Transport
url, ca, wsdl, user, password, corpus, out = sys.argv[1:8]
session = requests.Session()
session.verify = ca
session.trust_env = False
client = zeep.Client(wsdl, transport=Transport(session=session))
service = client.create_service("{http://schemas.novell.com/2005/01/GroupWise/groupwise.wsdl}GroupWiseBinding",
                                url + "/soap")
t = client.type_factory("ns0")
login = service.loginRequest(auth=t.PlainText(username=user, password=password), language="en",
                             version="1.09", application="Quorvane")
header = etree.Element("{http://schemas.novell.com/2005/01/GroupWise/types}session")
header.text = login.session
folders = service.getFolderListRequest(parent="folders", view="", recurse=True, imap=False, nntp=False,
                                       _soapheaders=[header])
root = [folder.id for folder in folders.folders.folder if folder.folderType == "Root"][0]
items = 0
for name in sorted(os.listdir(corpus)):
    created = service.createItemRequest(item=t.Folder(parent=root, name=name), _soapheaders=[header])
    container = created.id[0]
    directory = os.path.join(corpus, name)
    for file_name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, file_name), "rb") as source:
            message = email.message_from_binary_file(source, policy=email.policy.default)
        date = email.utils.parsedate_to_datetime(message["Date"]).strftime("%Y-%m-%dT%H:%M:%SZ")
        sender = message["From"].addresses[0]
        recipients = [t.Recipient(displayName=a.display_name, email=a.addr_spec, distType=dist)
                      for header_name, dist in (("To", "TO"), ("Cc", "CC")) for a in message[header_name].addresses]
        body = message.get_body(("plain",)).get_content().encode("utf-8")
        files = [t.AttachmentItemInfo(name=part.get_filename(), contentType="application/octet-stream",
                                      size=len(part.get_content()), data=part.get_content())
                 for part in message.iter_attachments()]
        answer = service.createItemRequest(item=t.Mail(
            container=container, delivered=date, source="received", created=date, subject=str(message["Subject"]),
            status=t.ItemStatus(read=True),
            distribution=t.Distribution(**{"from": t.From(displayName=sender.display_name, email=sender.addr_spec)},
                                        to=recipients[0].displayName, recipients=t.RecipientList(recipient=recipients)),
            message=t.MessageBody(part=[t.MessagePart(_value_1=body, contentType="text/plain", length=len(body))]),
            attachments=t.AttachmentInfo(attachment=files), options=t.ItemOptions(priority="Standard")),
            _soapheaders=[header])
        if answer.status.code != 0:
            sys.exit("zeep: status %s" % answer.status.code)
        items += 1
with open(out, "w") as handle:
    handle.write("items %d\n" % items)
'''


def zeep_side(scratch, corpus, ca, count):
    server = empty_mailbox(scratch, ca)
    try:
        script = os.path.join(scratch, "zeep_client.py")
        with open(script, "w") as out:
            out.write(ZEEP_CLIENT)
        out = os.path.join(scratch, "zeep.out")
        if os.path.exists(out):
            os.remove(out)
        wsdl = os.path.join(REPO, "..", "shared", "fixtures", "schemas", "groupwise", "groupwise.wsdl")
        seconds, peak, code, _, cpu = run_measured(["/bin/sh", "-c", '"$0" "$@" 2>"%s"' % (out + ".err"), PYTHON,
                                                    script, server.url, os.path.join(ca, "ca.pem"), wsdl, USER,
                                                    USER_PASSWORD, corpus, out])
        text = open(out).read() if os.path.exists(out) else ""
        if code != 0 or not text.startswith("items "):
            sys.exit("zeep failed (%d): %s%s" % (code, text, open(out + ".err").read()[-3000:]))
        items = int(text.split()[1])
        if items != count or created_mails(server) != count:
            sys.exit("zeep created %d mails of %d" % (items, count))
        return {"seconds": seconds, "kib": peak, "cpu": cpu, "items": items, "requests": server.requests()}
    finally:
        server.stop()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    counts = [int(value) for value in sys.argv[3:]] or [1000, 10000]
    print_header("messages")
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="gws-writer-bench-") as scratch:
            ca = make_ca(scratch)
            corpus = os.path.join(scratch, "corpus")
            make_corpus(corpus, count)
            rounds = alternate([("qpcmd", lambda: qpcmd_side(build, scratch, corpus, ca, count)),
                                ("zeep", lambda: zeep_side(scratch, corpus, ca, count))], repeat)
            print_rounds(count, rounds)
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
