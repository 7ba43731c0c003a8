#!/usr/bin/python3
"""IMAP to IMAP against mbsync: a generated mailbox is copied from one user of
a private Dovecot to another, by a qpcmd job (source and target "IMAP8", the generic IMAP server) and by
mbsync (Debian's isync), over plain IMAP and over TLS, each run into a fresh
user. Each side runs in every repetition, in alternating order, so a busy
machine slows both alike.

    bench/imap_copy.py [--messages 2000 10000] [--max-kib 2048] [--repeat 3] [--bin FOLDER]
                       [--bin-before FOLDER] [--modes plain tls] [--no-round-trips] [--keep FOLDER]
                       [--digest] [--wrap COMMAND] [--wrap-mbsync COMMAND]

Each --messages count is a mailbox of its own, copied by every side.
--bin-before adds a side "before": qpcmd of another build (the code before
a change), run in the same rounds.
--digest prints, after each run, a digest of the target mailbox (per
folder in name order: every message's flags, internal date and bytes in UID
order): a change that must not alter what is stored shows the same digest
before and after. --wrap puts a command (a profiler) in front of qpcmd,
--wrap-mbsync in front of mbsync.
Round trips: each side copies the mailbox once more over plain IMAP through
a counting proxy (not timed): a round trip is a client send that follows
bytes from the server, on any of the side's connections, so a client that
waits for every answer counts one per command and a pipelining one fewer.
Reported as round trips per message.

The mailbox: --messages messages from 2 KiB to --max-kib KiB (sizes spread
evenly on a log scale, a text body and a binary attachment; 10,000 of up to
2 MiB give about 3.2 GB; 1,000 about 320 MB), in INBOX and five folders. Reported per transport
and side: the median wall seconds (qpcmd to its last log line), messages/s, MB/s (message bytes), the
client's CPU seconds (user and system, with the children it waited for), the
server's CPU seconds for the run (Dovecot's imap and imap-login processes of
both users, from its master's children's times), the client's peak resident
memory, the messages the target holds afterwards
(a failed run shows its exit code: qpcmd ends a completed job with 2), and
the ratio of each side's wall time to mbsync's. qpcmd's wall time ends at
its last log line: the runner's pause after the job (5 s) is not counted.
mbsync is left out, with a note, when it is not installed. It is a
measurement, not a test: it stays out of CI.
"""
import argparse
import base64
import glob
import hashlib
import imaplib
import math
import os
import pwd
import random
import re
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from whole_job import log_seconds, run  # noqa: E402

# Commands put in front of qpcmd (--wrap) and mbsync (--wrap-mbsync), e.g. a tracer.
WRAP = []
WRAP_MBSYNC = []

FOLDERS = ["INBOX", "Projects", "Projects/2024", "Archive", "Sent Items", "R&-D"]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Dovecot:
    """A private Dovecot with passwd-file users on two loopback ports (plain and TLS)."""

    def __init__(self, root, users, certificate, key):
        self.root, self.port, self.tls_port = root, free_port(), free_port()
        as_root = os.geteuid() == 0
        mail = pwd.getpwnam("dovecot") if as_root else pwd.getpwuid(os.geteuid())
        login = pwd.getpwnam("dovenull") if as_root else mail
        lines = []
        for user in users:
            home = os.path.join(root, "home", user)
            os.makedirs(home, exist_ok=True)
            if as_root:
                os.chown(home, mail.pw_uid, mail.pw_gid)
            lines.append("%s:{PLAIN}%s:%d:%d::%s::\n" % (user, user, mail.pw_uid, mail.pw_gid, home))
        if as_root:
            os.chmod(root, 0o755)
            os.chown(os.path.join(root, "home"), mail.pw_uid, mail.pw_gid)
        with open(os.path.join(root, "passwd"), "w") as out:
            out.writelines(lines)
        self.config = os.path.join(root, "dovecot.conf")
        service_user = "root" if as_root else mail.pw_name
        with open(self.config, "w") as out:
            out.write("""base_dir = {r}/run
state_dir = {r}/state
log_path = {r}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
disable_plaintext_auth = no
auth_mechanisms = plain login
default_login_user = {login}
default_internal_user = {mail}
first_valid_uid = {uid}
mail_location = maildir:~/Maildir
namespace inbox {{
  inbox = yes
  separator = /
}}
passdb {{
  driver = passwd-file
  args = {r}/passwd
}}
userdb {{
  driver = passwd-file
  args = {r}/passwd
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls}
    ssl = yes
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    port = 0
  }}
}}
service anvil {{
  chroot =
}}
service auth {{
  user = {service}
}}
service auth-worker {{
  user = {service}
}}
""".format(r=root, cert=certificate, key=key, login=login.pw_name, mail=mail.pw_name, uid=mail.pw_uid,
           port=self.port, tls=self.tls_port, service=service_user))
        os.makedirs(os.path.join(root, "state"), exist_ok=True)
        subprocess.run(["/usr/sbin/dovecot", "-c", self.config], check=True)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        sys.exit("imap_copy: dovecot did not listen")

    def stop(self):
        subprocess.run(["/usr/sbin/dovecot", "-c", self.config, "stop"], check=False)

    def cpu(self):
        """CPU seconds (user and system) of the server's ended processes: its
        master's children's times, which grow as each connection's process
        (imap, imap-login) ends and is reaped."""
        with open(os.path.join(self.root, "run", "master.pid")) as pid_file:
            pid = int(pid_file.read().split()[0])
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")

    def imap(self, user):
        connection = imaplib.IMAP4("127.0.0.1", self.port)
        connection.login(user, user)
        return connection


