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
Transcript complete. A world saved while its heap is full comes back under the
same limit: by RESTORE in the same session and in a new one, and at start-up
as klyve.wks; a world saved under a larger limit than the one it is restored
under is refused, and the running world stays.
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
    # In a new session under the same limit.
    status, out = run(cwd, "(restore \"w\")\nl\n(+ 1 2)\n", limit_mib)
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


# A world of a few kinds of value besides the list that fills the heap; CHECK
# shows them all, with the list's length.
WORLD = ("(defun twice (n) (* 2 n))\n(setq s \"text\")\n(putprop 'x 'v 'p)\n"
         "(setq v (vector 1 2.5 'sym))\n")
WORLD_ANSWERS = ["TWICE", "\"text\"", "V", "#(1 2.5 SYM)"]
CHECK = "(list (length l) x (twice 21) s (get 'x 'p) v)\n"


def check_answer(length):
    return "(%d HELLO 42 \"text\" V #(1 2.5 SYM))" % length


def fill_and_save(cwd, setup, limit_mib, what, after_fill=""):
    """Fills the heap of a session, saves the world and restores it in the same
    session; the list's length."""
    text = (setup + WORLD + "(setq l nil)\n" + FILL + after_fill + "(setq x 'hello)\n(length l)\n"
            "(save \"full\")\n(restore \"full\")\n" + CHECK)
    status, out = run(cwd, text, limit_mib)
    answers = (setup_answers(setup) + WORLD_ANSWERS + ["NIL", "error: insufficient node space"]
               + setup_answers(after_fill) + ["HELLO"])
    head = BANNER + "".join("> %s\n" % a for a in answers) + "> "
    length = out[len(head):].split("\n", 1)[0]
    if not out.startswith(head) or not length.isdigit():
        raise Failure("%s: the fill: status %d, output %r" % (what, status, out[-600:]))
    length = int(length)
    expect(what + ", restored in the same session", status, out, 0,
           head + "%d\n> T\n> [ returning to the top level ]\n> %s\n> \n" % (length, check_answer(length)))
    return length


def check_full_world_comes_back(cwd, setup, limit_mib, what):
    length = fill_and_save(cwd, setup, limit_mib, what)
    status, out = run(cwd, "(restore \"full\")\n" + CHECK, limit_mib)
    expect(what + ", RESTORE in a new session", status, out, 0,
           BANNER + "> [ returning to the top level ]\n> %s\n> \n" % check_answer(length))
    os.rename(os.path.join(cwd, "full.wks"), os.path.join(cwd, "klyve.wks"))
    # The restored world's session goes on as the one that saved it would: it
    # frees the list, and a fill fails as before (AllocCount is not saved: the
    # setup comes again).
    status, out = run(cwd, CHECK + "(setq l nil)\n(gc)\n" + setup + FILL + "(+ 40 2)\n", limit_mib)
    answers = [check_answer(length), "NIL", "NIL"] + setup_answers(setup) + [
        "error: insufficient node space", "42"]
    expect(what + ", klyve.wks at start-up", status, out, 0,
           BANNER + "".join("> %s\n" % a for a in answers) + "> \n")


def case_full_world_with_alloc_zero_comes_back(cwd):
    """With (ALLOC 0) the restore makes Segments of the default size and none to
    spare: a world whose heap filled the range comes back all the same."""
    if not LIMITS:
        return
    length = fill_and_save(cwd, "", 256, "ulimit -v 256 MiB, then (alloc 0)", after_fill="(alloc 0)\n")
    status, out = run(cwd, "(alloc 0)\n(restore \"full\")\n" + CHECK, 256)
    expect("(alloc 0), RESTORE in a new session", status, out, 0,
           BANNER + "> 2000\n> [ returning to the top level ]\n> %s\n> \n" % check_answer(length))


def case_larger_world_is_refused(cwd):
    """A world that filled the heap under a larger limit does not fit this range:
    RESTORE answers NIL before anything is released, and at start-up the world
    is built afresh."""
    if not LIMITS:
        return
    fill_and_save(cwd, "", 512, "ulimit -v 512 MiB")
    status, out = run(cwd, "(setq marker 'running)\n(restore \"full\")\nmarker\n(+ 1 2)\n", 256)
    expect("restored under 256 MiB", status, out, 0, BANNER + "> RUNNING\n> NIL\n> RUNNING\n> 3\n> \n")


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


CASES = [under_limits(check_session_goes_on), under_limits(check_spent_reserve_ends_the_process),
         under_limits(check_full_world_comes_back), case_full_world_with_alloc_zero_comes_back,
         case_larger_world_is_refused]


def start(klyve):
    global KLYVE
    KLYVE = klyve


if __name__ == "__main__":
    sys.exit(run_cases(CASES, start, in_directory=True))
