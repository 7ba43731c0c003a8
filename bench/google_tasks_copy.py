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
qpcmd's time per task to the script's. With --compare-bin a second build
reads too, in turn with the others, as qpcmd-other, and the digests of the
two Transport Files (bench/transport_file_digest.py) are printed; with
--read-only the writing side is left out.
"""
import os
import random
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from gmail_copy import ACCOUNT, FakeGoogle, report  # noqa: E402
from google_jobs import (alternate, client_argv, fresh, google_section, into_empty_account, job_file,  # noqa: E402
                         json_lines, load_text, qpcmd_run, script_run, stored_account, trf_digest, trf_section)

WHO = "gmail_copy"
MIGRATING = "0 0 0 1"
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


def stored_tasks(fake):
    return sum(len(task_list["tasks"]) for task_list in stored_account(fake)["taskLists"])


def task_entries(figures):
    """The tasks the job's log counts ("Task Folders: ... Entries: N")."""
    entries = ""
    with open(figures.pop("log"), encoding="utf-8-sig", errors="replace") as handle:
        for line in handle:
            if "Task Folders:" in line and "Entries:" in line:
                entries = line.split("Entries:", 1)[1].split(":")[0].strip()
    return int(entries) if entries.isdigit() else 0


def qpcmd_read(bin_folder, scratch, fake, trf):
    folder = fresh(os.path.join(scratch, "qpcmd-tasks-read"))
    if os.path.exists(trf):
        os.remove(trf)
    job = job_file(folder, MIGRATING, google_section(fake), trf_section(trf))
    figures = qpcmd_run(bin_folder, folder, fake, job, WHO)
    figures["items"] = figures["files"] = task_entries(figures)
    return figures


def qpcmd_write(bin_folder, scratch, trf):
    def write(fake):
        folder = fresh(os.path.join(scratch, "qpcmd-tasks-write"))
        job = job_file(folder, MIGRATING, trf_section(trf), google_section(fake))
        figures = qpcmd_run(bin_folder, folder, fake, job, WHO)
        figures["items"] = figures["files"] = stored_tasks(fake)
        return figures
    return into_empty_account(scratch, write)


def script_run_tasks(fake, argv):
    return script_run(fake, client_argv(fake, "python_tasks_copy.py", "GoogleApisHost", "tasks.v1.json") + argv, WHO)


def python_read(fake, tasks):
    figures = script_run_tasks(fake, ["--read", "--out", tasks])
    figures["items"] = figures["files"] = json_lines(tasks)
    return figures


def python_write(scratch, tasks):
    def write(fake):
        figures = script_run_tasks(fake, ["--write", tasks])
        figures["items"] = figures["files"] = stored_tasks(fake)
        return figures
    return into_empty_account(scratch, write)


def tasks_side(args, bin_folder, scratch, count):
    """Both directions for `count` tasks; the per-task seconds of each side."""
    seed = os.path.join(scratch, "tasks-seed-%d" % count)
    make_tasks(os.path.join(seed, ACCOUNT, "tasks"), count, args.seed)
    trf = os.path.join(scratch, "tasks-%d.trf" % count)
    tasks = os.path.join(scratch, "tasks-%d.jsonl" % count)
    other_trf = os.path.join(scratch, "tasks-%d-other.trf" % count)
    sides = [("qpcmd-tasks-rd", lambda: qpcmd_read(bin_folder, scratch, fake, trf)),
             ("googleapi-t-rd", lambda: python_read(fake, tasks))]
    if args.compare_bin:
        sides.insert(1, ("qpcmd-other", lambda: qpcmd_read(args.compare_bin, scratch, fake, other_trf)))
    fake = FakeGoogle(scratch, seed)
    print("%-8d %s" % (count, load_text()))
    try:
        reads = alternate(args.repeat, sides)
    finally:
        fake.stop()
    print("%-8d %s" % (count, load_text()))
    per_item = report(count, reads, "googleapi-t-rd")
    for name in [name for name, _ in sides if name.startswith("qpcmd")]:
        print("%-8d ratio %s/googleapi time per task read: %.2f" % (
            count, name, per_item[name] / per_item["googleapi-t-rd"]))
    print("%-8d Transport File qpcmd-tasks-rd: %s" % (count, trf_digest(trf)))
    if args.compare_bin:
        print("%-8d Transport File qpcmd-other: %s" % (count, trf_digest(other_trf)))
    if args.read_only:
        shutil.rmtree(seed, ignore_errors=True)
        return per_item
    writes = alternate(args.repeat, [("qpcmd-tasks-wr", lambda: qpcmd_write(bin_folder, scratch, trf)),
                                     ("googleapi-t-wr", lambda: python_write(scratch, tasks))])
    per_item.update(report(count, writes, "googleapi-t-wr"))
    print("%-8d ratio qpcmd/googleapi time per task written: %.2f" % (
        count, per_item["qpcmd-tasks-wr"] / per_item["googleapi-t-wr"]))
    sys.stdout.flush()
    shutil.rmtree(seed, ignore_errors=True)
    return per_item
