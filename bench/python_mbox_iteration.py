"""Python's mailbox on an mbox file, the peer of the Thunderbird
connector's folder conversion: every message of the file is taken in turn
(mailbox.mbox iteration, which splits the file and parses each message
with the email package). Prints the seconds of the fastest of the passes
asked for, then the messages of the last pass.

    python_mbox_iteration.py PASSES MBOX
"""
import mailbox
import sys
import time


def read(path):
    messages = 0
    for _ in mailbox.mbox(path, create=False):
        messages += 1
    return messages


def main():
    passes, path = int(sys.argv[1]), sys.argv[2]
    best = None
    messages = 0
    for _ in range(passes):
        start = time.perf_counter()
        messages = read(path)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    print(best, messages)


main()
