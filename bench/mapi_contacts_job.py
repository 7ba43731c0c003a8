#!/usr/bin/python3
"""The contacts reader of the MAPI connector as a whole job: a stand-in
store (`mapisim load`) of generated contacts and distribution lists is read
by qpcmd ("OUTLOOK" in [ABFrom]) into the recording writer ("CALDAV" in
[ABTo]); beside it QPOST ("OST") reads a PST of the same contacts and lists
(the tests' pst_generator.py, folders of at most 400 items) into the same
writer, and `readpst -e` writes that PST as files. The sides run in every
repetition, in alternating order, so a busy machine slows all alike.

    bench/mapi_contacts_job.py [--contacts 1000 10000] [--repeat 3] [--bin FOLDER] [--keep FOLDER]

Every 50th item is a list: of 20 one-off members, every fourth list of 150
members in its list stream only. Reported per size and side: the median
seconds (qpcmd to its last log line, readpst to its exit), the median CPU
seconds (children included), the items handed on, CPU milliseconds per
item, for qpcmd on the stand-in the MAPI calls per item (the stand-in's
call counts, its trace), the peak resident memory, and each side's CPU per
item over readpst's. The per-item cost should stay flat from the smaller
size to the larger. It is a measurement, not a test: it stays out of CI.
"""
import argparse
import base64
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from pst_job import run_measured  # noqa: E402
from whole_job import log_seconds  # noqa: E402

GENERATOR = os.path.join(HERE, "..", "connectors", "pst", "tests", "pst_generator.py")
ADDRESS = "{00062004-0000-0000-C000-000000000046}"
PROVIDER = bytes([0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02])
FOLDER_LIMIT = 400


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


def one_off(name, address, flag=0x80):
    return b"\0" * 4 + PROVIDER + b"\0\0\x01" + bytes([flag]) + utf16(name) + utf16("SMTP") + utf16(address)


def list_stream(entries):
    records = b"".join(struct.pack("<I", len(e)) + e + struct.pack("<I", len(e)) + e + b"\0" * 4 for e in entries)
    half = sum(len(e) + 6 for e in entries)
    return struct.pack("<7I", 1, 0x23A69, 0, len(entries), half, half, 0) + records + b"\0" * 8


def items(count):
    """(kind, name, fields, members, large) of each item."""
    out = []
    for i in range(count):
        if i % 50 == 49:
            large = (i // 50) % 4 == 3
            members = [("Member %d-%d" % (i, m), "m%d.%d@example.com" % (i, m)) for m in range(150 if large else 20)]
            out.append(("list", "List %d" % i, {}, members, large))
        else:
            fields = {0x3A06: "First%d" % i, 0x3A11: "Last%d" % i, 0x3001: "First%d Last%d" % (i, i),
                      0x3A16: "Company %d" % (i % 97), 0x3A08: "+1 555 %04d" % i, 0x3A5D: "%d Main St" % i}
            out.append(("contact", "First%d Last%d" % (i, i), fields, [("", "c%d@example.com" % i)], False))
    return out


def stand_in_description(count):
    messages = []
    for kind, name, fields, members, large in items(count):
        if kind == "contact":
            props = {"0x001A001F": "IPM.Contact", "0x0037001F": name}
            props.update({"0x%04X001F" % tag: value for tag, value in fields.items()})
            named = [{"set": ADDRESS, "id": "0x8083", "tag": "0x001E", "value": members[0][1]}]
        else:
            props = {"0x001A001F": "IPM.DistList", "0x0037001F": name, "0x3001001F": name}
            entries = [one_off(n, a, 0x90 if large else 0x80) for n, a in members]
            named = ([{"set": ADDRESS, "id": "0x8064", "tag": "0x0102",
                       "value": base64.b64encode(list_stream(entries)).decode()}] if large else
                     [{"set": ADDRESS, "id": "0x8054", "tag": "0x1102",
                       "value": [base64.b64encode(e).decode() for e in entries]}])
        messages.append({"props": props, "named": named})
    return {"folders": [{"path": "Contacts", "messages": messages}]}


def pst_recipe(count):
    folders = []
    every = items(count)
    for start in range(0, len(every), FOLDER_LIMIT):
        messages = []
        for kind, name, fields, members, large in every[start:start + FOLDER_LIMIT]:
            if kind == "contact":
                messages.append({"class": "IPM.Contact", "subject": name,
                                 "props": [{"id": tag, "type": 31, "text": value} for tag, value in fields.items()],
                                 "named": [{"guid": ADDRESS, "number": 0x8083, "type": 31, "text": members[0][1]}]})
            else:
                entries = [one_off(n, a) for n, a in members]
                messages.append({"class": "IPM.DistList", "subject": name,
                                 "props": [{"id": 0x3001, "type": 31, "text": name}],
                                 # A large list's members outgrow a heap page: a subnode.
                                 "named": [{"guid": ADDRESS, "number": 0x8054, "type": 0x1102,
                                            "multi": [e.hex() for e in entries],
                                            "where": "subnode" if large else "heap"}]})
        folders.append({"name": "Contacts" if start == 0 else "Contacts %d" % (start // FOLDER_LIMIT + 1),
                        "class": "IPF.Contact", "messages": messages})
    return {"layout": "unicode", "store": {"folders": [{"name": "Top of Personal Folders", "folders": folders}]}}


def write_job(path, source, database, out):
    with open(path, "w") as handle:
        handle.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 1 0 0\n[ABFrom]\n%s\n%s\n\n\n\n0\n"
                     "[ABTo]\nCALDAV\n%s\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                     "[TranslationTable]\n" % (source, database, out))


def recorded_items(recording):
    if not os.path.exists(recording):
        return 0
    with open(recording, encoding="utf-8", errors="replace") as handle:
        return sum(1 for line in handle if line.startswith("Item: "))


def run_qpcmd(bin_folder, folder, data, source, database):
    """(seconds, peak KiB, items, CPU seconds, MAPI calls)."""
    out = os.path.join(folder, "out")
    work = os.path.join(folder, "work") + "/"
    os.makedirs(out)
    os.makedirs(work)
    job = os.path.join(folder, "job1.qpd")
    write_job(job, source, database, out)
    trace = os.path.join(folder, "trace.txt")
    rules = os.path.join(folder, "rules.txt")
    with open(rules, "w") as handle:
        handle.write("trace %s\n" % trace)
    env = dict(os.environ, QP_DATA_DIR=data, TZ="UTC0", HOME=os.path.join(folder, "home"), QP_MAPISIM_CONTROL=rules)
    wall, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1",
                                                   "/D", work], env=env)
    log = os.path.join(folder, "job1", "qplog-1.txt")
    seconds = min(log_seconds(log, started_at), wall) if os.path.exists(log) else wall
    calls = 0
    if os.path.exists(trace):
        with open(trace) as handle:
            calls = sum(int(line.split()[2]) for line in handle if line.startswith("calls "))
    return seconds, peak, recorded_items(os.path.join(out, "recording.txt")), cpu, calls


