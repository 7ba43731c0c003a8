"""What the EWS and WorkMail calendar and contact writer benchmarks share:
a qpcmd side that writes a Transport File into an empty fake server (one
job per switch variant), an exchangelib side that creates the same items
from the seed's files, and the main loop over the sizes: seed, archive
once, alternate the sides, print the figures.

A benchmark is a `WriterBench`: its name (for messages and its scratch
folder), its job's data type and target logon, the fake server's folder
with the one item of its own and its WorkMail arguments, how the stored
items are counted, and the peer script with the arguments that name the
seed's files.
"""
import argparse
import os
import shutil
import sys
import tempfile
from dataclasses import dataclass
from typing import Callable, Sequence

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from ews_bench import (USER, USER_PASSWORD, alternate, archive, empty_server, job_file, make_ca,  # noqa: E402
                       measured_job, peer_side, prepared_folder, print_header, print_rounds, trf_logon)
from whole_job import log_seconds  # noqa: E402


@dataclass
class WriterBench:
    name: str  # "ews_calendar_writer": messages and the scratch folder's name
    data_type: str  # the job's data type: "calendar", "contacts"
    target_logon: Callable  # server -> the job's target lines
    folder: str  # the fake server's folder, holding one item of its own
    own_file: str
    own_text: str
    server_extra: Sequence[str]  # the fake server's arguments (its WorkMail mode)
    stored_items: Callable  # server -> the items its schema-checked requests created
    peer_script: str  # in bench/
    peer_flags: Sequence[str]  # before --url ("--basic")
    peer_input: Callable  # seed folder -> the arguments naming its files


def empty_target(bench, scratch, ca):
    return empty_server(scratch, ca, bench.folder, bench.own_file, bench.own_text, extra=bench.server_extra)


def qpcmd_side(bench, bin_folder, scratch, trf, ca, switches=""):
    server = empty_target(bench, scratch, ca)
    try:
        folder = prepared_folder(scratch, "qpcmd", ca)
        job = job_file(folder, switches, trf_logon(trf), bench.target_logon(server), bench.data_type)
        log, peak, started_at, cpu = measured_job(bin_folder, folder, job, bench.name)
        return {"seconds": log_seconds(log, started_at), "kib": peak, "cpu": cpu, "items": bench.stored_items(server),
                "requests": server.requests()}
    finally:
        server.stop()


def python_side(bench, scratch, seed, ca):
    server = empty_target(bench, scratch, ca)
    try:
        out = os.path.join(scratch, "python.out")
        argv = (["/usr/bin/python3", os.path.join(HERE, bench.peer_script)] + list(bench.peer_flags) +
                ["--url", "https://127.0.0.1:%d/EWS/Exchange.asmx" % server.port, "--ca", os.path.join(ca, "ca.pem"),
                 "--user", USER, "--password", USER_PASSWORD] + bench.peer_input(seed) + ["--out", out])
        return peer_side(server, argv, out, bench.name)
    finally:
        server.stop()


def run(bench, doc, count_option, unit, seed_prefix, make_seed, variants=(("qpcmd", ""),)):
    """The benchmark's command line (--<count_option> sizes, --repeat,
    --bin) and run: per size `make_seed(folder, count)`, its archive, then
    each qpcmd variant (label, switches) and exchangelib alternating;
    `unit` names an item in the ratio line. The exit code."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--" + count_option, type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "release", "bin"))
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-%s-bench-" % bench.name.replace("_", "-"))
    try:
        ca = make_ca(scratch)
        print_header(count_option)
        for count in getattr(args, count_option):
            seed = os.path.join(scratch, "%s-%d" % (seed_prefix, count))
            make_seed(seed, count)
            trf = archive(bin_folder, scratch, seed, ca, bench.data_type, bench.name)
            sides = [(label, lambda s=switches: qpcmd_side(bench, bin_folder, scratch, trf, ca, s))
                     for label, switches in variants]
            sides.append(("exchangelib", lambda: python_side(bench, scratch, seed, ca)))
            rounds = alternate(sides, args.repeat)
            print_rounds(count, rounds, unit)
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0
