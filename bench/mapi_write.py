#!/usr/bin/python3
"""The MAPI mail, calendar and task writers on a whole job: a generated
mailbox of message files (bench/make_mail_corpus.py) written by qpcmd from
"EML" into a new PST file of the MAPI stand-in ("OUTLOOK" with the file as
its Database), also with /SMIME (a throw-away certificate made by openssl);
generated calendar entries (.item files of the test file reader, "ZIMBRA"
as the calendar source: a tenth of them weekly series with a moved and a
deleted instance, every fifth a meeting with attendees), plain and under
/D226 (the meeting database); and generated tasks (item files of the test
file reader: dates, status, percentage, a note, every tenth recurring,
every fifth with an attachment) and generated contacts and distribution
lists (item files of the test file reader: names, e-mail, phones, the
business address, a birthday, notes; every 50th item a list of 20 members,
every fourth list of 150, whose members go into the list stream) written the
same way. No Debian program writes
MAPI stores, so there is no peer to compare with: the figures to watch are
the per-item cost and the MAPI calls per item, which should stay flat
between the sizes.

    bench/mapi_write.py [--messages 1000 10000] [--kinds mail calendar tasks contacts] [--repeat 3] [--bin FOLDER] [--keep FOLDER]
                        [--run-folder FOLDER] [--perf FOLDER]

The calendar entries, tasks and contacts need the test connectors: a build with -DQP_TESTS=ON as well.

Reported per size and variant: the median seconds, the median CPU seconds,
items, items per second, CPU milliseconds per item, the peak resident
memory and the stand-in's MAPI calls per item (its call counts). It is a
measurement, not a test: it stays out of CI.
"""
import argparse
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


def make_corpus(folder, messages):
    if not os.path.isdir(folder):
        subprocess.run([sys.executable, os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(messages),
                        folder], check=True, stdout=subprocess.DEVNULL)


def make_task_store(folder, tasks):
    """A file-reader store of `tasks` tasks in its folder "Tasks"."""
    chores = os.path.join(folder, "Tasks")
    if os.path.isdir(chores):
        return
    os.makedirs(chores)
    with open(os.path.join(chores, "folder.txt"), "w") as handle:
        handle.write("Class: tasks\n")
    for i in range(tasks):
        day = 1 + i % 28
        lines = ["ObjectType: task", "Title: Task %d of the bench" % i,
                 "StartDate: 2024-03-%02d 09:00:00" % day, "EndDate: 2024-04-%02d 17:00:00" % day,
                 "PercentComplete: %d" % (i % 101), "TaskStatus: %d" % (i % 6), "Importance: %d" % (i % 3),
                 "Categories: Bench;Group %d" % (i % 7)]
        if i % 10 == 0:
            lines += ["RecurType: 5", "Interval: 1", "DaysOfWeek: 2", "EndType: 0", "Occurrences: 12"]
        if i % 3 == 0:
            lines.append("ReminderTime: 2024-04-%02d 08:00:00" % day)
        lines += ["Part: kind=Text; name=Comments; charset=utf-8"]
        lines += ["Line %d of the notes of task %d, with some words to carry." % (n, i) for n in range(1 + i % 40)]
        lines.append(".")
        if i % 5 == 0:
            lines += ["Part: kind=Attachment; name=notes-%d.txt" % i, "attached notes of task %d" % i, "."]
        with open(os.path.join(chores, "%06d.item" % i), "w") as handle:
            handle.write("\n".join(lines) + "\n")


def make_contact_store(folder, count):
    """A file-reader store of `count` contacts and lists in its folder
    "Contacts": every 50th item a list of 20 members, every fourth list of
    150 (beyond 100 members a list's members go into its stream only)."""
    contacts = os.path.join(folder, "Contacts")
    if os.path.isdir(contacts):
        return
    os.makedirs(contacts)
    with open(os.path.join(contacts, "folder.txt"), "w") as handle:
        handle.write("Class: contacts\n")
    for i in range(count):
        if i % 50 == 0:
            members = 150 if i % 200 == 0 else 20
            lines = ["ObjectType: contact", "EntryType: 1", "Title: List %d" % i]
            lines += ["Recipient: type=3; name=Member %d-%d; address=m%d.%d@bench.example" % (i, m, i, m)
                      for m in range(members)]
        else:
            lines = ["ObjectType: contact", "FirstName: Given%d" % i, "MiddleName: M", "LastName: Family%d" % i,
                     "NickName: nick%d" % i, "Title: Engineer %d" % (i % 17), "Company: Company %d" % (i % 97),
                     "EmailAddress: person%d@bench.example" % i, "EmailAddress2: home%d@bench.example" % i,
                     "BusinessPhone: +1 555 %04d" % (i % 10000), "HomePhone: +1 555 %04d" % ((i * 7) % 10000),
                     "MobilePhone: +1 556 %04d" % (i % 10000), "BusinessStreet: %d Main Street" % (1 + i % 900),
                     "BusinessCity: City %d" % (i % 50), "BusinessState: ST", "BusinessPostalCode: %05d" % (i % 99999),
                     "BusinessCountry: Country %d" % (i % 9), "WebPage: https://bench.example/%d" % i,
                     "Birthday: %02d/%02d/19%02d" % (1 + i % 12, 1 + i % 28, 50 + i % 50),
                     "Categories: Bench;Group %d" % (i % 7),
                     "Part: kind=Text; name=Comments; charset=utf-8"]
            lines += ["Line %d of the notes on contact %d." % (n, i) for n in range(1 + i % 10)]
            lines.append(".")
            if i % 25 == 1:
                lines += ["Part: kind=Attachment; name=card-%d.txt" % i, "attached card of contact %d" % i, "."]
        with open(os.path.join(contacts, "%06d.item" % i), "w") as handle:
            handle.write("\n".join(lines) + "\n")


