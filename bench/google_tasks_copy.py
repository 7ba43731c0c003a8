"""The tasks side of bench/gmail_copy.py (--side tasks): Google Tasks read
and written by qpcmd and by a python3-googleapi script doing the same.

Reading: an account of generated tasks in 10 lists (titles, notes, due
dates, every third task completed) is served by the fake Google service
(tests/servers/fake_google.py, every request checked against the Tasks
discovery document) and read whole by a qpcmd job from GOOGLE to a
Transport File (lists and tasks in pages of 100), and by
bench/python_tasks_copy.py --read (the same pages, each task written as a
JSON line).

Writing: that Transport File goes into a fresh, empty account by a qpcmd job
from TF to GOOGLE (one tasks.insert each), and the tasks the script read go
into another fresh account by the script (one tasks.insert each).

Reported as gmail_copy.py reports (items are tasks), with the ratio of
qpcmd's time per task to the script's.
"""
import glob
import json
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from gmail_copy import ACCOUNT, DOCUMENTS, SERVERS, FakeGoogle, empty_seed, report  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import log_seconds  # noqa: E402

TRF_PASSWORD = "bench-password"
LISTS = 10


def make_tasks(folder, count, seed):
    """`count` tasks in LISTS lists of the seed's tasks folder."""
    generator = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    for number in range(LISTS):
        with open(os.path.join(folder, "List %02d.ics" % (number + 1)), "w", newline="") as out:
            out.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//tasks//EN\r\n")
            for task in range(number, count, LISTS):
                out.write("BEGIN:VTODO\r\nUID:task%d@example.org\r\nDTSTAMP:20240101T000000Z\r\n"
                          "SUMMARY:Task %d of list %d\r\nDESCRIPTION:Notes of task %d\\nsecond line %d\r\n"
                          "DUE;VALUE=DATE:2024%02d%02d\r\n" % (task, task, number + 1, task, generator.randint(1, 9999),
                                                               generator.randint(1, 12), generator.randint(1, 28)))
                if task % 3 == 0:
                    out.write("STATUS:COMPLETED\r\nCOMPLETED:20240301T%02d0000Z\r\n" % generator.randint(0, 23))
                out.write("END:VTODO\r\n")
            out.write("END:VCALENDAR\r\n")


def job_file(folder, from_section, to_section):
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 0 0 1\n")
        for section in ("EmailFrom", "ABFrom", "CalFrom", "TaskFrom"):
            out.write("[%s]\n%s" % (section, from_section))
        for section in ("EmailTo", "ABTo", "CalTo", "TaskTo"):
            out.write("[%s]\n%s" % (section, to_section))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    return job


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("data", "work"):
        os.makedirs(os.path.join(folder, sub))
    return folder


def stored_tasks(fake):
    dump = subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "fake_google.py"), "--dump", fake.out],
                          check=True, capture_output=True).stdout
    return sum(len(task_list["tasks"]) for task_list in json.loads(dump)[ACCOUNT]["taskLists"])


def qpcmd_run(bin_folder, folder, fake, job):
    shutil.copy(os.path.join(fake.out, "settings.conf"), os.path.join(folder, "data", "settings.conf"))
    before = fake.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("gmail_copy: the qpcmd tasks job left no log in %s" % folder)
    after = fake.requests()
    entries = ""
    with open(logs[0], encoding="utf-8-sig", errors="replace") as handle:
        for line in handle:
            if "Task Folders:" in line and "Entries:" in line:
                entries = line.split("Entries:", 1)[1].split(":")[0].strip()
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "requests": after[0] - before[0], "refused": after[1] - before[1],
            "entries": int(entries) if entries.isdigit() else 0}


def qpcmd_read(bin_folder, scratch, fake, trf):
    folder = fresh(os.path.join(scratch, "qpcmd-tasks-read"))
    if os.path.exists(trf):
        os.remove(trf)
    job = job_file(folder, "GOOGLE\n%s\n\n%s\n\n0\n" % (ACCOUNT, fake.refresh_key),
                   "TF\n%s\nbench\n%s\n\n0\n" % (trf, TRF_PASSWORD))
    figures = qpcmd_run(bin_folder, folder, fake, job)
    figures["items"] = figures["files"] = figures["entries"]
    return figures


