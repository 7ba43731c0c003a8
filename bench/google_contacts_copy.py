#!/usr/bin/python3
"""Reading and writing Google contacts, against python3-googleapi.

Reading: an account of generated contacts (vCards with names, two
addresses, two phone numbers, a postal address, a birthday, a web address
and a note) is served by the fake Google service (tests/servers/
fake_google.py, every request checked against the People discovery
document) and read whole by a qpcmd job from GOOGLE to a Transport File,
and by a python3-googleapi script doing the same reading
(bench/python_people_copy.py --read: connections pages of 1000, each
person written as a JSON line).

Writing: that Transport File goes into a fresh, empty account by a qpcmd
job from TF to GOOGLE (one createContact each), and the persons the script
read go into another fresh account by the script (one createContact each,
the same bodies the fake stored for the source account).

    bench/google_contacts_copy.py [--contacts 1000 10000] [--repeat 3] [--bin FOLDER]
                                  [--compare-bin FOLDER] [--read-only]

--compare-bin: a second build (before a change) reads too, in turn with
the others, as qpcmd-other; the two Transport Files' digests
(bench/transport_file_digest.py) are printed, equal when both builds
stored the same. --read-only: the reading side alone.

Reported per size and side as bench/gmail_copy.py reports (items are
contacts): median seconds, contacts per second, ms per contact, requests
per contact, peak MiB, CPU seconds; and the ratio of qpcmd's time per
contact to the script's. A measurement, not a test.
"""
import argparse
import json
import os
import random
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from gmail_copy import ACCOUNT, DOCUMENTS, FakeGoogle, report  # noqa: E402
from google_jobs import (alternate, client_argv, fresh, google_section, into_empty_account, job_file,  # noqa: E402
                         json_lines, load_text, qpcmd_run, script_run, stored_account, trf_digest, trf_section)

WHO = "google_contacts_copy"
MIGRATING = "0 1 0 0"


def make_contacts(folder, count, seed):
    generator = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "contacts.vcf"), "w", newline="") as out:
        for number in range(count):
            street = "%d %s Road" % (generator.randint(1, 999), generator.choice(["Oak", "Elm", "Mill", "Bridge"]))
            out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Family%d;Given%d;;;\r\nFN:Given%d Family%d\r\n"
                      "EMAIL;TYPE=WORK:person%d@example.net\r\nEMAIL;TYPE=HOME:home%d@example.org\r\n"
                      "TEL;TYPE=WORK:+44 113 %07d\r\nTEL;TYPE=CELL:+44 7700 %06d\r\n"
                      "ADR;TYPE=WORK:;;%s;Leeds;;LS1 %dAA;UK\r\nBDAY:19%02d-%02d-%02d\r\n"
                      "URL;TYPE=WORK:https://example.net/%d\r\nNOTE:Contact number %d\r\nORG:Acme;Sales\r\n"
                      "TITLE:Buyer\r\nEND:VCARD\r\n"
                      % (number, number, number, number, number, number, number, number, street, number % 10,
                         generator.randint(30, 99), generator.randint(1, 12), generator.randint(1, 28), number,
                         number))


def stored_contacts(fake):
    return stored_account(fake)["contacts"]


def qpcmd_read(bin_folder, scratch, fake, trf):
    folder = fresh(os.path.join(scratch, "qpcmd-read"))
    if os.path.exists(trf):
        os.remove(trf)
    job = job_file(folder, MIGRATING, google_section(fake), trf_section(trf))
    figures = qpcmd_run(bin_folder, folder, fake, job, WHO)
    figures["items"] = figures["files"] = len(stored_contacts(fake))
    return figures


def qpcmd_write(bin_folder, scratch, trf):
    def write(fake):
        folder = fresh(os.path.join(scratch, "qpcmd-write"))
        job = job_file(folder, MIGRATING, trf_section(trf), google_section(fake))
        figures = qpcmd_run(bin_folder, folder, fake, job, WHO)
        figures["items"] = figures["files"] = len(stored_contacts(fake))
        return figures
    return into_empty_account(scratch, write)


