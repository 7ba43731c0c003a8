#!/usr/bin/python3
"""Paired ratios from a benchmark run's JSON output: for every benchmark whose
name begins with NUMERATOR, the one whose name is the same with DENOMINATOR
in its place (settings such as min_time or iterations in the names are not
compared); the ratio of their times in each repetition, and the median of
those ratios (run the benchmark with --benchmark_repetitions=N and
--benchmark_enable_random_interleaving=true, so both sides of a pair meet
the same load). Printed: the median ratio of wall times with the ratio of
each repetition, and the median ratio of CPU times where both sides measure
their own CPU (a busy machine stretches wall time more than CPU time;
Python's email reports the wall time it measured inside its process).

    bench/ratios.py RESULTS.json NUMERATOR DENOMINATOR [NUMERATOR DENOMINATOR ...]

Example: bench/ratios.py parser.json BM_ToolkitParser BM_GMime
"""
import json
import statistics
import sys

# Parts of a benchmark's name that say how it was run, not what it measures.
SETTINGS = ("min_time:", "iterations:", "manual_time", "real_time", "repeats:")


def main():
    if len(sys.argv) < 4 or len(sys.argv) % 2:
        sys.exit(__doc__)
    with open(sys.argv[1]) as handle:
        results = json.load(handle)
    runs, cpu = {}, {}
    for run in results["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = "/".join(part for part in run["run_name"].split("/") if not part.startswith(SETTINGS))
        index = run.get("repetition_index", 0)
        runs.setdefault(name, {})[index] = run["real_time"]
        if "manual_time" not in run["run_name"]:
            cpu.setdefault(name, {})[index] = run["cpu_time"]
    print("load: %s" % ", ".join("%.2f" % x for x in results["context"].get("load_avg", [])))
    for numerator, denominator in zip(sys.argv[2::2], sys.argv[3::2]):
        for name in sorted(runs):
            if not name.startswith(numerator):
                continue
            other = denominator + name[len(numerator):]
            if other not in runs:
                continue
            pairs = [runs[name][i] / runs[other][i] for i in runs[name] if i in runs[other]]
            if not pairs:
                continue
            cpu_pairs = [cpu[name][i] / cpu[other][i] for i in cpu.get(name, {}) if i in cpu.get(other, {})]
            print("%-44s / %-36s wall %6.2f (%s)  cpu %s" % (
                name, other, statistics.median(pairs), " ".join("%.2f" % p for p in pairs),
                "%.2f" % statistics.median(cpu_pairs) if cpu_pairs else "-"))


if __name__ == "__main__":
    main()