def run_readpst(folder, store):
    out = os.path.join(folder, "readpst")
    os.makedirs(out)
    wall, peak, code, _, cpu = run_measured(["readpst", "-j", "0", "-q", "-e", "-o", out, store])
    if code != 0:
        sys.exit("mapi_contacts_job: readpst ended with %d on %s" % (code, store))
    return wall, peak, sum(len(names) for _, _, names in os.walk(out)), cpu, 0


def prepare(bin_folder, base, count):
    """The stand-in store with its profile, and the PST: (data folder, pst path)."""
    data = os.path.join(base, "data-%d" % count)
    pst = os.path.join(base, "contacts-%d.pst" % count)
    if not os.path.isdir(data):
        os.makedirs(data)
        env = dict(os.environ, QP_DATA_DIR=data)
        store = os.path.join(data, "contacts.mst")
        description = os.path.join(data, "contacts.json")
        with open(description, "w") as handle:
            json.dump(stand_in_description(count), handle)
        mapisim = os.path.join(bin_folder, "mapisim")
        for argv in ([mapisim, "create", store], [mapisim, "load", store, description],
                     [mapisim, "profile", "add", "Bench", "--store", store]):
            if subprocess.run(argv, env=env, stdout=subprocess.DEVNULL).returncode != 0:
                sys.exit("mapi_contacts_job: %s failed" % " ".join(argv[:2]))
    if not os.path.exists(pst):
        recipe = json.dumps(pst_recipe(count)).encode()
        made = subprocess.run([sys.executable, GENERATOR, pst, pst + ".manifest"], input=recipe,
                              stdout=subprocess.DEVNULL)
        if made.returncode != 0:
            sys.exit("mapi_contacts_job: the PST of %d contacts could not be generated" % count)
        os.remove(pst + ".manifest")
    return data, pst


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--contacts", type=int, nargs="*", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--keep", help="folder for the stores and runs (kept); default: a temporary one")
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    for name in ("qpcmd", "qpexh.so", "qpost.so", "libmapisim.so", "mapisim"):
        if not os.path.exists(os.path.join(bin_folder, name)):
            sys.exit("mapi_contacts_job: %s is missing; build with -DQP_BENCH=ON (see docs/benchmarks.md)" % name)
    if shutil.which("readpst") is None:
        sys.exit("mapi_contacts_job: readpst is missing (Debian's pst-utils)")
    base = args.keep or tempfile.mkdtemp(prefix="qp-mapicontacts-")
    os.makedirs(base, exist_ok=True)
    try:
        print("%-8s %-8s %8s %8s %6s %8s %10s %8s %6s" % ("contacts", "side", "seconds", "CPU s", "items",
                                                         "ms/item", "calls/item", "peak MiB", "CPU x"))
        for count in args.contacts:
            data, pst = prepare(bin_folder, base, count)
            sides = (("outlook", lambda f: run_qpcmd(bin_folder, f, data, "OUTLOOK", "Bench")),
                     ("qpost", lambda f: run_qpcmd(bin_folder, f, data, "OST", pst)),
                     ("readpst", lambda f: run_readpst(f, pst)))
            figures = {name: [] for name, _ in sides}
            for index in range(args.repeat):
                for name, side in (sides if index % 2 == 0 else sides[::-1]):
                    folder = os.path.join(base, "run")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    figures[name].append(side(folder))
            per_item = {}
            for name, runs in figures.items():
                items = runs[0][2]
                per_item[name] = 1000 * statistics.median(r[3] for r in runs) / items if items else float("nan")
            for name, runs in figures.items():
                items = runs[0][2]
                calls = statistics.median(r[4] for r in runs) / items if items and name == "outlook" else float("nan")
                print("%-8d %-8s %8.3f %8.3f %6d %8.3f %10.1f %8.1f %6.2f" % (
                    count, name, statistics.median(r[0] for r in runs), statistics.median(r[3] for r in runs), items,
                    per_item[name], calls, max(r[1] for r in runs) / 1024, per_item[name] / per_item["readpst"]),
                    flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
