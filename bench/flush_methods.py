#!/usr/bin/python3
"""Ways to put a batch of freshly written small files on disk, timed side by
side: fsync of each file one after the other, fsync of each file from a pool
of threads, and one syncfs of the file system; each followed by an fsync of
the folder (which makes the renames durable). Every way gets a fresh set of
files in each round, and the ways run in rotating order.

    bench/flush_methods.py [--folder DIR] [--files 300] [--size 7000] [--threads 8] [--repeat 5]

The folder (default: a new one under the current directory) must be on the
file system to measure; it is removed afterwards.
"""
import argparse
import concurrent.futures
import ctypes
import os
import shutil
import statistics
import tempfile
import time

LIBC = ctypes.CDLL(None, use_errno=True)


def write_files(folder, count, size):
    """`count` files of `size` bytes, each written under a temporary name and renamed, as the writer does."""
    paths = []
    data = (b"Subject: flush\r\n\r\n" + b"mail-like line of text\r\n" * (size // 24 + 1))[:size]
    for index in range(count):
        final = os.path.join(folder, "m%05d.eml" % index)
        temporary = final + ".part"
        with open(temporary, "wb") as out:
            out.write(data)
        os.rename(temporary, final)
        paths.append(final)
    return paths


def fsync_path(path):
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def each_in_turn(paths, folder, threads):
    for path in paths:
        fsync_path(path)
    fsync_path(folder)


def each_in_threads(paths, folder, threads):
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        list(pool.map(fsync_path, paths))
    fsync_path(folder)


def one_syncfs(paths, folder, threads):
    descriptor = os.open(folder, os.O_RDONLY)
    try:
        if LIBC.syncfs(descriptor) != 0:
            raise OSError(ctypes.get_errno(), "syncfs failed")
    finally:
        os.close(descriptor)
    fsync_path(folder)


WAYS = [("fsync each, in turn", each_in_turn), ("fsync each, from threads", each_in_threads),
        ("one syncfs", one_syncfs)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", default=None)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--size", type=int, default=7000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    base = tempfile.mkdtemp(prefix="qp-flush-", dir=args.folder or os.getcwd())
    times = {name: [] for name, _ in WAYS}
    try:
        for round_index in range(args.repeat):
            shift = round_index % len(WAYS)
            for name, way in WAYS[shift:] + WAYS[:shift]:
                folder = os.path.join(base, "round")
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                paths = write_files(folder, args.files, args.size)
                start = time.perf_counter()
                way(paths, folder, args.threads)
                times[name].append(time.perf_counter() - start)
        print("%d files of %d bytes, %d threads, load %.1f, medians of %d (rounds)" % (
            args.files, args.size, args.threads, os.getloadavg()[0], args.repeat))
        for name, _ in WAYS:
            print("%-26s %8.3f s  (%s)" % (name, statistics.median(times[name]),
                                          ", ".join("%.3f" % t for t in times[name])))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
