"""The agent simulator's control requests (agent_simulator.py): aborting a
job (request 15) and the cancellation list ("canceled.txt") that comes in
an upload zip.

A kill finds the job as held (a file DIR/jobs/<number>, which goes) or, in
run mode, waiting for its turn (it never runs) or running (its qpcmd gets
SIGTERM, and SIGKILL when it has not ended two seconds later; its results
go back as those of any job that ended). Aborted jobs are listed in
DIR/killed.txt; a killed job whose qpcmd left no report data gets
"Completed=6" (terminated on request) as its N.dat. Job numbers in a received "canceled.txt" are kept in
DIR/canceled.txt; such jobs are not run, whether they came before the list
or with it.
"""
import os
import signal
import threading
import time

NOT_HERE = 5
TERM_GRACE = 2.0


def _append(agent, name, number):
    with open(os.path.join(agent.folder, name), "a") as f:
        f.write("%s\n" % number)


def _end_process(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + TERM_GRACE
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def kill(agent, number):
    """Aborts the job `number`: the reply's Status (0 aborted, 5 not here)."""
    number = str(number)
    with agent.run_lock:
        if number in agent.waiting:
            agent.waiting.remove(number)
            _append(agent, "killed.txt", number)
            return 0
    held = os.path.join(agent.folder, "jobs", number)
    pid_file = os.path.join(agent.folder, "run", number, "pid")
    if agent.options.run and os.path.exists(held) and os.path.exists(pid_file):
        try:
            pid = int(open(pid_file).read())
        except ValueError:
            return NOT_HERE
        _append(agent, "killed.txt", number)
        # The reply goes now; the process is ended meanwhile.
        threading.Thread(target=_end_process, args=(pid,), daemon=True).start()
        return 0
    if not agent.options.run and os.path.exists(held):
        os.remove(held)
        _append(agent, "killed.txt", number)
        return 0
    return NOT_HERE


def killed(agent):
    """The job numbers aborted so far."""
    path = os.path.join(agent.folder, "killed.txt")
    return set(open(path).read().split()) if os.path.exists(path) else set()


def report_killed_job(agent, number, results):
    """A job that ended on a kill still reports its outcome (the caller
    holds results_lock and has moved the job's own results to `results`)."""
    outcome = os.path.join(results, number + ".dat")
    if number in killed(agent) and not os.path.exists(outcome):
        with open(outcome + ".tmp", "w") as f:
            f.write("Completed=6\n")
        os.replace(outcome + ".tmp", outcome)


def cancelled(agent):
    """The job numbers cancelled so far."""
    path = os.path.join(agent.folder, "canceled.txt")
    if not os.path.exists(path):
        return set()
    return set(open(path).read().split())


def take_cancel_list(agent, archive):
    """Keeps the numbers of a zip's "canceled.txt" (the caller holds
    run_lock); the jobs waiting with those numbers never run."""
    names = [m for m in archive.namelist() if m.replace("\\", "/").rsplit("/", 1)[-1] == "canceled.txt"]
    known = cancelled(agent)
    for member in names:
        for number in archive.read(member).decode("latin-1").split():
            if number.isdigit() and number not in known:
                known.add(number)
                _append(agent, "canceled.txt", number)
    agent.waiting[:] = [n for n in agent.waiting if n not in known]
    return known