def qpcmd_write(bin_folder, scratch, trf):
    fake = FakeGoogle(scratch, empty_seed(scratch))
    try:
        folder = fresh(os.path.join(scratch, "qpcmd-tasks-write"))
        job = job_file(folder, "TF\n%s\nbench\n%s\n\n0\n" % (trf, TRF_PASSWORD),
                       "GOOGLE\n%s\n\n%s\n\n0\n" % (ACCOUNT, fake.refresh_key))
        figures = qpcmd_run(bin_folder, folder, fake, job)
        figures["items"] = figures["files"] = stored_tasks(fake)
        return figures
    finally:
        fake.stop()


def script_run(fake, argv):
    argv = ["/usr/bin/python3", os.path.join(HERE, "python_tasks_copy.py"),
            "--root", "https://%s/" % fake.settings["GoogleApisHost"], "--ca", fake.settings["QP_CA_FILE"],
            "--token-url", "https://%s/o/oauth2/token" % fake.settings["GoogleAccountsHost"],
            "--client-id", fake.settings["GoogleClientId"], "--client-secret", fake.settings["GoogleClientSecret"],
            "--refresh-key", fake.refresh_key,
            "--document", os.path.join(DOCUMENTS, "schemas", "google-discovery", "tasks.v1.json")] + argv
    before = fake.requests()
    seconds, peak, code, _, cpu = run_measured(argv)
    if code != 0:
        sys.exit("gmail_copy: the python3-googleapi tasks script failed (exit %d); run it by hand:\n%s" % (
            code, " ".join(argv)))
    after = fake.requests()
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "requests": after[0] - before[0],
            "refused": after[1] - before[1]}


def python_read(fake, tasks):
    figures = script_run(fake, ["--read", "--out", tasks])
    with open(tasks, encoding="utf-8") as source:
        figures["items"] = figures["files"] = sum(1 for line in source if line.strip())
    return figures


def python_write(scratch, tasks):
    fake = FakeGoogle(scratch, empty_seed(scratch))
    try:
        figures = script_run(fake, ["--write", tasks])
        figures["items"] = figures["files"] = stored_tasks(fake)
        return figures
    finally:
        fake.stop()


def tasks_side(args, bin_folder, scratch, count):
    """Both directions for `count` tasks; the per-task seconds of each side."""
    seed = os.path.join(scratch, "tasks-seed-%d" % count)
    make_tasks(os.path.join(seed, ACCOUNT, "tasks"), count, args.seed)
    trf = os.path.join(scratch, "tasks-%d.trf" % count)
    tasks = os.path.join(scratch, "tasks-%d.jsonl" % count)
    fake = FakeGoogle(scratch, seed)
    reads = {"qpcmd-tasks-rd": [], "googleapi-t-rd": []}
    try:
        for repetition in range(args.repeat):
            sides = [("qpcmd-tasks-rd", lambda: qpcmd_read(bin_folder, scratch, fake, trf)),
                     ("googleapi-t-rd", lambda: python_read(fake, tasks))]
            for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
                reads[name].append(side())
    finally:
        fake.stop()
    per_item = report(count, reads, "googleapi-t-rd")
    print("%-8d ratio qpcmd/googleapi time per task read: %.2f" % (
        count, per_item["qpcmd-tasks-rd"] / per_item["googleapi-t-rd"]))
    writes = {"qpcmd-tasks-wr": [], "googleapi-t-wr": []}
    for repetition in range(args.repeat):
        sides = [("qpcmd-tasks-wr", lambda: qpcmd_write(bin_folder, scratch, trf)),
                 ("googleapi-t-wr", lambda: python_write(scratch, tasks))]
        for name, side in (sides if repetition % 2 == 0 else reversed(sides)):
            writes[name].append(side())
    per_item.update(report(count, writes, "googleapi-t-wr"))
    print("%-8d ratio qpcmd/googleapi time per task written: %.2f" % (
        count, per_item["qpcmd-tasks-wr"] / per_item["googleapi-t-wr"]))
    sys.stdout.flush()
    shutil.rmtree(seed, ignore_errors=True)
    return per_item
