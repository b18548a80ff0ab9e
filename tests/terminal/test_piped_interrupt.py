#!/usr/bin/env python3
"""SIGINT with piped input: the abort key of a session that has no terminal.

Usage: test_piped_interrupt.py KLYVE

klyve runs with a pipe as its standard input and output. A SIGINT acts at the
next keyboard poll (during a computation) or ends the wait for input, and in
both cases the session returns to the top level and reads on.
"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import traceback

KLYVE = None
TIMEOUT = 30


class Failure(Exception):
    pass


class PipedSession:
    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen([KLYVE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, cwd=self.dir.name)
        self.out = b""
        self.mark = 0

    def expect(self, text):
        deadline = time.monotonic() + TIMEOUT
        fd = self.proc.stdout.fileno()
        while self.out.find(text, self.mark) < 0:
            remaining = deadline - time.monotonic()
            ready = select.select([fd], [], [], max(remaining, 0))[0] if remaining > 0 else []
            data = os.read(fd, 65536) if ready else b""
            if not data:
                raise Failure("waited for %r; output after the last match: %r"
                              % (text, self.out[self.mark:]))
            self.out += data
        self.mark = self.out.find(text, self.mark) + len(text)

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self):
        """Ends the input and waits for the exit status."""
        self.proc.stdin.close()
        deadline = time.monotonic() + TIMEOUT
        fd = self.proc.stdout.fileno()
        while time.monotonic() < deadline:
            if not select.select([fd], [], [], 0.1)[0]:
                continue
            data = os.read(fd, 65536)
            if not data:
                break
            self.out += data
        return self.proc.wait(timeout=TIMEOUT)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dir.cleanup()


def case_interrupt_during_a_computation(s):
    s.send(b"(progn (print 'running) (loop))\n")
    s.expect(b"KLYVE version 2.0.T9\n> RUNNING\n")
    s.proc.send_signal(signal.SIGINT)
    s.expect(b"\n[ back to top level ]\n> ")
    s.send(b"(+ 1 2)\n")
    s.expect(b"3\n> ")
    if s.finish() != 0:
        raise Failure("exit status %r" % s.proc.returncode)
    if not s.out.endswith(b"3\n> \n"):
        raise Failure("output ends %r" % s.out[-20:])


def case_interrupt_while_waiting_for_input(s):
    s.expect(b"KLYVE version 2.0.T9\n> ")
    s.send(b"(+ 1")
    time.sleep(0.2)
    s.proc.send_signal(signal.SIGINT)
    s.expect(b"\n[ back to top level ]\n> ")
    # The part of the line sent before the interrupt was discarded with it.
    s.send(b" 2)\n(+ 3 4)\n")
    s.expect(b"error: misplaced right paren\n> 7\n> ")
    if s.finish() != 0:
        raise Failure("exit status %r" % s.proc.returncode)


# Computations that never end, some of which evaluate nothing while they run:
# each must still reach the poll, so the interrupt ends it.
UNENDING = [
    b"(loop)",
    b"(loop a b)",
    b"(tagbody a (go a))",
    b"(do () ())",
    b"(dolist (x circle))",
    b"(length circle)",
    b"(last circle)",
    b"(equal circle other-circle)",
    b"(print circle)",
]


def case_interrupt_ends_every_unending_computation(s):
    s.expect(b"KLYVE version 2.0.T9\n> ")
    s.send(b"(progn (setq circle (list 1 2)) (rplacd (cdr circle) circle) t)\n")
    s.send(b"(progn (setq other-circle (list 1 2)) (rplacd (cdr other-circle) other-circle) t)\n")
    s.expect(b"T\n> T\n> ")
    for form in UNENDING:
        # The marker shows the computation has begun: the interrupt must reach
        # the running form, not the wait for input before it.
        s.send(b"(progn (print 'running) " + form + b")\n")
        s.expect(b"RUNNING\n")
        s.proc.send_signal(signal.SIGINT)
        try:
            s.expect(b"[ back to top level ]\n> ")
        except Failure as err:
            raise Failure("%s: %s" % (form.decode(), err))
    s.send(b"(+ 1 2)\n")
    s.expect(b"3\n> ")
    if s.finish() != 0:
        raise Failure("exit status %r" % s.proc.returncode)


CASES = [
    case_interrupt_during_a_computation,
    case_interrupt_ends_every_unending_computation,
    case_interrupt_while_waiting_for_input,
]


def main():
    global KLYVE
    if len(sys.argv) != 2:
        print("usage: test_piped_interrupt.py KLYVE", file=sys.stderr)
        return 2
    KLYVE = os.path.abspath(sys.argv[1])
    passed = failed = 0
    for case in CASES:
        session = PipedSession()
        try:
            case(session)
            passed += 1
            print("ok   %s" % case.__name__)
        except Exception as err:
            failed += 1
            print("FAIL %s: %s" % (case.__name__, err))
            if not isinstance(err, Failure):
                traceback.print_exc()
        finally:
            session.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