def script_argv(fake):
    return client_argv(fake, "python_people_copy.py", "GooglePeopleHost", "people.v1.json")


def python_read(scratch, fake, persons):
    figures = script_run(fake, script_argv(fake) + ["--read", "--out", persons], WHO)
    figures["items"] = figures["files"] = json_lines(persons)
    return figures


def python_write(scratch, persons):
    bodies = os.path.join(scratch, "bodies.jsonl")
    with open(persons, encoding="utf-8") as source, open(bodies, "w", encoding="utf-8") as out:
        for line in source:
            person = json.loads(line)
            for member in ("resourceName", "etag"):
                person.pop(member, None)
            out.write(json.dumps(person) + "\n")

    def write(fake):
        figures = script_run(fake, script_argv(fake) + ["--write", bodies], WHO)
        figures["items"] = figures["files"] = len(stored_contacts(fake))
        return figures
    return into_empty_account(scratch, write)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--contacts", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(HERE), "build", "release", "bin"))
    parser.add_argument("--seed", type=int, default=2102)
    parser.add_argument("--compare-bin", help="a second build's bin folder, read in turn as qpcmd-other")
    parser.add_argument("--read-only", action="store_true", help="the reading side alone")
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(DOCUMENTS, "schemas", "google-discovery")):
        sys.exit("google_contacts_copy: the Google discovery documents are not in %s" % DOCUMENTS)
    bin_folder = os.path.abspath(args.bin)
    scratch = tempfile.mkdtemp(prefix="qp-contacts-bench-")
    try:
        print("%-8s %-14s %8s %9s %8s %9s %9s %8s %7s %7s %7s" % (
            "contacts", "side", "seconds", "items/s", "ms/item", "req/item", "peak MiB", "cpu s", "items", "files",
            "refused"))
        for count in args.contacts:
            seed = os.path.join(scratch, "seed-%d" % count)
            make_contacts(os.path.join(seed, ACCOUNT, "contacts"), count, args.seed)
            trf = os.path.join(scratch, "contacts-%d.trf" % count)
            persons = os.path.join(scratch, "persons-%d.jsonl" % count)
            other_trf = os.path.join(scratch, "contacts-%d-other.trf" % count)
            sides = [("qpcmd-read", lambda: qpcmd_read(bin_folder, scratch, fake, trf)),
                     ("googleapi-read", lambda: python_read(scratch, fake, persons))]
            if args.compare_bin:
                sides.insert(1, ("qpcmd-other", lambda: qpcmd_read(os.path.abspath(args.compare_bin), scratch, fake,
                                                                   other_trf)))
            fake = FakeGoogle(scratch, seed)
            print("%-8d %s" % (count, load_text()))
            try:
                reads = alternate(args.repeat, sides)
            finally:
                fake.stop()
            print("%-8d %s" % (count, load_text()))
            per_item = report(count, reads, "googleapi-read")
            for name in [name for name, _ in sides if name.startswith("qpcmd")]:
                print("%-8d ratio %s/googleapi time per contact read: %.2f" % (
                    count, name, per_item[name] / per_item["googleapi-read"]))
            print("%-8d Transport File qpcmd-read: %s" % (count, trf_digest(trf)))
            if args.compare_bin:
                print("%-8d Transport File qpcmd-other: %s" % (count, trf_digest(other_trf)))
            if args.read_only:
                shutil.rmtree(seed, ignore_errors=True)
                continue
            writes = alternate(args.repeat, [("qpcmd-write", lambda: qpcmd_write(bin_folder, scratch, trf)),
                                             ("googleapi-write", lambda: python_write(scratch, persons))])
            per_item = report(count, writes, "googleapi-write")
            print("%-8d ratio qpcmd/googleapi time per contact written: %.2f" % (
                count, per_item["qpcmd-write"] / per_item["googleapi-write"]))
            sys.stdout.flush()
            shutil.rmtree(seed, ignore_errors=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
