#!/usr/bin/python3
"""The WorldClient file readers (job tag WC) at two sizes: a generated
address book of N contacts (every 50th entry a group of five members) and a
calendar of N entries (every 10th a weekly series of four occurrences) are
read by a qpcmd job (contacts and calendar data types) into the recording
writer (CALDAV; a build without the test connectors writes a Transport File
instead). With --write-files the job writes WorldClient files instead
(series kept as rules, /D127), which measures the writer beside the reader
rows: the items it took are counted in the files it wrote. No requests: the
source is a file.

    bench/worldclient_files.py [--items 1000 10000] [--repeat 3] [--bin FOLDER] [--keep FOLDER]
                               [--write-files]

Reported per size: the median wall seconds (qpcmd to its last log line),
items handed on per second, the cost per item in milliseconds, CPU seconds
and peak resident memory. The per-item cost of the two sizes shows whether
it stays flat. It is a measurement, not a test: it stays out of CI.
"""
import argparse
import glob
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_job import log_seconds, run  # noqa: E402


def address_book(count):
    lines = ['<?xml version="1.0" encoding="iso-8859-1"?>', "<addressBook>"]
    for n in range(count):
        if n % 50 == 49:
            lines += ["\t<group>", "\t\t<fullName>Group %05d</fullName>" % n]
            for m in range(5):
                lines += ["\t\t<contact>", "\t\t\t<fullName>Member %d</fullName>" % m,
                          "\t\t\t<email>member%d.%05d@example.org</email>" % (m, n), "\t\t</contact>"]
            lines.append("\t</group>")
            continue
        lines += ["\t<contact>", "\t\t<firstName>Person</firstName>", "\t\t<lastName>Card%05d</lastName>" % n,
                  "\t\t<fullName>Person Card%05d</fullName>" % n, "\t\t<email>card%05d@example.org</email>" % n,
                  "\t\t<busCompany>Example Ltd</busCompany>", "\t\t<busPhone>+49 30 %05d</busPhone>" % n,
                  "\t\t<birthday>1970-07-%02d</birthday>" % (1 + n % 28),
                  "\t\t<comment><![CDATA[Card number %d" % n, "second line]]></comment>", "\t</contact>"]
    lines.append("</addressBook>")
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def calendar(count):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<Calendar>"]
    occurrences = 0
    for n in range(count):
        day = "2021-%02d-%02d" % (1 + n // 28 % 12, 1 + n % 28)
        lines += ['\t<Event ID="%d" AllDay="0" BusyStatus="2" Priority="1" ReminderMin="15">' % (n + 1),
                  "\t\t<Subject>Meeting %05d</Subject>" % n, "\t\t<Start>%s 09:00</Start>" % day,
                  "\t\t<End>%s 10:00</End>" % day, "\t\t<Location>Room %d</Location>" % (n % 10),
                  "\t\t<Email>bob@example.org</Email>", "\t\t<Comment>Agenda of meeting %d</Comment>" % n]
        if n % 10 == 0:
            lines += ['\t\t<Recurrence Type="2" SubType="0" Interval="1" WeekMask="%d" Occurrences="4">'
                      % (1 << ((n // 28) % 7)), "\t\t\t<Start>%s 09:00</Start>" % day, "\t\t</Recurrence>"]
            occurrences += 4
        else:
            occurrences += 1
        lines.append("\t</Event>")
    lines.append("</Calendar>")
    return ("\r\n".join(lines) + "\r\n").encode("utf-8"), occurrences


def write_job(path, folder, target, switches="/LTEXT"):
    def side(section, tag, database):
        return "[%s]\n%s\n%s\nbench\npw\n\n0\n" % (section, tag, database)
    with open(path, "w") as out:
        out.write("[SwitchData]\n%s\n[Migrating]\n0 1 1 0\n" % switches)
        out.write(side("ABFrom", "WC", os.path.join(folder, "AddrBook.mrk")))
        out.write(side("CalFrom", "WC", os.path.join(folder, "Calendar.mrk")))
        if isinstance(target[0], tuple):
            out.write(side("ABTo", *target[0]) + side("CalTo", *target[1]))
        else:
            out.write(side("ABTo", *target) + side("CalTo", *target))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")


def written_items(out):
    """Top-level items of the WorldClient files a job wrote."""
    count = 0
    for name, starts in (("AddrBook.mrk", ("<contact>", "<group>")), ("Calendar.mrk", ("<Event ",))):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            continue
        depth = 0
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("<group>"):
                    depth += 1
                    count += 1
                elif line.startswith("</group>"):
                    depth -= 1
                elif depth == 0 and line.startswith(starts):
                    count += 1
    return count


def one_run(bin_folder, folder, number, write_files=False):
    out = os.path.join(folder, "out%d" % number)
    os.makedirs(out)
    switches = "/LTEXT"
    if write_files:
        target = (("WC", os.path.join(out, "AddrBook.mrk")), ("WC", os.path.join(out, "Calendar.mrk")))
        switches = "/LTEXT /D127"
    elif os.path.exists(os.path.join(bin_folder, "qpdav.so")):
        target = ("CALDAV", out + "/")
    else:
        target = ("TF", os.path.join(out, "items.trf"))
    job = os.path.join(folder, "job%d.qpd" % number)
    write_job(job, folder, target, switches)
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), TZ="UTC0", HOME=os.path.join(folder, "home"))
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, _, started_at, cpu = run([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", str(number),
                                          "/D", work], env=env)
    logs = glob.glob(os.path.join(folder, "job%d" % number, "qplog-%d.*" % number))
    if not logs:
        sys.exit("worldclient_files: job %d left no log in %s" % (number, folder))
    handed = written_items(out) if write_files else 0
    recording = os.path.join(out, "recording.txt")
    if os.path.exists(recording):
        with open(recording, encoding="utf-8", errors="replace") as f:
            handed = sum(1 for line in f if line.startswith("Item: "))
    shutil.rmtree(out)
    return log_seconds(logs[0], started_at), peak, cpu, handed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "release", "bin"))
    parser.add_argument("--keep")
    parser.add_argument("--write-files", action="store_true")
    args = parser.parse_args()
    print("%8s %8s %9s %9s %10s %8s %9s" % ("size", "items", "wall s", "items/s", "ms/item", "cpu s", "peak MB"))
    for size in args.items:
        folder = args.keep or tempfile.mkdtemp(prefix="qp-worldclient-bench-")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "AddrBook.mrk"), "wb") as out:
            out.write(address_book(size))
        text, occurrences = calendar(size)
        with open(os.path.join(folder, "Calendar.mrk"), "wb") as out:
            out.write(text)
        expected = 2 * size if args.write_files else size + occurrences
        runs = [one_run(args.bin, folder, number + 1, args.write_files) for number in range(args.repeat)]
        wall = statistics.median(r[0] for r in runs)
        handed = runs[0][3] or expected
        print("%8d %8d %9.2f %9.0f %10.3f %8.2f %9.1f" % (
            size, handed, wall, handed / wall, 1000 * wall / handed, statistics.median(r[2] for r in runs),
            max(r[1] for r in runs) / 1024))
        if runs[0][3] and runs[0][3] != expected:
            print("  (the writer took %d items, %d expected)" % (runs[0][3], expected))
        if not args.keep:
            shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
