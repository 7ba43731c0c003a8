#!/usr/bin/python3
"""Contacts and calendar entries of a CommuniGate server (job tag COMG)
against mbsync: N generated vCards in "Contacts" and N generated events in
"Calendar" of a private Dovecot are read by a qpcmd job (contacts and
calendar data types) into a Transport File, and copied as messages to
another user by mbsync (Debian's isync), side by side in every repetition.

    bench/imap_groupware.py [--items 1000 10000] [--repeat 3] [--bin FOLDER] [--keep FOLDER]

Reported per size and side: the median wall seconds (qpcmd to its last log
line; the runner's pause after the job is not work), items per second, the
cost per item in milliseconds, CPU seconds, peak resident memory, the items
handed on (qpcmd: its log's counts; mbsync: what the target holds), the
ratio of qpcmd's wall time to mbsync's, and the round trips per item of one
more run through a counting proxy (not timed; a round trip is a client send
that follows bytes from the server). The per-item cost of the two sizes
shows whether it stays flat. The target is the Transport File, not the
test build's recording writer, since an optimised build has no test
connectors. mbsync is left out, with a note, when it is not installed. It
is a measurement, not a test: it stays out of CI.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from imap_copy import Dovecot, RoundTripCounter  # noqa: E402
from whole_job import log_seconds, run  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "tests", "runner"))
from status_file import JOB, JOB_FIELDS  # noqa: E402

FOLDERS = ["Contacts", "Calendar"]


def card(number):
    return ("From: ann@example.org\r\nSubject: Person %05d\r\nDate: Tue, 05 Mar 2024 08:00:00 +0000\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Card%05d;Person;;;\r\nFN:Person Card%05d\r\nORG:Example Ltd\r\n"
            "EMAIL;TYPE=INTERNET:card%05d@example.org\r\nTEL;TYPE=WORK:+49 30 %05d\r\n"
            "NOTE:Card number %d\r\nEND:VCARD\r\n" % (number, number, number, number, number, number)).encode()


def event(number):
    day = 1 + number % 28
    calendar = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:event-%05d\r\n"
                "SUMMARY:Meeting %05d\r\nDTSTART:202403%02dT090000Z\r\nDTEND:202403%02dT100000Z\r\n"
                "LOCATION:Room %d\r\nORGANIZER;CN=Ann Lee:mailto:ann@example.org\r\n"
                "ATTENDEE;CN=Bob Roe;PARTSTAT=ACCEPTED:mailto:bob@example.org\r\n"
                "%sDESCRIPTION:Agenda of meeting %d\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n" % (
                    number, number, day, day, number % 10,
                    "RRULE:FREQ=WEEKLY;COUNT=5\r\nEXDATE:202404%02dT090000Z\r\n" % day if number % 4 == 0 else "",
                    number))
    return ("From: ann@example.org\r\nSubject: Meeting %05d\r\nDate: Tue, 05 Mar 2024 08:00:00 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nInvitation\r\n--b\r\nContent-Type: text/calendar; charset=utf-8\r\n"
            "Content-Disposition: attachment; filename=\"invite.ics\"\r\n\r\n%s--b--\r\n" % (number, calendar)).encode()


def fill(dovecot, user, count):
    imap = dovecot.imap(user)
    for folder, make in zip(FOLDERS, (card, event)):
        imap.create(folder)
        for number in range(count):
            typ, answer = imap.append(folder, None, None, make(number))
            if typ != "OK":
                sys.exit("imap_groupware: APPEND to %s failed: %s" % (folder, answer))
    imap.logout()


def held(dovecot, user):
    imap = dovecot.imap(user)
    count = 0
    for folder in FOLDERS:
        typ, data = imap.select(folder, readonly=True)
        if typ == "OK":
            count += int(data[0])
    imap.logout()
    return count


def run_qpcmd(bin_folder, dovecot, folder, user, port):
    job = os.path.join(folder, "job1.qpd")
    trf = os.path.join(folder, "items.trf")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n0 1 1 0\n")
        for section in ("ABFrom", "CalFrom"):
            out.write("[%s]\nCOMG\n127.0.0.1;143\n%s\n%s\n\n0\n" % (section, user, user))
        for section in ("ABTo", "CalTo"):
            out.write("[%s]\nTF\n%s\nbench\nbench-groupware\n\n0\n" % (section, trf))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    data = os.path.join(folder, "data")
    os.makedirs(data, exist_ok=True)
    env = dict(os.environ, QP_DATA_DIR=data, TZ="UTC0", QP_PORT_MAP="143=%d" % port)
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, code, started_at, cpu = run(
        [os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D", work], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if logs:
        wall = min(wall, log_seconds(logs[0], started_at))
    # The items of each folder, as the last progress record of the folder
    # counts them (less those skipped).
    handed = {}
    status = os.path.join(folder, "job1", "1.status")
    if os.path.exists(status):
        with open(status, "rb") as records:
            data = records.read()
        for at in range(0, len(data) - JOB.size + 1, JOB.size):
            fields = dict(zip(JOB_FIELDS, JOB.unpack_from(data, at)))
            handed[fields["FolderText"]] = fields["MessageCount"] - fields["SkippedCount"]
    return wall, peak, code, cpu, sum(handed.values())


def run_mbsync(dovecot, folder, source, target, port):
    config = os.path.join(folder, "mbsyncrc")
    with open(config, "w") as out:
        for name, user in (("source", source), ("target", target)):
            out.write("IMAPAccount %s\nHost 127.0.0.1\nPort %d\nUser %s\nPass %s\nSSLType None\n\n" % (
                name, port, user, user))
            out.write("IMAPStore %s-store\nAccount %s\n\n" % (name, name))
        out.write("Channel copy\nFar :source-store:\nNear :target-store:\nPatterns %s\nCreate Near\n"
                  "Sync Push Pull\nSyncState %s/\n" % (" ".join(FOLDERS), folder))
    wall, peak, code, _, cpu = run(["mbsync", "-c", config, "-q", "copy"])
    return wall, peak, code, cpu, held(dovecot, target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "release", "bin"))
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()
    have_mbsync = shutil.which("mbsync") is not None
    base = args.keep or tempfile.mkdtemp(prefix="imap-groupware-")
    os.makedirs(base, exist_ok=True)
    os.chmod(base, 0o755)
    subprocess.run([sys.executable, os.path.join(HERE, "..", "tests", "servers", "make_test_ca.py"),
                    os.path.join(base, "ca")], check=True)
    users = []
    for count in args.items:
        users.append("source-%d" % count)
        users += ["mbsync-%d-%d" % (count, r) for r in range(args.repeat + 1)]
    dovecot = Dovecot(os.path.join(base, "dovecot"), users, os.path.join(base, "ca", "server.pem"),
                      os.path.join(base, "ca", "server.key"))
    counter = RoundTripCounter(dovecot.port)
    sides = ["qpcmd"] + (["mbsync"] if have_mbsync else [])
    print("qpcmd from %s%s" % (os.path.abspath(args.bin), "" if have_mbsync else
                                "; mbsync is not installed (Debian's isync): its side is left out"))
    print("| items (each kind) | side | wall s | items/s | ms/item | CPU s | peak MiB | handed on | "
          "x mbsync | round trips/item |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    try:
        for count in args.items:
            source = "source-%d" % count
            fill(dovecot, source, count)
            items = 2 * count
            results = {side: [] for side in sides}
            for r in range(args.repeat):
                order = sides if r % 2 == 0 else list(reversed(sides))
                for side in order:
                    folder = os.path.join(base, "runs", "%d-%s-%d" % (count, side, r))
                    os.makedirs(folder, exist_ok=True)
                    if side == "qpcmd":
                        results[side].append(run_qpcmd(args.bin, dovecot, folder, source, dovecot.port))
                    else:
                        results[side].append(run_mbsync(dovecot, folder, source, "mbsync-%d-%d" % (count, r),
                                                        dovecot.port))
            trips = {}
            counter.take()
            folder = os.path.join(base, "runs", "%d-qpcmd-trips" % count)
            os.makedirs(folder, exist_ok=True)
            run_qpcmd(args.bin, dovecot, folder, source, counter.port)
            trips["qpcmd"] = counter.take()
            if have_mbsync:
                folder = os.path.join(base, "runs", "%d-mbsync-trips" % count)
                os.makedirs(folder, exist_ok=True)
                run_mbsync(dovecot, folder, source, "mbsync-%d-%d" % (count, args.repeat), counter.port)
                trips["mbsync"] = counter.take()
            walls = {side: statistics.median(r[0] for r in results[side]) for side in sides}
            for side in sides:
                wall = walls[side]
                peak = max(r[1] for r in results[side]) / 1024
                cpu = statistics.median(r[3] for r in results[side])
                handed = results[side][-1][4]
                codes = {r[2] for r in results[side]}
                print("| %d | %s | %.2f | %.0f | %.2f | %.2f | %.1f | %s%s | %s | %.2f |" % (
                    count, side, wall, items / wall, 1000 * wall / items, cpu, peak, handed,
                    "" if codes <= {0, 2} else " (exit %s)" % sorted(codes),
                    "%.2f" % (wall / walls["mbsync"]) if "mbsync" in walls else "-", trips[side] / items))
            sys.stdout.flush()
    finally:
        counter.close()
        dovecot.stop()
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
