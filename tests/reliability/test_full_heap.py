#!/usr/bin/env python3
"""A full heap never wedges the session.

Usage: test_full_heap.py KLYVE [--gc-stress] [--sanitized]

A global is filled with conses until the heap is full: under an address-space
limit (ulimit -v) of 256 MiB, 512 MiB and 1 GiB, where the heap's range runs
out, and with (ALLOC 0), where the heap may not grow. The fill ends in
"insufficient node space"; the forms after it (SETQ, GC, SAVE, arithmetic)
work, the saved world restores in a new session, and a second fill ends the
same way. A second fill with nothing freed in between spends what the session
kept in reserve: the process ends with "insufficient memory", status 1, its
Transcript complete.
AddressSanitizer cannot run under an address-space limit and the collect-always
build cannot fill a large heap in time: --sanitized and --gc-stress keep the
(ALLOC 0) cases only.
"""

import os
import resource
import subprocess
import sys

from cases import Failure, run_cases

KLYVE = None
TIMEOUT = 300
BANNER = "KLYVE version 2.0.T9\n"
MIB = 1 << 20
LIMITS = [] if "--sanitized" in sys.argv or "--gc-stress" in sys.argv else [256, 512, 1024]

FILL = "(loop (setq l (cons 1 l)))\n"


def run(cwd, text, limit_mib=None, args=()):
    def limit():
        if limit_mib is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit_mib * MIB, limit_mib * MIB))
    done = subprocess.run([KLYVE] + list(args), input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, cwd=cwd, timeout=TIMEOUT, preexec_fn=limit)
    return done.returncode, done.stdout.decode("latin-1")


def expect(what, status, out, expected_status, expected):
    if status != expected_status or out != expected:
        raise Failure("%s: status %d, output %r, expected %r" % (what, status, out[-600:], expected))


def check_session_goes_on(cwd, setup, limit_mib, what):
    text = (setup + "(setq l nil)\n" + FILL + "(setq l nil)\n(gc)\n(save \"w\")\n(+ 40 2)\n"
            + FILL + "(setq l nil)\n(gc)\n(+ 40 2)\n")
    status, out = run(cwd, text, limit_mib)
    answers = "".join("> %s\n" % a for a in setup_answers(setup) + [
        "NIL", "error: insufficient node space", "NIL", "NIL", "T", "42",
        "error: insufficient node space", "NIL", "NIL", "42"])
    expect(what, status, out, 0, BANNER + answers + "> \n")
    # In a new session, without the limit: the forms typed after the fill lie in
    # the heap's last Segment, and a restore wants a spare Segment beyond it.
    status, out = run(cwd, "(restore \"w\")\nl\n(+ 1 2)\n")
    expect(what + ", the saved world", status, out, 0,
           BANNER + "> [ returning to the top level ]\n> NIL\n> 3\n> \n")


def check_spent_reserve_ends_the_process(cwd, setup, limit_mib, what):
    typed = setup + "(setq l nil)\n" + FILL + "(+ 40 2)\n" + FILL
    status, out = run(cwd, typed + "(+ 40 2)\n", limit_mib, args=["-Tlog.txt"])
    answers = "".join("> %s\n" % a for a in setup_answers(setup) + [
        "NIL", "error: insufficient node space", "42"])
    expect(what, status, out, 1, BANNER + answers + "> error: insufficient memory\n")
    # The Transcript was closed: it holds every line typed up to the end, and
    # what was printed for them.
    with open(os.path.join(cwd, "log.txt"), "rb") as f:
        log = f.read().decode("latin-1")
    lines = typed.splitlines()
    printed = setup_answers(setup) + ["NIL", "error: insufficient node space", "42"]
    expected = "".join("> %s\n%s\n" % (line, value) for line, value in zip(lines, printed))
    expected += "> %s\n" % lines[-1]
    if log != expected:
        raise Failure("%s: the Transcript %r, expected %r" % (what, log, expected))


def setup_answers(setup):
    return ["2000"] if setup else []


def under_limits(check):
    """A case running check under each address-space limit, then with (ALLOC 0)."""
    def case(cwd):
        runs = [("", limit_mib, "ulimit -v %d MiB" % limit_mib) for limit_mib in LIMITS]
        for setup, limit_mib, what in runs + [("(alloc 0)\n", None, "(alloc 0)")]:
            for name in os.listdir(cwd):
                os.remove(os.path.join(cwd, name))
            check(cwd, setup, limit_mib, what)
    case.__name__ = check.__name__.replace("check_", "case_")
    return case


CASES = [under_limits(check_session_goes_on), under_limits(check_spent_reserve_ends_the_process)]


def start(klyve):
    global KLYVE
    KLYVE = klyve


if __name__ == "__main__":
    sys.exit(run_cases(CASES, start, in_directory=True))
