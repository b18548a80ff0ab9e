#!/usr/bin/env python3
"""Types into a real klyve on a pseudo-terminal and reads what the screen shows.

Usage: test_line_editor.py KLYVE

Each session starts the interpreter in a fresh working directory with a new
pseudo-terminal as its standard input and output. Keys are sent only once the
prompt is on the screen: klyve flushes its output right before it waits for a
key, and keys typed while it computes are taken by its keyboard poll.
"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import traceback

KLYVE = None
TIMEOUT = 30
BANNER = b"KLYVE version 2.0.T9\r\n> "


class Failure(Exception):
    pass


class Session:
    def __init__(self, env=None):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.dir = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen(
            [KLYVE], stdin=self.slave, stdout=self.slave, stderr=self.slave,
            cwd=self.dir.name, start_new_session=True, env=env)
        self.screen = b""
        self.mark = 0

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            data = b""
        if not data:
            return False
        self.screen += data
        return True

    def expect(self, text):
        """Waits until text appears after what was already matched."""
        deadline = time.monotonic() + TIMEOUT
        while self.screen.find(text, self.mark) < 0:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not self.read_some(remaining):
                raise Failure("waited for %r; the screen after the last match: %r"
                              % (text, self.screen[self.mark:]))
        self.mark = self.screen.find(text, self.mark) + len(text)

    def send(self, data):
        os.write(self.master, data)

    def wait_exit(self):
        deadline = time.monotonic() + TIMEOUT
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                raise Failure("klyve did not end; screen: %r" % self.screen[self.mark:])
            self.read_some(0.05)
        while self.read_some(0.05):
            pass
        return self.proc.returncode

    def mode(self):
        return termios.tcgetattr(self.slave)

    def expect_raw_mode(self):
        lflag = self.mode()[3]
        if lflag & (termios.ICANON | termios.ECHO | termios.ISIG):
            raise Failure("the terminal is not in raw mode")

    def expect_mode_restored(self):
        if self.mode() != self.before:
            raise Failure("terminal mode not restored: %r, was %r" % (self.mode(), self.before))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)
        self.dir.cleanup()


def erase(columns):
    return b"\x08 \x08" * columns


# -- Cases --------------------------------------------------------------------

def case_raw_mode_and_crlf(s):
    s.expect(BANNER)
    s.expect_raw_mode()
    s.send(b"(+ 1 2)\r")
    s.expect(b"(+ 1 2)\r\n3\r\n> ")


def case_backspace_erases_a_tab(s):
    s.expect(BANNER)
    s.send(b"\t")
    s.expect(b" " * 6)
    s.send(b"\x7f")
    s.expect(erase(6))
    s.send(b"(+ 1\t")
    s.expect(b"(+ 1  ")
    s.send(b"\x08 2)\r")
    s.expect(erase(2) + b" 2)\r\n3\r\n> ")


def case_control_z_ends_input(s):
    s.expect(BANNER)
    s.send(b"(+ 1 2)\r")
    s.expect(b"3\r\n> ")
    s.send(b"\x1a")
    status = s.wait_exit()
    if status != 0:
        raise Failure("exit status %r" % status)
    if not s.screen.endswith(b"> \r\n"):
        raise Failure("no newline after the last prompt: %r" % s.screen[-20:])
    s.expect_mode_restored()


def case_control_z_mid_line(s):
    s.expect(BANNER)
    s.send(b"(+ 1")
    s.expect(b"(+ 1")
    s.send(b"\x1a")
    if s.wait_exit() != 0:
        raise Failure("exit status %r" % s.proc.returncode)
    s.expect_mode_restored()


def case_control_d(s):
    s.expect(BANNER)
    # On a line that holds characters it is ignored.
    s.send(b"(+ 1\x04 2)\r")
    s.expect(b"(+ 1 2)\r\n3\r\n> ")
    s.send(b"\x04")
    if s.wait_exit() != 0:
        raise Failure("exit status %r" % s.proc.returncode)
    s.expect_mode_restored()


def case_up_recalls_a_line(s):
    s.expect(BANNER)
    s.send(b"(* 6 7)\r")
    s.expect(b"42\r\n> ")
    s.send(b"(+ 1 1)\r")
    s.expect(b"2\r\n> ")
    s.send(b"xy\x1b[A")
    s.expect(b"xy" + erase(2) + b"(+ 1 1)")
    s.send(b"\x1b[A")
    s.expect(erase(7) + b"(* 6 7)")
    s.send(b"\r")
    s.expect(b"\r\n42\r\n> ")
    # Other keys sent as escape sequences are ignored.
    s.send(b"(+ 2\x1b[D\x1b[3~\x1bOP 2)\r")
    s.expect(b"(+ 2 2)\r\n4\r\n> ")


def case_control_c_while_typing(s):
    s.expect(BANNER)
    s.send(b"(+ 1")
    s.expect(b"(+ 1")
    s.send(b"\x03")
    s.expect(b"\r\n[ back to top level ]\r\n> ")
    s.send(b" 5)\r")
    s.expect(b"error: misplaced right paren")


def case_break_keys_during_a_computation(s):
    s.expect(BANNER)
    s.send(b"(loop)\r")
    s.expect(b"(loop)\r\n")
    time.sleep(0.2)
    s.send(b"\x02")
    s.expect(b"break: BREAK\r\nif continued: return from BREAK\r\n1> ")
    s.send(b"(continue)\r")
    s.expect(b"[ continue from break loop ]\r\n")
    time.sleep(0.1)
    s.send(b"\x14")
    s.expect(b"[ Free: ")
    s.expect(b" ]")
    time.sleep(0.1)
    s.send(b"\x03")
    s.expect(b"[ back to top level ]\r\n> ")
    s.send(b"(+ 2 3)\r")
    s.expect(b"5\r\n> ")


def case_break_keys_in_a_called_loop(s):
    # A loop in a called function takes a step of the poll at every pass and every
    # call: Control-C ends it, Control-B opens a break loop inside it, and a
    # *TRACELIST* set there traces the next call once the loop goes on.
    s.expect(BANNER)
    s.send(b"(defun s () (loop))\r")
    s.expect(b"S\r\n> ")
    s.send(b"(s)\r")
    s.expect(b"(s)\r\n")
    time.sleep(0.2)
    s.send(b"\x03")
    s.expect(b"[ back to top level ]\r\n> ")
    s.send(b"(defun g (x) x)\r")
    s.expect(b"G\r\n> ")
    s.send(b"(defun r () (loop (g 1)))\r")
    s.expect(b"R\r\n> ")
    s.send(b"(r)\r")
    s.expect(b"(r)\r\n")
    time.sleep(0.2)
    s.send(b"\x02")
    s.expect(b"break: BREAK\r\nif continued: return from BREAK\r\n1> ")
    s.send(b"(setq *tracelist* '(g))\r")
    s.expect(b"(G)\r\n1> ")
    s.send(b"(continue)\r")
    s.expect(b"[ continue from break loop ]\r\nEntering: G, Argument list: (1)\r\n"
             b"Exiting: G, Value: 1\r\n")
    s.send(b"\x03")
    s.expect(b"[ back to top level ]\r\n> ")
    s.send(b"(+ 2 3)\r")
    s.expect(b"5\r\n> ")


def case_terminating_signal_restores_the_terminal(s):
    s.expect(BANNER)
    s.expect_raw_mode()
    s.proc.send_signal(signal.SIGTERM)
    status = s.wait_exit()
    if status != -signal.SIGTERM:
        raise Failure("status %r, expected death by SIGTERM" % status)
    s.expect_mode_restored()


def case_system_gives_the_terminal_back(s):
    s.expect(BANNER)
    # The command sees the terminal in its ordinary (canonical) mode.
    s.send(b"(system \"stty -a | grep -q ' icanon'\")\r")
    s.expect(b"\r\nT\r\n> ")
    s.expect_raw_mode()
    s.send(b"(system \"exit 4\")\r")
    s.expect(b"\r\n4\r\n> ")


def case_system_starts_an_interactive_shell(s):
    s.expect(BANNER)
    s.send(b"(system)\r")
    s.expect(b"shell-prompt: ")
    s.send(b"exit\n")
    s.expect(b"\r\nT\r\n> ")
    s.expect_raw_mode()


def case_get_key(s):
    s.expect(BANNER)
    s.send(b"(get-key)\r")
    s.expect(b"(get-key)\r\n")
    time.sleep(0.3)
    s.send(b"x")
    s.expect(b"120\r\n> ")


CASES = [
    case_raw_mode_and_crlf,
    case_backspace_erases_a_tab,
    case_control_z_ends_input,
    case_control_z_mid_line,
    case_control_d,
    case_up_recalls_a_line,
    case_control_c_while_typing,
    case_break_keys_during_a_computation,
    case_break_keys_in_a_called_loop,
    case_terminating_signal_restores_the_terminal,
    case_system_gives_the_terminal_back,
    case_system_starts_an_interactive_shell,
    case_get_key,
]

# Sessions that need a particular environment.
ENVIRONMENTS = {
    case_system_starts_an_interactive_shell: {"SHELL": "/bin/sh", "PS1": "shell-prompt: "},
}


def main():
    global KLYVE
    if len(sys.argv) != 2:
        print("usage: test_line_editor.py KLYVE", file=sys.stderr)
        return 2
    KLYVE = os.path.abspath(sys.argv[1])
    passed = failed = 0
    for case in CASES:
        env = None
        if case in ENVIRONMENTS:
            env = dict(os.environ)
            env.update(ENVIRONMENTS[case])
        session = Session(env)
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