def make_calendar_corpus(folder, entries):
    """A calendar folder of the file reader with `entries` .item files."""
    calendar = os.path.join(folder, "Calendar")
    if os.path.isdir(calendar):
        return
    os.makedirs(calendar)
    with open(os.path.join(calendar, "folder.txt"), "w") as handle:
        handle.write("Class: calendar\n")
    for i in range(entries):
        day = 1 + i % 28
        lines = ["ObjectType: calendar", "Title: Entry %d" % i, "UID: entry-%d@bench.example" % i,
                 "Location: Room %d" % (i % 40), "StartDate: 2024-03-%02d 09:00:00" % day,
                 "EndDate: 2024-03-%02d 10:00:00" % day, "ReminderPeriod: 15"]
        if i % 10 == 0:
            lines += ["RecurType: 5", "Interval: 1", "DaysOfWeek: %d" % (1 << (1 + i % 5)), "EndType: 0",
                      "Occurrences: 10",
                      "Breakout: original=2024-04-%02d 09:00:00; start=2024-04-%02d 11:00:00; "
                      "end=2024-04-%02d 12:00:00; subject=Moved" % (day % 28 + 1, day % 28 + 1, day % 28 + 1),
                      "Breakout: original=2024-05-%02d 09:00:00; deleted=1" % (day % 28 + 1)]
        if i % 5 == 0:
            lines += ["OrganizerName: Ann Lee", "OrganizerAddress: ann@bench.example", "IsOrganizer: 1",
                      "Recipient: type=Organizer; name=Ann Lee; address=ann@bench.example",
                      "Recipient: type=To; name=Bob Roe; address=bob@bench.example; status=1",
                      "Recipient: type=Cc; name=Cy Lo; address=cy@bench.example; status=3"]
        lines += ["Part: kind=Text; name=Comments; charset=utf-8", "Agenda of entry %d." % i, "."]
        with open(os.path.join(calendar, "%06d.item" % i), "w") as handle:
            handle.write("\n".join(lines) + "\n")


def make_certificate(folder):
    """A PEM file with a certificate and its key, for /SMIME."""
    both = os.path.join(folder, "smime.pem")
    if not os.path.exists(both):
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-subj", "/CN=Bench", "-days", "3650"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(both, "w") as out:
            for name in (cert, key):
                with open(name) as part:
                    out.write(part.read())
    return both


