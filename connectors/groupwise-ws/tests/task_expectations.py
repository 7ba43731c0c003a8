#!/usr/bin/python3
"""Compares the tasks of a Transport File, as check_trf.py lists them,
with what python3-icalendar reads from the .ics files of one task folder,
the tasks having gone into GroupWise through the task writer and back out
through the connector's task reader.

    task_expectations.py TASK_FOLDER LISTING

Each VTODO must be in the file exactly once (by its summary) with: its
start and due days (GroupWise keeps a task's dates as days, which the
reader gives as 12:00 UTC of the DTSTART and DUE days, a date-time taken by its UTC day; no DUE gives 0;
a task without DTSTART has its start not compared, since GroupWise gives
every task an assigned day, which the reader takes as its start);
percentComplete 100 when STATUS is COMPLETED or PERCENT-COMPLETE is 100,
else 0 (GroupWise keeps only whether a task is completed); the priority
(PRIORITY 1 to 4 high 2, 6 to 9 low 0, else 1). Prints "ok N tasks" and
exits 0, else prints what differs and exits 1.
"""
import datetime
import os
import sys

import icalendar  # python3-icalendar

EPOCH_TICKS = 116444736000000000
UTC = datetime.timezone.utc


def day_ticks(value):
    if value is None:
        return 0
    value = value.dt
    if isinstance(value, datetime.datetime):
        value = (value if value.tzinfo else value.replace(tzinfo=UTC)).astimezone(UTC).date()
    noon = datetime.datetime(value.year, value.month, value.day, 12, tzinfo=UTC)
    return EPOCH_TICKS + int(noon.timestamp()) * 10_000_000


def expected(folder):
    tasks = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".ics"):
            continue
        with open(os.path.join(folder, name), "rb") as source:
            calendar = icalendar.Calendar.from_ical(source.read())
        for todo in calendar.walk("VTODO"):
            done = str(todo.get("STATUS", "")).upper() == "COMPLETED" or int(todo.get("PERCENT-COMPLETE", 0)) == 100
            priority = int(todo.get("PRIORITY", 0))
            tasks.append({"title": str(todo.get("SUMMARY", "")), "startDate": day_ticks(todo.get("DTSTART")),
                          "endDate": day_ticks(todo.get("DUE")), "percentComplete": 100 if done else 0,
                          "priority": 2 if 1 <= priority <= 4 else 0 if priority >= 6 else 1})
    return tasks


def listed(path):
    tasks = []
    item = None
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            kind, _, rest = line.rstrip("\n").partition("\t")
            fields = dict(field.split("=", 1) for field in rest.split("\t") if "=" in field)
            if kind == "item":
                item = fields
            elif kind == "task" and item is not None:
                tasks.append(dict(fields, priority=item.get("priority", "")))
    return tasks


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    want = expected(sys.argv[1])
    have = listed(sys.argv[2])
    problems = []
    for task in want:
        found = [t for t in have if t.get("title") == task["title"]]
        if len(found) != 1:
            problems.append("%s: %d tasks in the file" % (task["title"], len(found)))
            continue
        for name, value in task.items():
            if name == "title" or (name == "startDate" and value == 0):
                continue
            if int(found[0].get(name) or 0) != value:
                problems.append("%s: %s is %s, not %s" % (task["title"], name, found[0].get(name), value))
    if len(have) != len(want):
        problems.append("%d tasks in the file, %d in the folder" % (len(have), len(want)))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("ok %d tasks" % len(want))
    return 0


if __name__ == "__main__":
    sys.exit(main())
