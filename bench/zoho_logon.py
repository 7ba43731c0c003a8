#!/usr/bin/python3
"""The Zoho connector's logon on large accounts: accounts of N mail folders
of M messages each in the fake Zoho account (tests/servers/fake_zoho.py),
the plug-in qpzoh.so driven through the engine's exports with ctypes
(com_Initialize, com_LoadLibraries(56, 22), com_Logon, com_GetFolderNames),
as the runner drives a reader. Prints per account size the requests the
logon sent (and per folder: the counting pages), the logon's seconds and
seconds per folder, which should stay flat as the account grows.

    bench/zoho_logon.py [--bin build/release/bin] [--folders 100 1000] [--messages 200]

The fake serves on 127.0.0.1 with a CA of its own; the engine trusts it
through QP_CA_FILE in a private data folder.
"""
import argparse
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERVERS = os.path.join(ROOT, "tests", "servers")
sys.path.insert(0, SERVERS)
import oauth_service  # noqa: E402

PYTHON = "/usr/bin/python3"
ACCOUNT = "ann@zoho.example"
REFRESH_KEY = "1000.rt-bench"
MESSAGE = (b"From: someone@example.net\r\nTo: ann@zoho.example\r\nSubject: bench\r\n"
           b"Date: Mon, 01 Jun 2020 10:00:00 +0000\r\n\r\nBody.\r\n")

FOLDER_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
STATUS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                   ctypes.POINTER(ctypes.c_int))


def make_seed(folder, folders, messages):
    """Each folder's messages are links to its first one (a file system
    allows only so many links to one file)."""
    for number in range(folders):
        path = os.path.join(folder, "seed", "mail", "F%04d" % number)
        os.makedirs(path)
        first = os.path.join(path, "000.eml")
        with open(first, "wb") as out:
            out.write(MESSAGE)
        for index in range(1, messages):
            os.link(first, os.path.join(path, "%03d.eml" % index))


