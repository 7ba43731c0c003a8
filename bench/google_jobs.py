"""What the Google benchmarks share: qpcmd jobs against the fake Google
service and python3-googleapi scripts against the same fake, each measured
alike (wall and CPU seconds, peak memory, the fake's request counts), and
the two sides run in alternating order so a busy machine slows both alike.
"""
import glob
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from gmail_copy import ACCOUNT, DOCUMENTS, SERVERS, FakeGoogle, empty_seed  # noqa: E402
from pst_job import run_measured  # noqa: E402
from whole_job import log_seconds  # noqa: E402

TRF_PASSWORD = "bench-password"


def google_section(fake, account=ACCOUNT, key=None):
    """The body of a GOOGLE side of a job control file."""
    return "GOOGLE\n%s\n\n%s\n\n0\n" % (account, fake.refresh_key if key is None else key)


def trf_section(trf):
    """The body of a Transport File side of a job control file."""
    return "TF\n%s\nbench\n%s\n\n0\n" % (trf, TRF_PASSWORD)


def job_file(folder, migrating, from_section, to_section):
    """A job control file moving the data types of `migrating` ("0 1 0 0":
    contacts) between the two sides."""
    job = os.path.join(folder, "job1.qpd")
    with open(job, "w") as out:
        out.write("[SwitchData]\n/LTEXT\n[Migrating]\n%s\n" % migrating)
        for section in ("EmailFrom", "ABFrom", "CalFrom", "TaskFrom"):
            out.write("[%s]\n%s" % (section, from_section))
        for section in ("EmailTo", "ABTo", "CalTo", "TaskTo"):
            out.write("[%s]\n%s" % (section, to_section))
        out.write("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n")
    return job


def fresh(folder):
    """An empty job folder with its data and work folders."""
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("data", "work"):
        os.makedirs(os.path.join(folder, sub))
    return folder


def stored_account(fake, account=ACCOUNT):
    """What the fake holds for `account`, as its --dump gives it."""
    dump = subprocess.run(["/usr/bin/python3", os.path.join(SERVERS, "fake_google.py"), "--dump", fake.out],
                          check=True, capture_output=True).stdout
    return json.loads(dump)[account]


def qpcmd_run(bin_folder, folder, fake, job, who):
    """Runs qpcmd on `job` against `fake`: its figures and the job's log."""
    shutil.copy(os.path.join(fake.out, "settings.conf"), os.path.join(folder, "data", "settings.conf"))
    before = fake.requests()
    env = dict(os.environ, QP_DATA_DIR=os.path.join(folder, "data"), HOME=folder, TZ="UTC0")
    _, peak, _, started_at, cpu = run_measured([os.path.join(bin_folder, "qpcmd"), "/F", job, "/JOBNO", "1", "/D",
                                                os.path.join(folder, "work") + "/"], env=env)
    logs = glob.glob(os.path.join(folder, "job1", "qplog-1.*"))
    if not logs:
        sys.exit("%s: the qpcmd job left no log in %s" % (who, folder))
    after = fake.requests()
    return {"seconds": log_seconds(logs[0], started_at), "kib": peak, "cpu": cpu,
            "requests": after[0] - before[0], "refused": after[1] - before[1], "log": logs[0]}


def client_argv(fake, script, host_setting, document, keys=None):
    """The command line of a python3-googleapi script of bench/ against
    `fake`; `keys` in place of the account's --refresh-key."""
    return (["/usr/bin/python3", os.path.join(HERE, script),
             "--root", "https://%s/" % fake.settings[host_setting], "--ca", fake.settings["QP_CA_FILE"],
             "--token-url", "https://%s/o/oauth2/token" % fake.settings["GoogleAccountsHost"],
             "--client-id", fake.settings["GoogleClientId"], "--client-secret", fake.settings["GoogleClientSecret"]]
            + (["--refresh-key", fake.refresh_key] if keys is None else keys)
            + ["--document", os.path.join(DOCUMENTS, "schemas", "google-discovery", document)])


def script_run(fake, argv, who):
    """Runs a client script against `fake`: its figures."""
    before = fake.requests()
    seconds, peak, code, _, cpu = run_measured(argv)
    if code != 0:
        sys.exit("%s: the python3-googleapi script failed (exit %d); run it by hand:\n%s" % (
            who, code, " ".join(argv)))
    after = fake.requests()
    return {"seconds": seconds, "kib": peak, "cpu": cpu, "requests": after[0] - before[0],
            "refused": after[1] - before[1]}


def trf_digest(trf):
    """bench/transport_file_digest.py's digests of a Transport File these
    jobs wrote ("layout ... content ..."), or why there are none."""
    done = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "transport_file_digest.py"), trf],
                          input=TRF_PASSWORD.encode(), capture_output=True)
    return (done.stdout or done.stderr).decode("utf-8", "replace").strip()


def load_text():
    """The load averages (1, 5, 15 minutes), printed beside a size's figures."""
    return "load %.1f %.1f %.1f" % os.getloadavg()


def json_lines(path):
    """How many JSON lines a client script wrote."""
    with open(path, encoding="utf-8") as source:
        return sum(1 for line in source if line.strip())


def alternate(repeat, sides):
    """Runs every (name, side) `repeat` times, in reversed order every other
    time: the figures of each side by name."""
    rounds = {name: [] for name, _ in sides}
    for repetition in range(repeat):
        for name, side in (sides if repetition % 2 == 0 else list(reversed(sides))):
            rounds[name].append(side())
    return rounds


def into_empty_account(scratch, write):
    """Runs write(fake) against a fresh, empty fake account and stops it."""
    fake = FakeGoogle(scratch, empty_seed(scratch))
    try:
        return write(fake)
    finally:
        fake.stop()
