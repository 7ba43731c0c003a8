#!/usr/bin/python3
"""A whole MAPI-to-message-files job beside QPOST and readpst on the same
PST: the PST is imported once into a store of the MAPI stand-in (`mapisim
import-pst`); qpcmd then reads that store ("OUTLOOK" on a mapisim profile)
and writes each mail item as a message file ("EML"), qpcmd reads the PST
itself ("OST") into message files, and readpst (Debian's pst-utils) writes
the PST with `readpst -e`. The three sides run in every repetition, in a
rotating order, so a busy machine slows them alike.

    bench/mapi_job.py [--messages 1000 10000] [--attachment-bytes N] [--repeat 3] [--bin FOLDER]
                      [--keep FOLDER] [--kinds mail calendar tasks]

Stores: for each --messages count a generated Unicode PST (the store of
bench/pst_job.py: mail with an attachment and an RTF body, beside a contacts
and a calendar folder), its mail split into folders of at most 400 items,
the generator's limit. Reported per store and side: the median seconds,
the median CPU seconds, items, CPU milliseconds per item, the peak resident
memory, for OUTLOOK the stand-in's MAPI calls per item (its call counts),
and the ratios of OUTLOOK's CPU per item to QPOST's and readpst's. Per-item
time and calls should stay flat between the sizes. It is a measurement,
not a test: it stays out of CI.

--kinds calendar and tasks measure the calendar and task readers the same
way: a generated PST of N calendar entries (every tenth a weekly series with
a deleted and a moved instance, every fifth a meeting with two attendees)
or N tasks (dates, status, percent complete), in folders of at most 400,
imported into the stand-in; OUTLOOK and QPOST read it into the recording
writer ("CALDAV", a test connector: the build needs QP_TESTS=ON), readpst
writes its calendar files (it writes no tasks: no readpst row for them).
Items are the records the writer took (for readpst the VEVENT blocks it
wrote).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pst_job  # noqa: E402
from whole_job import log_count, log_seconds  # noqa: E402

FOLDER_LIMIT = 400


def store_description(messages, attachment_bytes):
    """pst_job's store, its mail in folders of at most 400 items."""
    store = pst_job.store_description(messages, attachment_bytes)
    top = store["folders"][0]
    inbox = top["folders"][0]
    mail = inbox["messages"]
    inbox["messages"] = mail[:FOLDER_LIMIT]
    inbox["folders"] = [{"name": "Part %d" % (i // FOLDER_LIMIT), "class": "IPF.Note",
                         "messages": mail[i:i + FOLDER_LIMIT]} for i in range(FOLDER_LIMIT, len(mail), FOLDER_LIMIT)]
    return store


APPOINTMENT = "{00062002-0000-0000-C000-000000000046}"
TASK = "{00062003-0000-0000-C000-000000000046}"
COMMON = "{00062008-0000-0000-C000-000000000046}"
START = 133500000000000000  # 2024-01-17 21:20 UTC, in FILETIME ticks
HOUR = 36000000000


def filetime(ticks):
    return ticks.to_bytes(8, "little").hex()


def recurrence(start):
    """A weekly series (10 instances on the start's weekday) with the third
    instance deleted and the fifth moved by an hour: the recurrence
    structure of [MS-OXOCAL], written out field by field."""
    import struct
    minutes = start // 600000000
    day = minutes - minutes % 1440
    offset = minutes % 1440
    week = 7 * 1440
    weekday = (day // 1440 + 1) % 7  # 1601-01-01 was a Monday; 0 is Sunday
    deleted = [day + 2 * week, day + 4 * week]
    modified = [day + 4 * week]
    out = struct.pack("<HHHHH", 0x3004, 0x3004, 0x200B, 1, 0)
    out += struct.pack("<IIII", day % week, 1, 0, 1 << weekday)  # first date, period, sliding, days
    out += struct.pack("<III", 0x2022, 10, 0)  # ends after 10, weeks begin on Sunday
    out += struct.pack("<I", len(deleted)) + b"".join(struct.pack("<I", d) for d in deleted)
    out += struct.pack("<I", len(modified)) + b"".join(struct.pack("<I", d) for d in modified)
    out += struct.pack("<II", day, day + 9 * week)
    out += struct.pack("<IIII", 0x3006, 0x3008, offset, offset + 60)
    moved = day + 4 * week + offset + 60
    out += struct.pack("<H", 1) + struct.pack("<IIIH", moved, moved + 60, day + 4 * week + offset, 0)
    out += struct.pack("<I", 0)  # ReservedBlock1
    out += struct.pack("<I", 0)  # the exception's ReservedBlockEE1
    out += struct.pack("<I", 0)  # ReservedBlock2
    return out.hex()


def pim_description(kind, count):
    """A store of `count` calendar entries or tasks in folders of at most 400."""
    items = []
    for i in range(count):
        start = START + i * HOUR
        if kind == "calendar":
            named = [{"guid": APPOINTMENT, "number": 0x820D, "type": 64, "hex": filetime(start)},
                     {"guid": APPOINTMENT, "number": 0x820E, "type": 64, "hex": filetime(start + HOUR)},
                     {"guid": APPOINTMENT, "number": 0x8208, "type": 31, "text": "Room %d" % (i % 9)},
                     {"guid": APPOINTMENT, "number": 0x8205, "type": 3, "inline": 2}]
            recipients = []
            if i % 10 == 0:
                named += [{"guid": APPOINTMENT, "number": 0x8216, "type": 258, "hex": recurrence(start)},
                          {"guid": APPOINTMENT, "number": 0x8223, "type": 11, "inline": 1},
                          {"guid": APPOINTMENT, "number": 0x8231, "type": 3, "inline": 2}]
            if i % 5 == 0:
                recipients = [{"name": "Bob Baker", "address": "bob@example.com", "type": 1},
                              {"name": "Cy Cole", "address": "cy@example.com", "type": 2}]
            items.append({"class": "IPM.Appointment", "subject": "Meeting %d" % i, "body": "Agenda %d" % i,
                          "named": named, "recipients": recipients})
        else:
            percent = (i % 5) / 4
            items.append({"class": "IPM.Task", "subject": "Task %d" % i, "body": "Steps %d" % i, "named": [
                {"guid": COMMON, "number": 0x8516, "type": 64, "hex": filetime(start)},
                {"guid": COMMON, "number": 0x8517, "type": 64, "hex": filetime(start + 8 * HOUR)},
                {"guid": TASK, "number": 0x8101, "type": 3, "inline": i % 4},
                {"guid": TASK, "number": 0x8102, "type": 5, "hex": struct_double(percent)}]})
    folder_class = "IPF.Appointment" if kind == "calendar" else "IPF.Task"
    name = "Calendar" if kind == "calendar" else "Tasks"
    top = {"name": name, "class": folder_class, "messages": items[:FOLDER_LIMIT],
           "folders": [{"name": "Part %d" % (i // FOLDER_LIMIT), "class": folder_class,
                        "messages": items[i:i + FOLDER_LIMIT]} for i in range(FOLDER_LIMIT, len(items), FOLDER_LIMIT)]}
    return {"folders": [{"name": "Top of Personal Folders", "folders": [top]}]}


def struct_double(value):
    import struct
    return struct.pack("<d", value).hex()


def generate(path, messages, attachment_bytes, kind="mail"):
    describe = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--recipe", str(messages),
                                 "--attachment-bytes", str(attachment_bytes), "--kinds", kind],
                                stdout=subprocess.PIPE)
    generator = subprocess.run([sys.executable, pst_job.GENERATOR, path, path + ".manifest"], stdin=describe.stdout,
                               stdout=subprocess.DEVNULL)
    describe.stdout.close()
    if os.path.exists(path + ".manifest"):
        os.remove(path + ".manifest")
    if describe.wait() != 0 or generator.returncode != 0:
        sys.exit("mapi_job: the store of %d messages could not be generated" % messages)


def import_store(bin_folder, data, pst):
    """The stand-in's store of `pst` under the profile "Bench" in `data`."""
    os.makedirs(data, exist_ok=True)
    store = os.path.join(data, "bench.mst")
    env = dict(os.environ, QP_DATA_DIR=data)
    if not os.path.exists(store):
        subprocess.run([os.path.join(bin_folder, "mapisim"), "import-pst", store, pst], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(bin_folder, "mapisim"), "profile", "add", "Bench", "--store", store],
                       check=True, env=env)
    return store