def start_fake(folder):
    subprocess.run([PYTHON, os.path.join(SERVERS, "make_test_ca.py"), folder], check=True, capture_output=True)
    config = {"client_id": "1000.bench", "client_secret": "bench-secret",
              "users": [{"login": ACCOUNT, "mailboxAddress": ACCOUNT,
                         "account": {"accountId": "2560000000019", "incomingUserName": "ann",
                                     "type": "ZOHO_ACCOUNT"}}],
              "refresh_tokens": {REFRESH_KEY: ACCOUNT}}
    with open(os.path.join(folder, "config.json"), "w") as out:
        json.dump(config, out)
    port_file = os.path.join(folder, "port")
    process = subprocess.Popen([PYTHON, os.path.join(SERVERS, "fake_zoho.py"), "--cert",
                                os.path.join(folder, "server.pem"), "--key", os.path.join(folder, "server.key"),
                                "--config", os.path.join(folder, "config.json"), "--seed",
                                os.path.join(folder, "seed"), "--log", os.path.join(folder, "requests.jsonl"),
                                "--port-file", port_file], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for _ in range(6000):
        if os.path.exists(port_file) or process.poll() is not None:
            break
        time.sleep(0.05)
    with open(port_file) as source:
        return process, int(source.read())


def write_data_folder(folder, port):
    data = os.path.join(folder, "data")
    os.makedirs(data)
    host = "127.0.0.1:%d" % port
    with open(os.path.join(data, "settings.conf"), "w") as out:
        out.write("QP_CA_FILE=%s\nZohoClientId=1000.bench\nZohoClientSecret=bench-secret\n" % os.path.join(
            folder, "ca.pem"))
        for name in ("ZohoAccountsHost", "ZohoMailHost", "ZohoCalendarHost", "ZohoContactsHost"):
            out.write("%s=%s\n" % (name, host))
    with open(os.path.join(data, "registry.dat"), "w") as out:
        out.write('QPREG 1\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Quorvane Corp.]\n"%s"="%s"\n'
                  % (ACCOUNT, oauth_service.scramble(REFRESH_KEY)))
    os.chmod(os.path.join(data, "registry.dat"), 0o600)
    return data


def run_logon(bin_dir, folder):
    """The logon in this process's engine: (result, folder texts, seconds)."""
    engine = ctypes.CDLL(os.path.join(bin_dir, "libqpcom.so"), mode=ctypes.RTLD_GLOBAL)
    system = ctypes.create_string_buffer((os.path.join(folder, "job") + "/").encode(), 256)
    work = ctypes.create_string_buffer((os.path.join(folder, "job", "work") + "/").encode(), 256)
    os.makedirs(work.value.decode(), exist_ok=True)
    engine.com_Initialize(system, work, ctypes.create_string_buffer(b"/LTEXT", 64), bin_dir.encode())
    if engine.com_LoadLibraries(56, 22) != 0:
        raise SystemExit("the plug-in did not load: " + bin_dir)

    def text(value=b""):
        return ctypes.create_string_buffer(value, 1024)
    status = STATUS_CALLBACK(lambda *args: 0)
    started = time.monotonic()
    result = engine.com_Logon(1, text(), text(), text(ACCOUNT.encode()), text(), text(), text(), text(), text(),
                              ctypes.byref(ctypes.c_int(0)), text(), text(), 0, 1, 0, text(b"ZOHO"), status)
    seconds = time.monotonic() - started
    texts = []
    callback = FOLDER_CALLBACK(lambda value: texts.append(value.decode()))
    engine.com_GetFolderNames(text(), callback)
    engine.com_Logoff(0)
    engine.com_Terminate()
    return result, texts, seconds


def measure(bin_dir, folders, messages):
    folder = tempfile.mkdtemp(prefix="zoho-bench-")
    try:
        made = time.monotonic()
        make_seed(folder, folders, messages)
        process, port = start_fake(folder)
        try:
            data = write_data_folder(folder, port)
            os.environ["QP_DATA_DIR"] = data
            seeded = time.monotonic() - made
            child = subprocess.run([PYTHON, __file__, "--logon-only", bin_dir, folder], capture_output=True,
                                   text=True, timeout=3600)
            if child.returncode != 0:
                raise SystemExit(child.stdout + child.stderr)
            result, count, seconds = json.loads(child.stdout)
            with open(os.path.join(folder, "requests.jsonl")) as source:
                requests = [json.loads(line) for line in source]
        finally:
            process.terminate()
            process.wait()
        pages = sum(1 for request in requests if request.get("operation") == "messages")
        refused = sum(1 for request in requests if request.get("mark") == "refused")
        return {"folders": folders, "messages": messages, "result": result, "folders_listed": count,
                "requests": len(requests), "pages_per_folder": pages / folders, "refused": refused,
                "seconds": seconds, "ms_per_folder": 1000 * seconds / folders, "seed_seconds": seeded}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--logon-only":
        result, texts, seconds = run_logon(sys.argv[2], sys.argv[3])
        print(json.dumps([result, len(texts), seconds]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "bin"))
    parser.add_argument("--folders", type=int, nargs="+", default=[100, 1000])
    parser.add_argument("--messages", type=int, default=200)
    args = parser.parse_args()
    print("%8s %9s %6s %8s %9s %14s %8s %12s" % ("folders", "messages", "result", "listed", "requests",
                                                  "pages/folder", "seconds", "ms/folder"))
    for folders in args.folders:
        row = measure(os.path.abspath(args.bin), folders, args.messages)
        print("%8d %9d %6d %8d %9d %14.2f %8.2f %12.1f" % (
            row["folders"], row["messages"], row["result"], row["folders_listed"], row["requests"],
            row["pages_per_folder"], row["seconds"], row["ms_per_folder"]), flush=True)
        if row["result"] != 0 or row["refused"]:
            print("the logon failed or a request was refused: %s" % row, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
