#!/usr/bin/env python3
"""SIGTERM and SIGHUP end a session without losing what it wrote.

Usage: test_signals.py KLYVE

Before the process dies of the signal, the console output still buffered, the
Transcript and every file the program writes are written out, and a terminal is
given back its mode. The sessions run on a pipe and on a pseudo-terminal.
"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

from cases import Failure, run_cases

KLYVE = None
TIMEOUT = 30


class Session:
    """klyve -Tt.txt on a pipe, or on a pseudo-terminal when terminal is set."""

    def __init__(self, terminal):
        self.dir = tempfile.TemporaryDirectory()
        self.terminal = terminal
        if terminal:
            self.master, self.slave = os.openpty()
            self.before = termios.tcgetattr(self.slave)
            self.proc = subprocess.Popen([KLYVE, "-Tt.txt"], stdin=self.slave, stdout=self.slave,
                                         stderr=self.slave, cwd=self.dir.name, start_new_session=True)
            self.out_fd = self.master
        else:
            self.proc = subprocess.Popen([KLYVE, "-Tt.txt"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         cwd=self.dir.name)
            self.out_fd = self.proc.stdout.fileno()
        self.out = b""

    def read_some(self, timeout):
        if not select.select([self.out_fd], [], [], timeout)[0]:
            return False
        try:
            data = os.read(self.out_fd, 65536)
        except OSError:
            data = b""
        self.out += data
        return bool(data)

    def expect(self, text):
        deadline = time.monotonic() + TIMEOUT
        while text not in self.out:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not self.read_some(remaining):
                raise Failure("waited for %r; output %r" % (text, self.out[-300:]))

    def send(self, data):
        if self.terminal:
            os.write(self.master, data.replace(b"\n", b"\r"))
        else:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()

    def end_by(self, sig):
        self.proc.send_signal(sig)
        status = self.proc.wait(TIMEOUT)
        while self.read_some(0.1):
            pass
        if status != -sig:
            raise Failure("exit status %r, expected death by signal %d" % (status, sig))
        if self.terminal and termios.tcgetattr(self.slave) != self.before:
            raise Failure("the terminal mode was not restored")

    def file(self, name):
        with open(os.path.join(self.dir.name, name), "rb") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.terminal:
            os.close(self.master)
            os.close(self.slave)
        self.dir.cleanup()


def check_session(terminal, sig):
    s = Session(terminal)
    try:
        s.expect(b"> ")
        s.send(b"(+ 1 2)\n")
        s.expect(b"3")
        s.send(b"(streamp (setq f (open \"data\" :direction :output)))\n")
        s.expect(b"T")
        s.send(b"(princ \"kept\" f)\n")
        s.expect(b"\"kept\"")
        # A computation that is still running when the signal comes.
        s.send(b"(progn (print 'running) (loop))\n")
        s.expect(b"RUNNING")
        s.end_by(sig)
        transcript = s.file("t.txt")
        expected = (b"> (+ 1 2)\n3\n> (streamp (setq f (open \"data\" :direction :output)))\nT\n"
                    b"> (princ \"kept\" f)\n\"kept\"\n> (progn (print 'running) (loop))\nRUNNING\n")
        if transcript != expected:
            raise Failure("transcript %r, expected %r" % (transcript, expected))
        if s.file("data") != b"kept":
            raise Failure("the file holds %r" % s.file("data"))
    finally:
        s.close()


def case_sigterm_on_a_pipe():
    check_session(False, signal.SIGTERM)


def case_sighup_on_a_pipe():
    check_session(False, signal.SIGHUP)


def case_sigterm_at_a_terminal():
    check_session(True, signal.SIGTERM)


def case_sighup_at_a_terminal():
    check_session(True, signal.SIGHUP)


def case_sigterm_while_waiting_for_input():
    s = Session(False)
    try:
        s.send(b"(+ 1 2)\n")
        s.expect(b"> 3\n> ")
        s.end_by(signal.SIGTERM)
        if s.file("t.txt") != b"> (+ 1 2)\n3\n> ":
            raise Failure("transcript %r" % s.file("t.txt"))
    finally:
        s.close()


CASES = [
    case_sigterm_on_a_pipe,
    case_sighup_on_a_pipe,
    case_sigterm_at_a_terminal,
    case_sighup_at_a_terminal,
    case_sigterm_while_waiting_for_input,
]


def start(klyve):
    global KLYVE
    KLYVE = klyve


if __name__ == "__main__":
    sys.exit(run_cases(CASES, start))