# The job's [Migrating] line and its sections, by kind.
SECTIONS = {"calendar": ("0 0 1 0", "CalFrom", "CalTo"), "tasks": ("0 0 0 1", "TaskFrom", "TaskTo")}


def pim_job(path, kind, source, out):
    """A job of one PIM kind from `source` (tag, database) into the recording writer at `out`."""
    migrating, section_from, section_to = SECTIONS[kind]
    with open(path, "w") as handle:
        handle.write("[SwitchData]\n/LTEXT\n[Migrating]\n%s\n[%s]\n%s\n%s\n\n\n\n0\n[%s]\nCALDAV\n%s\n\n\n\n0\n"
                     "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n" % (
                         migrating, section_from, source[0], source[1], section_to, out))


def recorded_items(out):
    """The items the recording writer took."""
    path = os.path.join(out, "recording.txt")
    if not os.path.exists(path):
        return 0
    with open(path, encoding="utf-8", errors="replace") as handle:
        return sum(1 for line in handle if line.startswith("Item: "))


def run_pim_qpost(bin_folder, folder, pst, kind):
    """One QPOST job of a PIM kind: (seconds, peak KiB, items, CPU seconds)."""
    job = os.path.join(folder, "job1.qpd")
    out = os.path.join(folder, "recording")
    os.makedirs(out, exist_ok=True)
    pim_job(job, kind, ("OST", pst), out)
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), TZ="UTC0", HOME=os.path.join(folder, "home"))
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, _, _, cpu = pst_job.run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                  work], env=env)
    return wall, peak, recorded_items(out), cpu


