#!/usr/bin/env python3
"""Runs the project's benchmark programs and micro-benchmarks; prints one table.

    python3 bench/run.py KLYVE [--base OLD_KLYVE] [-n RUNS] [--micro KLYVE_BENCH]
                         [--yardstick] [PROGRAM ...]

Each program of bench/programs (or those named) runs as a whole process,
KLYVE and OLD_KLYVE alternately, RUNS times each (default 5); the table shows
the median wall times, their ratio, and whether the last line printed matches
the program's first run (a check that both builds compute the same). With
--yardstick, the programs of ../shared/bench/klyve join in when that folder
exists. With --micro, the Google Benchmark binary (build/bench/klyve_bench, made
by `make bench`) runs once and its per-item times join the table.

Timing lives here, never in a test: the machine is shared and noisy, so read
the ratios of one run, not the times.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
YARDSTICK = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench", "klyve"))


def programs(names, yardstick):
    found = []
    folders = [os.path.join(HERE, "programs")]
    if yardstick and os.path.isdir(YARDSTICK):
        folders.append(YARDSTICK)
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".lsp") or name == "empty.lsp":
                continue
            stem = name[:-4]
            if names and stem not in names:
                continue
            label = stem if folder.endswith("programs") else "y:" + stem
            found.append((label, os.path.join(folder, name)))
    return found


def run_once(binary, path):
    with tempfile.TemporaryDirectory() as cwd:
        start = time.perf_counter()
        done = subprocess.run([binary, path], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        wall = time.perf_counter() - start
    lines = done.stdout.decode("latin-1").strip().splitlines()
    return wall, lines[-1] if lines else ""


def micro(binary):
    out = subprocess.run([binary, "--benchmark_format=json"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=1800).stdout
    rows = []
    for b in json.loads(out.decode())["benchmarks"]:
        rows.append((b["name"], b["real_time"], b["time_unit"]))
    return rows


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("klyve")
    parser.add_argument("--base")
    parser.add_argument("-n", type=int, default=5)
    parser.add_argument("--micro")
    parser.add_argument("--yardstick", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args(argv)
    args.klyve = os.path.abspath(args.klyve)
    if args.base:
        args.base = os.path.abspath(args.base)
    builds = [args.klyve] + ([args.base] if args.base else [])

    print("%-22s %10s %10s %7s  %s" % ("program", "klyve s", "base s" if args.base else "", "/base" if args.base else "", "check"))
    for label, path in programs(set(args.names), args.yardstick):
        times = {b: [] for b in builds}
        checks = {}
        for _ in range(args.n):
            for b in builds:
                wall, last = run_once(b, path)
                times[b].append(wall)
                checks.setdefault(b, last)
        new = statistics.median(times[args.klyve])
        same = all(checks[b] == checks[args.klyve] for b in builds)
        if args.base:
            old = statistics.median(times[args.base])
            print("%-22s %10.3f %10.3f %7.2f  %s" % (label, new, old, new / old, checks[args.klyve] if same else "DIFFERS"))
        else:
            print("%-22s %10.3f %10s %7s  %s" % (label, new, "", "", checks[args.klyve]))
    if args.micro:
        for name, value, unit in micro(args.micro):
            print("%-40s %10.1f %s" % (name, value, unit))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
