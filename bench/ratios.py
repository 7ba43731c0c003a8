#!/usr/bin/python3
"""Paired ratios from a benchmark run's JSON output: for every benchmark whose
name begins with NUMERATOR, the one whose name is the same with DENOMINATOR
in its place; the ratio of their times in each repetition, and the median of
those ratios (run the benchmark with --benchmark_repetitions=N and
--benchmark_enable_random_interleaving=true, so both sides of a pair meet
the same load).

    bench/ratios.py RESULTS.json NUMERATOR DENOMINATOR [NUMERATOR DENOMINATOR ...]

Example: bench/ratios.py parser.json BM_ToolkitParser BM_GMime
"""
import json
import statistics
import sys


def main():
    if len(sys.argv) < 4 or len(sys.argv) % 2:
        sys.exit(__doc__)
    with open(sys.argv[1]) as handle:
        results = json.load(handle)
    runs = {}
    for run in results["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["run_name"]
        # Wall time; for Python's email the time it measured itself.
        runs.setdefault(name, {})[run.get("repetition_index", 0)] = run["real_time"]
    print("load: %s" % ", ".join("%.2f" % x for x in results["context"].get("load_avg", [])))
    for numerator, denominator in zip(sys.argv[2::2], sys.argv[3::2]):
        for name in sorted(runs):
            if not name.startswith(numerator):
                continue
            other = denominator + name[len(numerator):]
            if other not in runs:
                continue
            pairs = [runs[name][i] / runs[other][i] for i in runs[name] if i in runs[other]]
            if pairs:
                print("%-52s / %-40s %6.2f  (%s)" % (name, other, statistics.median(pairs),
                                                     " ".join("%.2f" % p for p in pairs)))


if __name__ == "__main__":
    main()