class RoundTripCounter:
    """A TCP proxy in front of one port that counts round trips: on each
    connection, every client send that follows bytes from the server."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.lock = threading.Lock()
        self.turns = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            for sock in (client, upstream):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            state = {"server_spoke": False}
            threading.Thread(target=self.pump, args=(client, upstream, state, True), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, state, False), daemon=True).start()

    def pump(self, source, sink, state, from_client):
        try:
            while True:
                data = source.recv(262144)
                if not data:
                    break
                with self.lock:
                    if from_client:
                        if state["server_spoke"]:
                            self.turns += 1
                        state["server_spoke"] = False
                    else:
                        state["server_spoke"] = True
                sink.sendall(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def take(self):
        with self.lock:
            turns, self.turns = self.turns, 0
        return turns

    def close(self):
        self.listener.close()


def message(number, size, rng):
    """A message of about `size` bytes: headers, a text body and a base64 attachment."""
    body = ("Figures of the quarter, line %d.\r\n" % number) * 8
    raw = rng.randbytes(max(size * 3 // 4 - len(body), 16))
    encoded = base64.encodebytes(raw).replace(b"\n", b"\r\n").decode()
    return ("From: Ann Archer <ann@example.com>\r\nTo: Bob Baker <bob@example.com>\r\n"
            "Subject: Report %d\r\nDate: Tue, 02 Mar 2021 09:30:00 +0000\r\nMessage-ID: <report-%d@example.com>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n%s--b\r\nContent-Type: application/octet-stream; "
            "name=\"data-%d.bin\"\r\nContent-Disposition: attachment; filename=\"data-%d.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n%s--b--\r\n" % (number, number, body, number, number,
                                                                   encoded)).encode()


def fill(dovecot, user, count, max_kib, seed):
    """Appends the mailbox to `user`; its message bytes."""
    rng = random.Random(seed)
    imap = dovecot.imap(user)
    for folder in FOLDERS[1:]:
        imap.create('"%s"' % folder)
    total = 0
    for number in range(count):
        size = int(2048 * math.exp(rng.random() * math.log(max_kib / 2)))
        data = message(number, size, rng)
        total += len(data)
        typ, answer = imap.append('"%s"' % FOLDERS[number % len(FOLDERS)], "(\\Seen)" if number % 3 else None, None,
                             data)
        if typ != "OK":
            sys.exit("imap_copy: APPEND of message %d (%d bytes) failed: %s" % (number, len(data), answer))
    imap.logout()
    return total


def held(dovecot, user):
    imap = dovecot.imap(user)
    count = 0
    for folder in FOLDERS:
        typ, data = imap.select('"%s"' % folder, readonly=True)
        if typ == "OK":
            count += int(data[0])
    imap.logout()
    return count


def digest(dovecot, user):
    """A digest of what `user` holds: per folder (in name order) every
    message's flags, internal date and bytes, in UID order. Two runs of the
    same program into fresh users give the same digest when they stored the
    same messages."""
    imap = dovecot.imap(user)
    whole = hashlib.sha256()
    for folder in sorted(FOLDERS):
        typ, data = imap.select('"%s"' % folder, readonly=True)
        if typ != "OK":
            whole.update(b"missing folder\0")
            continue
        whole.update(folder.encode() + b"\0")
        if int(data[0]) == 0:
            continue
        typ, data = imap.uid("FETCH", "1:*", "(FLAGS INTERNALDATE BODY.PEEK[])")
        for item in data:
            if isinstance(item, tuple):
                whole.update(re.sub(rb"UID \d+ ", b"", re.sub(rb"^\d+ ", b"", item[0])) + b"\0")
                whole.update(hashlib.sha256(item[1]).digest())
    imap.logout()
    return whole.hexdigest()[:12]


def digest_apart(dovecot, user):
    """digest() in a child process: the mailbox's bytes never enter this
    process, whose size every later forked client would start with (and
    report as its peak)."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            text = digest(dovecot, user)
        except Exception as error:  # noqa: BLE001 - reported as the digest
            text = "failed: %s" % error
        os.write(write, text.encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as answer:
        text = answer.read()
    os.waitpid(pid, 0)
    return text


def run_qpcmd(bin_folder, dovecot, folder, source, target, tls, ca, port=None):
    job = os.path.join(folder, "job1.qpd")
    database = "127.0.0.1;993" if tls else "127.0.0.1;143"
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n")
        out.write("[EmailFrom]\nIMAP8\n%s\n%s\n%s\n\n0\n" % (database, source, source))
        out.write("[EmailTo]\nIMAP8\n%s\n%s\n%s\n\n0\n" % (database, target, target))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    data = os.path.join(folder, "data")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "settings.conf"), "w") as out:
        out.write("QP_CA_FILE=%s\n" % ca)
    env = dict(os.environ, QP_DATA_DIR=data, TZ="UTC0",
               QP_PORT_MAP="143=%d,993=%d" % (port or dovecot.port, dovecot.tls_port))
    work = os.path.join(folder, "work") + "/"
    os.makedirs(work, exist_ok=True)
    wall, peak, code, started_at, cpu = run(
        WRAP + [os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D", work], env=env)
    # The job's time ends at its last log line: the runner pauses after it
    # on purpose, and that pause is not work.
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if logs:
        wall = min(wall, log_seconds(logs[0], started_at))
    return wall, peak, code, cpu


def run_mbsync(dovecot, folder, source, target, tls, ca, port=None):
    config = os.path.join(folder, "mbsyncrc")
    with open(config, "w") as out:
        for name, user in (("source", source), ("target", target)):
            out.write("IMAPAccount %s\nHost 127.0.0.1\nPort %d\nUser %s\nPass %s\n" % (
                name, dovecot.tls_port if tls else (port or dovecot.port), user, user))
            out.write("SSLType IMAPS\nCertificateFile %s\n\n" % ca if tls else "SSLType None\n\n")
            out.write("IMAPStore %s-store\nAccount %s\n\n" % (name, name))
        out.write("Channel copy\nFar :source-store:\nNear :target-store:\nPatterns *\nCreate Near\nSync Push Pull\n"
                  "SyncState %s/\n" % folder)
    wall, peak, code, _, cpu = run(WRAP_MBSYNC + ["mbsync", "-c", config, "-q", "copy"])
    return wall, peak, code, cpu


def run_side(side, bins, dovecot, folder, source, target, tls, ca, port=None):
    if side == "mbsync":
        return run_mbsync(dovecot, folder, source, target, tls, ca, port)
    return run_qpcmd(bins[side], dovecot, folder, source, target, tls, ca, port)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, nargs="+", default=[2000, 10000])
    parser.add_argument("--max-kib", type=int, default=2048)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--seed", type=int, default=5202)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bench", "bin"))
    parser.add_argument("--bin-before", help="another build's program folder, run as the side \"before\"")
    parser.add_argument("--modes", nargs="+", choices=["plain", "tls"], default=["plain", "tls"],
                        help="the transports copied over (default: both)")
    parser.add_argument("--no-round-trips", action="store_true", help="leave out the counted runs")
    parser.add_argument("--digest", action="store_true",
                        help="print a digest of each side's target mailbox (flags, dates, bytes) after each run")
    parser.add_argument("--wrap", default="", help="a command put in front of qpcmd, e.g. \"perf record -o F\" "
                        "(its own time is counted)")
    parser.add_argument("--wrap-mbsync", default="", help="the same for mbsync")
    parser.add_argument("--keep", help="folder for the server and the runs (kept); default: a temporary one")
    args = parser.parse_args()
    WRAP[:] = shlex.split(args.wrap)
    WRAP_MBSYNC[:] = shlex.split(args.wrap_mbsync)
    bins = {"qpcmd": os.path.abspath(args.bin)}
    if args.bin_before:
        bins["before"] = os.path.abspath(args.bin_before)
    for side, bin_folder in bins.items():
        for name in ("qpcmd", "qpimp.so", "qpima.so"):
            if not os.path.exists(os.path.join(bin_folder, name)):
                sys.exit("imap_copy: %s is missing in %s; build with -DQP_BENCH=ON (see docs/benchmarks.md)" % (
                    name, bin_folder))
    have_mbsync = shutil.which("mbsync") is not None
    base = args.keep or tempfile.mkdtemp(prefix="qp-imapcopy-")
    os.makedirs(base, exist_ok=True)
    # Dovecot's mail user must reach the homes below it.
    os.chmod(base, 0o755)
    subprocess.run([sys.executable, os.path.join(HERE, "..", "tests", "servers", "make_test_ca.py"),
                    os.path.join(base, "ca")], check=True)
    ca = os.path.join(base, "ca", "ca.pem")
    sides = list(bins) + (["mbsync"] if have_mbsync else [])
    users = []
    for count in args.messages:
        users.append("source-%d" % count)
        users += ["t-%d-%s-%s-%d" % (count, side, mode, r) for side in sides for mode in args.modes
                  for r in range(args.repeat)]
        if not args.no_round_trips:
            users += ["rt-%d-%s" % (count, side) for side in sides]
    dovecot = Dovecot(os.path.join(base, "dovecot"), users, os.path.join(base, "ca", "server.pem"),
                      os.path.join(base, "ca", "server.key"))
    counter = None if args.no_round_trips else RoundTripCounter(dovecot.port)
    try:
        print("programs: %s%s" % (", ".join("%s %s" % item for item in bins.items()),
                                  "" if have_mbsync else "; mbsync is not installed (Debian's isync): its side is "
                                  "left out"))
        for count in args.messages:
            source = "source-%d" % count
            total = fill(dovecot, source, count, args.max_kib, args.seed)
            print("\nmailbox: %d messages, %.1f MB, %d folders" % (count, total / 1e6, len(FOLDERS)))
            trips = {}
            if counter:
                for side in sides:
                    target = "rt-%d-%s" % (count, side)
                    folder = os.path.join(base, "run-" + target)
                    os.makedirs(folder, exist_ok=True)
                    counter.take()
                    run_side(side, bins, dovecot, folder, source, target, False, ca, counter.port)
                    trips[side] = counter.take() / count
            print("%-6s %-6s %8s %9s %7s %8s %9s %9s %7s %6s %7s %6s" % (
                "mode", "side", "wall s", "msgs/s", "MB/s", "CPU s", "server s", "peak MiB", "rt/msg", "held",
                "load", "ratio"))
            for mode in args.modes:
                figures = {side: [] for side in sides}
                for r in range(args.repeat):
                    order = sides if r % 2 == 0 else list(reversed(sides))
                    for side in order:
                        target = "t-%d-%s-%s-%d" % (count, side, mode, r)
                        folder = os.path.join(base, "run-" + target)
                        os.makedirs(folder, exist_ok=True)
                        load = os.getloadavg()[0]
                        # The processes of the connections before (the filling, the last
                        # count) end and are counted first.
                        time.sleep(1)
                        server_before = dovecot.cpu()
                        wall, peak, code, cpu = run_side(side, bins, dovecot, folder, source, target,
                                                         mode == "tls", ca)
                        # The connections' processes end just after the client.
                        time.sleep(0.5)
                        server = dovecot.cpu() - server_before
                        figures[side].append((wall, cpu, peak, held(dovecot, target), load, code, server))
                        if args.digest:
                            print("digest %s %s %d: %s" % (mode, side, r, digest_apart(dovecot, target)))
                walls = {side: statistics.median(row[0] for row in rows) for side, rows in figures.items()}
                for side in sides:
                    rows = figures[side]
                    wall = walls[side]
                    print("%-6s %-6s %8.2f %9.1f %7.2f %8.2f %9.2f %9.1f %7s %6d %7.1f %6s%s" % (
                        mode, side, wall, count / wall, total / 1e6 / wall,
                        statistics.median(row[1] for row in rows), statistics.median(row[6] for row in rows),
                        max(row[2] for row in rows) / 1024,
                        "%.2f" % trips[side] if side in trips else "-",
                        min(row[3] for row in rows), statistics.median(row[4] for row in rows),
                        "%.2f" % (wall / walls["mbsync"]) if "mbsync" in walls else "-",
                        "" if all(row[5] in (0, 2) for row in rows) else "  (exit codes %s)" % [
                            row[5] for row in rows]))
                sys.stdout.flush()
    finally:
        if counter:
            counter.close()
        dovecot.stop()
        if not args.keep:
            time.sleep(0.5)
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
