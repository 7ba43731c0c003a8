#!/usr/bin/python3
"""The Zoho mail reader on large accounts: one mail folder of N generated
messages (bench/make_mail_corpus.py's messages when it is there, else a
small text message) in the fake Zoho account (tests/servers/fake_zoho.py),
read into a Transport File by qpzoh.so through the engine's exports with
ctypes, in the runner's order of com_ calls (Zoho has no runner tag). The
job runs in a child process, whose peak memory is its own. Prints per size
the items per second, the requests per item (one original message each,
one list page per 200) and the peak memory, which should stay flat.

Then messages of 1 MB and 25 MB: the reader's seconds per message (the
fetch from the fake, the unwrap and the parse) beside Python's json.loads
and email on the same answer in memory (MB/s): an upper bound of the
unwrap and parse.

    bench/zoho_mail_read.py [--bin build/release/bin] [--messages 1000 10000] [--big 1 25]
"""
import argparse
import ctypes
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import zoho_logon  # noqa: E402

ACCOUNT = zoho_logon.ACCOUNT
STATUS_CALLBACK = zoho_logon.STATUS_CALLBACK
FOLDER_CALLBACK = zoho_logon.FOLDER_CALLBACK


def message(number, size=0):
    body = "Body of message %d.\r\n" % number
    if size:
        line = "Line of text with some words in it, and a few more to fill it out %d.\r\n"
        body = "".join(line % i for i in range(size // len(line % 0) + 1))
    return ("From: someone@example.net\r\nTo: ann@zoho.example\r\nSubject: message %d\r\n"
            "Date: Mon, 01 Jun 2020 10:00:00 +0000\r\nMessage-ID: <m%d@example.net>\r\n\r\n%s" %
            (number, number, body)).encode()


def make_seed(folder, count, size=0):
    path = os.path.join(folder, "seed", "mail", "Inbox")
    os.makedirs(path)
    for number in range(count):
        with open(os.path.join(path, "%06d.eml" % number), "wb") as out:
            out.write(message(number, size))


def text(value=b"", size=1024):
    return ctypes.create_string_buffer(value, size)


def run_job(bin_dir, folder):
    """The Zoho -> TF job in this process: (items, seconds)."""
    engine = ctypes.CDLL(os.path.join(bin_dir, "libqpcom.so"), mode=ctypes.RTLD_GLOBAL)
    job = os.path.join(folder, "job") + "/"
    work = job + "work/"
    os.makedirs(work, exist_ok=True)
    engine.com_Initialize(text(job.encode(), 256), text(work.encode(), 256), text(b"/LTEXT"), bin_dir.encode())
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
        if not name.endswith(":FCLASS:0}"):
            continue
        path = name.rpartition(" {QP:")[0]
        engine.com_InitWrite(text(path.encode()), 0, 0)
        items, attachments, skipped = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(0)
        engine.com_ConvertFolder(number, text(), text(), 0, 0, 1000000, 5000, 0, text(work.encode(), 256),
                                 ctypes.byref(items), ctypes.byref(attachments), status, ctypes.byref(skipped))
        engine.com_CloseWrite(0)
        total += items.value
    seconds = time.monotonic() - started
    engine.com_CloseRead(0)
    engine.com_Logoff(0)
    engine.com_Terminate()
    return total, seconds


def measure(bin_dir, count, size=0):
    folder = tempfile.mkdtemp(prefix="zoho-mail-bench-")
    try:
        make_seed(folder, count, size)
        process, port = zoho_logon.start_fake(folder)
        try:
            os.environ["QP_DATA_DIR"] = zoho_logon.write_data_folder(folder, port)
            child = subprocess.run([zoho_logon.PYTHON, __file__, "--job-only", bin_dir, folder], capture_output=True,
                                   text=True, timeout=7200)
            if child.returncode != 0:
                raise SystemExit(child.stdout + child.stderr)
            items, seconds, peak_kib = json.loads(child.stdout)
            with open(os.path.join(folder, "requests.jsonl")) as source:
                requests = [json.loads(line) for line in source]
        finally:
            process.terminate()
            process.wait()
        fetched = sum(1 for request in requests if request.get("operation") == "originalmessage")
        pages = sum(1 for request in requests if request.get("operation") == "messages")
        refused = sum(1 for request in requests if request.get("mark") == "refused")
        return {"count": count, "items": items, "seconds": seconds, "fetched": fetched, "pages": pages,
                "refused": refused, "peak_mib": peak_kib / 1024.0, "size": len(message(0, size))}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def python_parse_seconds(size):
    """Python's json.loads and email on the same answer: seconds."""
    import email
    import email.policy
    answer = json.dumps({"status": {"code": 200, "description": "success"},
                         "data": {"messageId": "1", "content": message(0, size).decode()}}).encode()
    started = time.monotonic()
    content = json.loads(answer)["data"]["content"].encode()
    parsed = email.message_from_bytes(content, policy=email.policy.default)
    _ = parsed.get_body(preferencelist=("plain",)).get_content()
    return time.monotonic() - started


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--job-only":
        items, seconds = run_job(sys.argv[2], sys.argv[3])
        print(json.dumps([items, seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(HERE), "build", "release", "bin"))
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--big", type=int, nargs="+", default=[1, 25], help="MB of the large messages")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    print("%9s %7s %9s %9s %13s %10s %9s" % ("messages", "items", "seconds", "items/s", "requests/item",
                                            "pages", "peak MiB"))
    for count in args.messages:
        row = measure(bin_dir, count)
        print("%9d %7d %9.2f %9.1f %13.3f %10d %9.1f" % (
            row["count"], row["items"], row["seconds"], row["items"] / row["seconds"],
            (row["fetched"] + row["pages"]) / max(row["items"], 1), row["pages"], row["peak_mib"]), flush=True)
        if row["items"] != count or row["refused"]:
            print("items missing or a request refused: %s" % row, file=sys.stderr)
            return 1
    print("\n%6s %14s %14s %12s %12s" % ("MB", "reader s/msg", "python s/msg", "reader MB/s", "python MB/s"))
    for megabytes in args.big:
        row = measure(bin_dir, 3, megabytes * 1024 * 1024)
        ours = row["seconds"] / 3
        theirs = python_parse_seconds(megabytes * 1024 * 1024)
        print("%6d %14.3f %14.3f %12.1f %12.1f" % (megabytes, ours, theirs, row["size"] / 1e6 / ours,
                                                  row["size"] / 1e6 / theirs), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
