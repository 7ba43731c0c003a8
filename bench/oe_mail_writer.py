#!/usr/bin/python3
"""The Outlook Express mail writer (qpole.so, row 16) at two sizes: a
generated mailbox of N messages (bench/make_mail_corpus.py: four folders,
13 charsets, text and HTML alternatives, small attachments) read by qppop
(row 11) and written into the Outlook Express store stand-in, through the
engine's exports with ctypes as the runner drives a data type
(com_LoadLibraries(11, 16), com_Logon, com_GetFolderNames, com_InitRead,
com_InitWrite, com_ConvertFolder, com_CloseWrite). No Debian program
writes such a store, so there is no peer: the figures to keep are the
cost per message staying flat and the peak memory.

    bench/oe_mail_writer.py [--messages 1000 10000] [--repeat 3] [--bin FOLDER] [--keep FOLDER]
                            [--switches /D133]

Reported per size: the median seconds of the folder conversions (logons
and the store's opening left out), messages per second, milliseconds per
message, the stand-in's calls per message (from its call log, in one more
run that is not timed) and the peak resident memory of the job's process.
It is a measurement, not a test: it stays out of CI.
"""
import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_job import run  # noqa: E402

QPPOP_ROW = 11
OLE_ROW = 16
FOLDER_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
STATUS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                   ctypes.POINTER(ctypes.c_int))


def drive(bin_dir, corpus, job_dir, parameters):
    """One mail data type from the corpus into the store of QP_DATA_DIR, in
    this process; prints "seconds=<conversions> items=<written>"."""
    engine = ctypes.CDLL(os.path.join(bin_dir, "libqpcom.so"), mode=ctypes.RTLD_GLOBAL)
    os.makedirs(os.path.join(job_dir, "work"), exist_ok=True)
    work = os.path.join(job_dir, "work") + "/"
    system = ctypes.create_string_buffer((job_dir + "/").encode(), 256)
    engine.com_Initialize(system, ctypes.create_string_buffer(work.encode(), 256),
                          ctypes.create_string_buffer(parameters.encode(), 1024), bin_dir.encode())
    if engine.com_LoadLibraries(QPPOP_ROW, OLE_ROW) != 0:
        sys.exit("com_LoadLibraries(11, 16) failed")

    def text(value=b""):
        return ctypes.create_string_buffer(value, 1024)

    written = [0]

    def on_status(record, text_value, reason, a, b, c):
        if reason == 0:
            written[0] += 1
        return 0

    status = STATUS_CALLBACK(on_status)

    def logon(reader, database, tag):
        for param in (0, 1):
            result = engine.com_Logon(reader, text(b"demo" if reader else b""), text(), text(database), text(),
                                      text(), text(), text(), text(), ctypes.byref(ctypes.c_int(0)), text(), text(),
                                      0, param, 0, text(tag), status)
            if param == 0 and result <= 0:
                return result
        return result

    if logon(1, (corpus + "/").encode(), b"EML") != 0 or logon(0, b"", b"OE") != 0:
        sys.exit("a logon failed")
    folders = []
    callback = FOLDER_CALLBACK(lambda value: folders.append(value.decode()))
    engine.com_GetFolderNames(text((corpus + "/").encode()), callback)
    engine.com_InitRead(text(), text(), text(), 0)
    started = time.perf_counter()
    for number, folder in enumerate(folders):
        name = folder[:folder.rfind(" {QP:")]
        path = ctypes.create_string_buffer(1024)
        engine.com_GetTrueFolder(number, path)
        engine.com_InitWrite(text(name.encode()), 0, 0)
        items, attachments, skipped = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(0)
        engine.com_ConvertFolder(number, text(), text(), 0, 0, 100000, 5000, 0, text(work.encode()),
                                 ctypes.byref(items), ctypes.byref(attachments), status, ctypes.byref(skipped))
        engine.com_CloseWrite(0)
    seconds = time.perf_counter() - started
    engine.com_CloseRead(0)
    engine.com_Logoff(0)
    engine.com_Terminate()
    print("seconds=%.6f items=%d" % (seconds, written[0]))


def one_run(bin_dir, corpus, scratch, number, switches, log_calls=False):
    """A job in a process of its own: (conversion seconds, written items, peak KiB, calls per message)."""
    data = os.path.join(scratch, "data%d" % number)
    os.makedirs(os.path.join(data, "oestore"))
    if log_calls:
        with open(os.path.join(data, "oestore", "oestore.control"), "w") as handle:
            handle.write("log\n")
    out = os.path.join(scratch, "out%d.txt" % number)
    env = dict(os.environ, QP_DATA_DIR=data, HOME=os.path.join(scratch, "home"), TZ="UTC0")
    with open(out, "w") as handle:
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--drive", bin_dir, corpus,
                                  os.path.join(scratch, "job%d" % number), "^".join(["/LTEXT"] + switches)],
                                 env=env, stdout=handle)
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit("the job %d ended with %d" % (number, status))
    fields = dict(part.split("=") for part in open(out).read().split())
    calls = 0
    if log_calls:
        with open(os.path.join(data, "oestore", "oestore.calls")) as handle:
            calls = sum(1 for _ in handle)
    shutil.rmtree(data)
    return float(fields["seconds"]), int(fields["items"]), usage.ru_maxrss, calls


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--drive":
        drive(*sys.argv[2:6])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "release", "bin"))
    parser.add_argument("--keep")
    parser.add_argument("--switches", nargs="*", default=[], help="job switches, e.g. /D133")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    print("%9s %9s %9s %9s %11s %9s" % ("messages", "seconds", "msg/s", "ms/msg", "calls/msg", "peak MB"))
    number = 0
    for count in args.messages:
        scratch = args.keep or tempfile.mkdtemp(prefix="qp-oe-")
        corpus = os.path.join(scratch, "corpus%d" % count)
        made = subprocess.run([sys.executable, os.path.join(HERE, "make_mail_corpus.py"), "--messages", str(count),
                               corpus], capture_output=True, text=True)
        if made.returncode != 0:
            sys.exit(made.stderr)
        runs = []
        for _ in range(args.repeat):
            number += 1
            runs.append(one_run(args.bin, corpus, scratch, number, args.switches))
        number += 1
        _, logged_items, _, calls = one_run(args.bin, corpus, scratch, number, args.switches, log_calls=True)
        for _, items, _, _ in runs:
            if items != count:
                sys.exit("the job wrote %d of %d messages" % (items, count))
        seconds = statistics.median(s for s, _, _, _ in runs)
        print("%9d %9.2f %9.0f %9.3f %11.2f %9.1f" % (count, seconds, count / seconds, 1000 * seconds / count,
                                                      calls / max(logged_items, 1),
                                                      max(p for _, _, p, _ in runs) / 1024))
        if not args.keep:
            shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
