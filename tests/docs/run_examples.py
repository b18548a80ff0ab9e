#!/usr/bin/env python3
"""Runs the example programs and compares what they print.

Usage: run_examples.py KLYVE EXAMPLES-DIR

Each NAME.lsp of the directory is run as `klyve examples/NAME.lsp` in a fresh
working directory holding a copy of the examples, with NAME.in (or nothing)
on standard input. Its standard output must be NAME.out byte for byte, and
its exit status 0.
"""

import concurrent.futures
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 300


def run_one(klyve, examples, name):
    stdin_path = os.path.join(examples, name + ".in")
    stdin = open(stdin_path, "rb").read() if os.path.exists(stdin_path) else b""
    with open(os.path.join(examples, name + ".out"), "rb") as f:
        expected = f.read()
    with tempfile.TemporaryDirectory() as wd:
        shutil.copytree(examples, os.path.join(wd, "examples"))
        proc = subprocess.run([klyve, "examples/%s.lsp" % name], cwd=wd, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=TIMEOUT)
    problems = []
    if proc.stdout != expected:
        diff = difflib.unified_diff(expected.decode("latin-1").splitlines(True),
                                    proc.stdout.decode("latin-1").splitlines(True),
                                    name + ".out", "printed")
        problems.append("".join(diff))
    if proc.returncode != 0:
        problems.append("exit status %d" % proc.returncode)
    return name, problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    klyve, examples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    names = sorted(f[:-4] for f in os.listdir(examples) if f.endswith(".lsp"))
    missing = [n for n in names if not os.path.exists(os.path.join(examples, n + ".out"))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda n: run_one(klyve, examples, n),
                                [n for n in names if n not in missing]))
    failed = 0
    for n in missing:
        print("FAIL %s: no %s.out beside it" % (n, n))
        failed += 1
    for name, problems in results:
        if problems:
            failed += 1
            print("FAIL " + name)
            for p in problems:
                print(p)
    print("%d passed, %d failed" % (len(names) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
