#!/usr/bin/python3
"""Contacts written into a contact CSV file by the Outlook Express
connector through the engine's job flow, beside Python's csv writer:

- N generated contact item files of the test file reader (names with
  quotes and commas, three e-mail addresses, phones, streets with line
  breaks, notes of three lines), written by the job flow (the conformance
  job driver: row 47 to row 16, bench/qpole_contact_writer_run), and by
  Python's csv.writer with every field quoted from the same item files
  into the same 39 columns.

    bench/qpole_contact_writer.py [--items 1000 10000] [--repeat 3] [--build FOLDER] [--keep FOLDER]

FOLDER (default build/release-bench of this tree) is a release build with
-DQP_TESTS=ON -DQP_BENCH=ON of the targets qpole_contact_writer_run,
qp_qpole and qp_test_connectors. Reported per size: the rows the file
holds (checked by Python's csv: one header and one row per contact, each
39 fields), the job's seconds, contacts per second, the cost per contact
in milliseconds (flat from 1,000 to 10,000 when the writer's cost per
contact does not grow), CPU seconds and peak resident memory; then
Python's contacts per second and the ratio (job / Python). Medians of the
repetitions. A measurement, not a test: it stays out of CI.
"""
import argparse
import csv
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_job import run  # noqa: E402

COLUMNS = ["First Name", "Last Name", "Middle Name", "E-mail Address", "Business Phone", "Business Fax",
           "Direct Phone", "Direct Fax", "Business Street", "Business Street 2", "Business City", "Business State",
           "Business Postal Code", "Business Country", "Mobile Phone", "Pager", "Home Phone", "Web Page",
           "Job Title", "Company", "Title", "Categories", "Home Street", "Home Street 2", "Home City", "Home State",
           "Home Postal Code", "Home Country", "Department", "Location", "Spouse", "Manager's Name",
           "Assistant's Name", "Home Fax", "Suffix", "Birthday", "Children", "E-mail Display Name", "Notes"]
FIELDS = {"First Name": "FirstName", "Last Name": "LastName", "E-mail Address": "EmailAddress",
          "Business Phone": "BusinessPhone", "Business Street": "BusinessStreet", "Business City": "BusinessCity",
          "Mobile Phone": "MobilePhone", "Home Phone": "HomePhone", "Job Title": "Title", "Company": "Company",
          "Department": "Department", "Birthday": "Birthday"}
FLATTENED = {"Business Street", "Business Street 2", "Home Street", "Home Street 2", "Notes"}


def escaped(value):
    return value.replace("\\", "\\\\").replace(";", "\\;").replace("\r", "\\r").replace("\n", "\\n")


def make_store(store, count):
    folder = os.path.join(store, "Contacts")
    os.makedirs(folder)
    with open(os.path.join(folder, "folder.txt"), "w") as out:
        out.write("Class: contacts\n")
    for n in range(count):
        fields = {"FirstName": 'Ann "%d"' % n, "LastName": "Lee, Jr.", "EmailAddress": "p%d@example.org" % n,
                  "EmailAddress2": "q%d@example.org" % n, "EmailAddress3": "r%d@example.org" % n,
                  "BusinessPhone": "+1 555 %04d" % (n % 10000), "MobilePhone": "+44 7700 %06d" % n,
                  "HomePhone": "030 %d" % n, "BusinessStreet": "%d Main St\nSuite \"B\"" % n,
                  "BusinessCity": "Zürich", "Company": "Company, Inc. %d" % n, "Title": "Engineer",
                  "Department": "R&D", "Birthday": "3/%d/1970" % (1 + n % 28)}
        text = "ObjectType: contact\n" + "".join("%s: %s\n" % (k, escaped(v)) for k, v in fields.items())
        text += "Part: kind=Text; name=Comments; charset=utf-8\nMet at \"the fair\" %d\nsecond line\nthird line\n.\n" % n
        with open(os.path.join(folder, "%06d.item" % n), "w", encoding="utf-8") as out:
            out.write(text)