def run_pim_readpst(folder, pst):
    """readpst's calendar files: (seconds, peak KiB, items, CPU seconds)."""
    out = os.path.join(folder, "readpst")
    os.makedirs(out, exist_ok=True)
    wall, peak, code, _, cpu = pst_job.run_measured(["readpst", "-j", "0", "-q", "-o", out, pst])
    if code != 0:
        sys.exit("mapi_job: readpst ended with %d on %s" % (code, pst))
    items = 0
    for root, _, names in os.walk(out):
        for name in names:
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as handle:
                items += sum(1 for line in handle if line.startswith("BEGIN:VEVENT"))
    return wall, peak, items, cpu


def run_outlook(bin_folder, folder, data, kind="mail"):
    """One OUTLOOK job: (seconds, peak KiB, items, CPU seconds, MAPI calls)."""
    job = os.path.join(folder, "job1.qpd")
    out = os.path.join(folder, "eml" if kind == "mail" else "recording")
    os.makedirs(out, exist_ok=True)
    # The profile alone, with no user: a user would name a server mailbox.
    if kind != "mail":
        pim_job(job, kind, ("OUTLOOK", "Bench"), out)
    else:
        with open(job, "w") as handle:
            handle.write("[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nOUTLOOK\nBench\n\n\n\n0\n"
                         "[EmailTo]\nEML\n%s/\nbench\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                         "[TranslationTable]\n" % out)
    trace = os.path.join(folder, "mapisim.trace")
    rules = os.path.join(folder, "mapisim.rules")
    with open(rules, "w") as handle:
        handle.write("trace %s\n" % trace)
    env = dict(os.environ, QP_DATA_DIR=data, TZ="UTC0", QP_MAPISIM_CONTROL=rules, HOME=os.path.join(folder, "home"))
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, _, started_at, cpu = pst_job.run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1",
                                                           "/D", work], env=env)
    logs = [os.path.join(folder, "job1", name) for name in os.listdir(os.path.join(folder, "job1"))
            if name.startswith("qplog-1.")] if os.path.isdir(os.path.join(folder, "job1")) else []
    if not logs:
        sys.exit("mapi_job: the qpcmd job left no log in %s" % folder)
    seconds = min(log_seconds(logs[0], started_at), wall)
    items = log_count(logs[0], "Messages:") if kind == "mail" else str(recorded_items(out))
    calls = 0
    if os.path.exists(trace):
        with open(trace, encoding="utf-8", errors="replace") as handle:
            for line in handle:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "calls" and parts[2].isdigit():
                    calls += int(parts[2])
    return seconds, peak, int(items) if items.isdigit() else pst_job.count_files(out), cpu, calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="*", default=[1000, 10000])
    parser.add_argument("--attachment-bytes", type=int, default=len(pst_job.ATTACHMENT))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--keep", help="folder for the stores and runs (kept); default: a temporary one")
    parser.add_argument("--kinds", nargs="*", default=["mail"], choices=["mail", "calendar", "tasks"])
    parser.add_argument("--recipe", type=int, help=argparse.SUPPRESS)  # prints the generator's recipe only
    args = parser.parse_args()
    if args.recipe is not None:
        kind = args.kinds[0]
        store = store_description(args.recipe, args.attachment_bytes) if kind == "mail" else \
            pim_description(kind, args.recipe)
        json.dump({"layout": "unicode", "store": store}, sys.stdout)
        return
    bin_folder = os.path.abspath(args.bin)
    needed = ["qpcmd", "qpost.so", "qpexh.so", "mapisim", "libmapisim.so"]
    needed += ["qppop.so"] if "mail" in args.kinds else []
    needed += ["qpdav.so"] if set(args.kinds) - {"mail"} else []
    for name in needed:
        if not os.path.exists(os.path.join(bin_folder, name)):
            sys.exit("mapi_job: %s is missing; build with -DQP_BENCH=ON (see docs/benchmarks.md)" % name)
    if shutil.which("readpst") is None:
        sys.exit("mapi_job: readpst is missing (Debian's pst-utils)")
    base = args.keep or tempfile.mkdtemp(prefix="qp-mapijob-")
    os.makedirs(base, exist_ok=True)
    try:
        print("%-24s %-8s %8s %8s %6s %8s %8s %10s %7s %7s" % ("store", "side", "seconds", "CPU s", "items", "ms/item",
                                                             "peak MiB", "calls/item", "x QPOST", "x rdpst"))
        for kind, messages in [(k, m) for k in args.kinds for m in args.messages]:
            if kind == "mail":
                pst = os.path.join(base, "generated-%d-%d.pst" % (messages, args.attachment_bytes))
            else:
                pst = os.path.join(base, "%s-%d.pst" % (kind, messages))
            if not os.path.exists(pst):
                generate(pst, messages, args.attachment_bytes, kind)
            data = os.path.join(base, "data-%s-%d" % (kind, messages))
            import_store(bin_folder, data, pst)
            if kind == "mail":
                sides = [("OUTLOOK", lambda f: run_outlook(bin_folder, f, data)),
                         ("QPOST", lambda f: pst_job.run_qpcmd(bin_folder, f, pst)[:4] + (0,)),
                         ("readpst", lambda f: pst_job.run_readpst(f, pst)[:4] + (0,))]
            else:
                sides = [("OUTLOOK", lambda f: run_outlook(bin_folder, f, data, kind)),
                         ("QPOST", lambda f: run_pim_qpost(bin_folder, f, pst, kind) + (0,))]
                # readpst writes no tasks (its output types are mail, appointments, journal, contacts).
                if kind == "calendar":
                    sides.append(("readpst", lambda f: run_pim_readpst(f, pst) + (0,)))
            figures = {name: [] for name, _ in sides}
            for index in range(args.repeat):
                for name, side in sides[index % len(sides):] + sides[:index % len(sides)]:
                    folder = os.path.join(base, "run")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    figures[name].append(side(folder))
            per_item = {}
            for name, runs in figures.items():
                items = runs[0][2]
                cpu = statistics.median(r[3] for r in runs)
                per_item[name] = 1000 * cpu / items if items else float("nan")
            for name, runs in figures.items():
                items = runs[0][2]
                calls = statistics.median(r[4] for r in runs) / items if items and name == "OUTLOOK" else float("nan")
                ratios = (per_item["OUTLOOK"] / per_item["QPOST"],
                          per_item["OUTLOOK"] / per_item["readpst"] if "readpst" in per_item else float("nan")) \
                    if name == "OUTLOOK" else (float("nan"), float("nan"))
                print("%-24s %-8s %8.3f %8.3f %6d %8.3f %8.1f %10.1f %7.2f %7.2f" % (
                    os.path.basename(pst)[:24], name, statistics.median(r[0] for r in runs),
                    statistics.median(r[3] for r in runs), items, per_item[name], max(r[1] for r in runs) / 1024,
                    calls, ratios[0], ratios[1]), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
