#!/usr/bin/env python3
"""Deep recursion under the limits a shell can set, and interrupted.

Usage: test_limits.py KLYVE

Under a small native stack limit (ulimit -s) and small address-space limits
(ulimit -v), runaway recursion ends in "evaluation stack overflow" and the
prompt works again: the process is never killed by a signal. A SIGINT during a
recursion a million calls deep brings the prompt back.
"""

import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60
RUNAWAY = "(defun runaway (x) (+ 1 (runaway x)))\n(runaway 1)\n(+ 1 2)\n"
DEEP = "(defun f (n) (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(f 1000000)\n"


def run(text, limits):
    def apply_limits():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
    with tempfile.TemporaryDirectory() as cwd:
        done = subprocess.run([KLYVE], input=text.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, cwd=cwd, timeout=TIMEOUT,
                              preexec_fn=apply_limits)
    return done.returncode, done.stdout.decode(errors="replace")


def check_limits():
    failures = []
    cases = [
        ("ulimit -s 1024", [(resource.RLIMIT_STACK, 1024 * 1024)], True),
        ("ulimit -s 256", [(resource.RLIMIT_STACK, 256 * 1024)], True),
        ("ulimit -v 100000", [(resource.RLIMIT_AS, 100000 * 1024)], False),
        ("ulimit -v 400000", [(resource.RLIMIT_AS, 400000 * 1024)], False),
        ("ulimit -v 1500000", [(resource.RLIMIT_AS, 1500000 * 1024)], False),
    ]
    for name, limits, deep_works in cases:
        status, out = run(RUNAWAY, limits)
        if status != 0 or "> error: evaluation stack overflow\n> 3\n" not in out:
            failures.append("%s, runaway recursion: status %d, output %r" % (name, status, out[-300:]))
        if deep_works:
            status, out = run(DEEP, limits)
            if status != 0 or "> 1000000\n" not in out:
                failures.append("%s, (f 1000000): status %d, output %r" % (name, status, out[-300:]))
    return failures


def check_interrupt():
    with tempfile.TemporaryDirectory() as cwd:
        proc = subprocess.Popen([KLYVE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, cwd=cwd)
        out = b""

        def expect(text):
            nonlocal out
            deadline = time.monotonic() + TIMEOUT
            while text not in out:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([proc.stdout], [], [], remaining)[0]:
                    raise AssertionError("waited for %r; output %r" % (text, out[-300:]))
                data = os.read(proc.stdout.fileno(), 65536)
                if not data:
                    raise AssertionError("end of output waiting for %r; output %r" % (text, out[-300:]))
                out += data
            out = out[out.index(text) + len(text):]

        try:
            proc.stdin.write(b"(defun s (n) (if (= n 0) (progn (print 'bottom) (loop)) (+ 1 (s (- n 1)))))\n"
                             b"(s 1000000)\n")
            proc.stdin.flush()
            expect(b"BOTTOM")
            proc.send_signal(signal.SIGINT)
            expect(b"[ back to top level ]")
            proc.stdin.write(b"(+ 1 2)\n")
            proc.stdin.flush()
            expect(b"> 3\n")
            proc.stdin.close()
            status = proc.wait(TIMEOUT)
            if status != 0:
                return ["interrupt: exit status %d" % status]
        except AssertionError as failure:
            proc.kill()
            return ["interrupt: %s" % failure]
    return []


if __name__ == "__main__":
    KLYVE = os.path.abspath(sys.argv[1])
    failures = check_limits() + check_interrupt()
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)