def unescaped(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            i += 1
            c = {"n": "\n", "r": "\r"}.get(value[i], value[i])
        out.append(c)
        i += 1
    return "".join(out)


def python_side(store, output):
    """Python's csv writer from the item files: (seconds, contacts)."""
    start = time.perf_counter()
    folder = os.path.join(store, "Contacts")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".item"))
    with open(output, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator="\n")
        writer.writerow(COLUMNS)
        for name in names:
            fields, body, in_body = {}, [], False
            with open(os.path.join(folder, name), encoding="utf-8") as handle:
                for line in handle:
                    line = line.rstrip("\n")
                    if in_body:
                        if line == ".":
                            in_body = False
                        else:
                            body.append(line[1:] if line.startswith("..") else line)
                    elif line.startswith("Part: "):
                        in_body = True
                    elif ": " in line:
                        key, value = line.split(": ", 1)
                        fields[key] = unescaped(value)
            fields["Notes"] = "\n".join(body) + "\n"
            row = []
            for column in COLUMNS:
                value = fields.get("Notes") if column == "Notes" else fields.get(FIELDS.get(column, ""), "")
                if column in FLATTENED:
                    value = value.replace('"', "'").replace("\r", " ").replace("\n", " ").replace("\x01", " ")
                row.append(value)
            writer.writerow(row)
    return time.perf_counter() - start, len(names)


def checked_rows(path):
    with open(path, encoding="utf-8", newline="") as handle:
        rows = list(csv.reader(handle, strict=True))
    if not rows or rows[0] != COLUMNS or any(len(r) != len(COLUMNS) for r in rows):
        sys.exit("qpole_contact_writer: %s is not the expected CSV" % path)
    return len(rows) - 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release-bench"))
    parser.add_argument("--keep")
    args = parser.parse_args()
    driver = os.path.join(args.build, "bench", "qpole_contact_writer_run")
    if not os.path.exists(driver) or not os.path.exists(os.path.join(args.build, "bin", "qpzim.so")):
        sys.exit("qpole_contact_writer: %s lacks the driver or the test file reader; build a release with "
                 "-DQP_TESTS=ON -DQP_BENCH=ON for qpole_contact_writer_run qp_qpole qp_test_connectors" % args.build)
    print("%6s %7s %8s %9s %8s %7s %8s %10s %7s" % (
        "size", "rows", "job s", "items/s", "ms/item", "cpu s", "peak MB", "python/s", "ratio"))
    for size in args.items:
        folder = args.keep or tempfile.mkdtemp(prefix="qp-contact-writer-bench-")
        store = os.path.join(folder, "store")
        if not os.path.exists(store):
            make_store(store, size)
        runs = []
        for number in range(args.repeat):
            job = os.path.join(folder, "job%d" % number)
            for sub in ("work", "system"):
                os.makedirs(os.path.join(job, sub))
            output = os.path.join(job, "contacts.csv")
            wall, peak, code, _, cpu = run([driver, store, output, os.path.join(job, "work") + "/",
                                            os.path.join(job, "system") + "/"])
            if code != 0:
                sys.exit("qpole_contact_writer: the job failed (%d), see %s" % (code, job))
            runs.append((wall, peak, cpu, checked_rows(output)))
            shutil.rmtree(job)
        python = [python_side(store, os.path.join(folder, "python.csv")) for _ in range(args.repeat)]
        seconds = statistics.median(r[0] for r in runs)
        rows = runs[0][3]
        python_seconds = statistics.median(p[0] for p in python)
        rate = rows / seconds if seconds > 0 else 0
        python_rate = size / python_seconds if python_seconds > 0 else 0
        print("%6d %7d %8.2f %9.0f %8.3f %7.2f %8.1f %10.0f %7.2f" % (
            size, rows, seconds, rate, 1000 * seconds / max(rows, 1), statistics.median(r[2] for r in runs),
            max(r[1] for r in runs) / 1024, python_rate, rate / python_rate if python_rate else 0))
        if rows != size:
            print("  (the file holds %d rows of %d contacts)" % (rows, size))
        if not args.keep:
            shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