def run_writer(bin_folder, folder, corpus, switches, kind="mail", wrapper=()):
    """One job into a new PST: mail from EML, calendar entries or tasks from
    the file reader: (seconds, peak KiB, items, CPU seconds, MAPI calls).
    `wrapper` goes before qpcmd's command line (a profiler)."""
    data = os.path.join(folder, "data")
    os.makedirs(data, exist_ok=True)
    pst = os.path.join(data, "written.pst")
    job = os.path.join(folder, "job1.qpd")
    migrating, section, source, login = {
        "mail": ("1 0 0 0", "Email", "EML", "%s/\nbench\n" % corpus),
        "calendar": ("0 0 1 0", "Cal", "ZIMBRA", "%s/\nbench\n" % corpus),
        "tasks": ("0 0 0 1", "Task", "ZIMBRA", "%s\nbench\npw" % corpus),
        "contacts": ("0 1 0 0", "AB", "ZIMBRA", "%s\nbench\npw" % corpus)}[kind]
    with open(job, "w") as handle:
        handle.write("[SwitchData]\n/LTEXT %s\n[Migrating]\n%s\n[%sFrom]\n%s\n%s\n\n0\n"
                     "[%sTo]\nOUTLOOK\n%s\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                     "[TranslationTable]\n" % (switches, migrating, section, source, login, section, pst))
    trace = os.path.join(folder, "mapisim.trace")
    rules = os.path.join(folder, "mapisim.rules")
    with open(rules, "w") as handle:
        handle.write("trace %s\n" % trace)
    env = dict(os.environ, QP_DATA_DIR=data, TZ="UTC0", QP_MAPISIM_CONTROL=rules, HOME=os.path.join(folder, "home"))
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, _, started_at, cpu = pst_job.run_measured(list(wrapper) + [os.path.join(bin_folder, "qpcmd"), "/F", job,
                                                                          "/JOBNO", "1", "/D", work], env=env)
    logs = [os.path.join(folder, "job1", name) for name in os.listdir(os.path.join(folder, "job1"))
            if name.startswith("qplog-1.")] if os.path.isdir(os.path.join(folder, "job1")) else []
    if not logs:
        sys.exit("mapi_write: the qpcmd job left no log in %s" % folder)
    seconds = min(log_seconds(logs[0], started_at), wall)
    # Mail ends with "Messages: N; ...", the other data types with "Entries: N: ...".
    items = log_count(logs[0], "Messages:") if kind == "mail" else log_count(logs[0], "Entries:").split(":")[0].strip()
    calls = 0
    if os.path.exists(trace):
        with open(trace, encoding="utf-8", errors="replace") as handle:
            for line in handle:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "calls" and parts[2].isdigit():
                    calls += int(parts[2])
    return seconds, peak, int(items) if items.isdigit() else 0, cpu, calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="*", default=[1000, 10000])
    parser.add_argument("--kinds", nargs="*", choices=("mail", "calendar", "tasks", "contacts"),
                        default=["mail", "calendar", "tasks", "contacts"])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--keep", help="folder for the corpora and runs (kept); default: a temporary one")
    parser.add_argument("--run-folder", help="folder for each run's job, work folder and written store (such as "
                        "one on /dev/shm); default: beside the corpora")
    parser.add_argument("--perf", help="folder for a profile of each run (perf record -g), named "
                        "VARIANT-ITEMS.data; the figures then include the profiler's cost")
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    for name in ("qpcmd", "qppop.so", "qpexh.so", "libmapisim.so") + (("qpzim.so",) if set(args.kinds) - {"mail"} else ()):
        if not os.path.exists(os.path.join(bin_folder, name)):
            sys.exit("mapi_write: %s is missing; build with -DQP_BENCH=ON (see docs/benchmarks.md)" % name)
    base = args.keep or tempfile.mkdtemp(prefix="qp-mapiwrite-")
    os.makedirs(base, exist_ok=True)
    try:
        certificate = make_certificate(base)
        print("%-10s %-8s %8s %8s %6s %8s %8s %8s %10s" % ("messages", "variant", "seconds", "CPU s", "items",
                                                          "items/s", "ms/item", "peak MiB", "calls/item"))
        for messages in args.messages:
            variants = []
            if "mail" in args.kinds:
                corpus = os.path.join(base, "corpus-%d" % messages)
                make_corpus(corpus, messages)
                variants += [("plain", corpus, "", "mail"), ("smime", corpus, "/SMIME %s" % certificate, "mail")]
            if "calendar" in args.kinds:
                calendar = os.path.join(base, "calendar-%d" % messages)
                make_calendar_corpus(calendar, messages)
                variants += [("calendar", calendar, "", "calendar"), ("cal-d226", calendar, "/D226", "calendar")]
            if "tasks" in args.kinds:
                store = os.path.join(base, "tasks-%d" % messages)
                make_task_store(store, messages)
                variants.append(("tasks", store, "", "tasks"))
            if "contacts" in args.kinds:
                store = os.path.join(base, "contacts-%d" % messages)
                make_contact_store(store, messages)
                variants.append(("contacts", store, "", "contacts"))
            for variant, corpus, switches, kind in variants:
                runs = []
                for _ in range(args.repeat):
                    folder = os.path.join(os.path.abspath(args.run_folder) if args.run_folder else base, "run")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    wrapper = ()
                    if args.perf:
                        os.makedirs(args.perf, exist_ok=True)
                        wrapper = ("perf", "record", "-q", "-g", "-o",
                                   os.path.join(os.path.abspath(args.perf), "%s-%d.data" % (variant, messages)), "--")
                    runs.append(run_writer(bin_folder, folder, corpus, switches, kind, wrapper))
                items = runs[0][2]
                seconds = statistics.median(r[0] for r in runs)
                cpu = statistics.median(r[3] for r in runs)
                calls = statistics.median(r[4] for r in runs)
                print("%-10d %-8s %8.3f %8.3f %6d %8.1f %8.3f %8.1f %10.1f" % (
                    messages, variant, seconds, cpu, items, items / seconds if seconds else float("nan"),
                    1000 * cpu / items if items else float("nan"), max(r[1] for r in runs) / 1024,
                    calls / items if items else float("nan")), flush=True)
    finally:
        if args.run_folder and not args.keep:
            shutil.rmtree(os.path.join(os.path.abspath(args.run_folder), "run"), ignore_errors=True)
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
