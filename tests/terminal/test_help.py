#!/usr/bin/env python3
"""Help one step away: at a terminal, calling a function of the library before
it is loaded is answered by where the library is; --help and --version answer
without starting a session.

Usage: test_help.py KLYVE

The terminal sessions are those of test_line_editor.py (klyve on a new
pseudo-terminal in a fresh working directory); the piped runs feed the same
input through a pipe, where the report must come alone.
"""

import os
import re
import subprocess
import sys
import tempfile
import termios
import traceback

import test_line_editor as terminal
from test_line_editor import BANNER, Failure, Session

HINT = re.compile(rb'; ([A-Z-]+) is in the library: \(load "([^"]+)"\)\r\n')


class ArgsSession(Session):
    """A terminal session whose klyve gets command-line arguments."""

    def __init__(self, args):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.dir = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            [terminal.KLYVE] + args, stdin=self.slave, stdout=self.slave, stderr=self.slave,
            cwd=self.dir.name, start_new_session=True)
        self.screen = b""
        self.mark = 0


def expect_hint(s, name):
    """The line after a report: the name and a LOAD of a library that exists.
    Answers the path."""
    start = s.mark
    s.expect(b"is in the library")
    s.expect(b")\r\n")
    m = HINT.match(s.screen, s.screen.rfind(b"; ", start, s.mark))
    if not m or m.end() != s.mark or m.group(1) != name:
        raise Failure("no library line for %r: %r" % (name, s.screen[start:s.mark]))
    path = m.group(2).decode()
    if not os.path.isfile(path) or not path.endswith("/tools.lsp"):
        raise Failure("the library line names %r, which is no library file" % path)
    return path


# -- The line that names the library --------------------------------------------------

def case_unbound_library_function_names_the_library(s):
    s.expect(BANNER)
    s.send(b"(help)\r")
    s.expect(b"(help)\r\nerror: unbound function - HELP\r\n")
    path = expect_hint(s, b"HELP")
    s.expect(b"> ")
    # Names that are not the library's public ones get the report alone: a
    # user's own, and the library's % helpers.
    for call in (b"(frobnicate 1)", b"(%merge-sort nil nil nil)"):
        s.send(call + b"\r")
        name = call[1:call.index(b" ")].upper()
        s.expect(call + b"\r\nerror: unbound function - " + name + b"\r\n> ")
    # A report that ERRSET keeps from printing is followed by nothing either.
    s.send(b"(errset (sort '(2 1) #'<) nil)\r")
    s.expect(b"(errset (sort '(2 1) #'<) nil)\r\nNIL\r\n> ")
    # The line says what to type, and what it loads is the library.
    s.send(b'(load "%s")\r' % path.encode())
    s.expect(b'; loading "%s"\r\nT\r\n> ' % path.encode())
    s.send(b"(sort '(3 1 2) #'<)\r")
    s.expect(b"(1 2 3)\r\n> ")


def case_break_loop_report_names_the_library(s):
    s.expect(BANNER)
    s.send(b"(setq *breakenable* t)\r")
    s.expect(b"T\r\n> ")
    s.send(b"(apropos \"car\")\r")
    s.expect(b"error: unbound function - APROPOS\r\nif continued: try evaluating symbol again\r\n")
    expect_hint(s, b"APROPOS")
    s.expect(b"1> ")
    # A macro of the library, called in the break loop.
    s.send(b"(push 1 x)\r")
    s.expect(b"error: unbound function - PUSH\r\nif continued: try evaluating symbol again\r\n")
    expect_hint(s, b"PUSH")
    s.expect(b"2> ")


def case_piped_session_prints_the_report_alone(s):
    s.close_pty_session()
    proc = subprocess.run([terminal.KLYVE], input=b"(help)\n(setq *breakenable* t)\n(format t \"x\")\n",
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=terminal.TIMEOUT,
                          cwd=s.dir.name)
    want = (b"KLYVE version 2.0.T9\n> error: unbound function - HELP\n> T\n"
            b"> error: unbound function - FORMAT\nif continued: try evaluating symbol again\n1> \n> \n")
    if proc.stdout != want:
        raise Failure("piped session printed %r" % proc.stdout)


# -- --help and --version ----------------------------------------------------------------

def check_help_text(text, newline):
    lines = text.split(newline)
    if not lines[0].startswith(b"Usage: klyve") or BANNER.strip() in text:
        raise Failure("--help printed %r" % text[:200])
    for word in (b"-Tfile", b"-v", b"--help", b"--version", b"Control-C", b"Control-Z",
                 b"a list is still", b"The manual: man"):
        if word not in text:
            raise Failure("--help says nothing of %r: %r" % (word, text))
    m = re.search(rb'\(load "([^"]+)"\)', text)
    if not m or not os.path.isfile(m.group(1).decode()):
        raise Failure("--help names no library file that exists: %r" % text)


def case_help_and_version_at_a_terminal(s):
    s.close_pty_session()
    for args, check in ((["--help"], lambda t: check_help_text(t, b"\r\n")),
                        (["-v", "--version", "prog.lsp"], None)):
        session = ArgsSession(args)
        try:
            status = session.wait_exit()
            if status != 0:
                raise Failure("%s: exit status %r" % (args, status))
            if check:
                check(session.screen)
            elif session.screen != b"KLYVE version 2.0.T9\r\n":
                raise Failure("%s printed %r" % (args, session.screen))
            # The terminal was never put in raw mode.
            session.expect_mode_restored()
        finally:
            session.close()


def case_help_and_version_piped(s):
    s.close_pty_session()
    for args in (["--help"], ["--version"], ["prog.lsp", "--help", "--version"]):
        # The input is never read: no loop starts.
        proc = subprocess.run([terminal.KLYVE] + args, input=b"(print 'evaluated)\n",
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=terminal.TIMEOUT, cwd=s.dir.name)
        if proc.returncode != 0:
            raise Failure("%s: exit status %d" % (args, proc.returncode))
        if args[0] == "--version":
            if proc.stdout != b"KLYVE version 2.0.T9\n":
                raise Failure("--version printed %r" % proc.stdout)
        else:
            # The first of the two words decides.
            check_help_text(proc.stdout, b"\n")


CASES = [
    case_unbound_library_function_names_the_library,
    case_break_loop_report_names_the_library,
    case_piped_session_prints_the_report_alone,
    case_help_and_version_at_a_terminal,
    case_help_and_version_piped,
]


def close_pty_session(self):
    """For the cases that run klyve their own way: the session's klyve ends."""
    if self.proc.poll() is None:
        self.proc.kill()
        self.proc.wait()


Session.close_pty_session = close_pty_session


def main():
    if len(sys.argv) != 2:
        print("usage: test_help.py KLYVE", file=sys.stderr)
        return 2
    terminal.KLYVE = os.path.abspath(sys.argv[1])
    passed = failed = 0
    for case in CASES:
        session = Session()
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
