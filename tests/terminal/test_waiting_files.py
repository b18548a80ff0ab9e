#!/usr/bin/env python3
"""Waits on a FIFO end at the break keys, and finish when the other end comes.

Usage: test_waiting_files.py KLYVE

A FIFO opened for writing waits for a reader, one opened for reading waits for
a writer and its bytes, and a write waits for room once the reader stops
reading. Whatever waits (OPEN, a read or a write of its stream, LOAD, DRIBBLE,
SAVE, RESTORE), the abort key returns to the top level: SIGINT with piped input,
Control-C at a terminal. At a terminal Control-B opens a break loop inside the
wait; once it is continued the wait goes on, and the operation completes when
the other end of the FIFO comes.
"""

import os
import signal
import subprocess
import sys
import threading
import time
import traceback

import test_line_editor as terminal
import test_piped_interrupt as piped
from test_line_editor import Failure, Session
from test_piped_interrupt import PipedSession

# Long enough for klyve to be inside the wait the test breaks into.
SETTLE = 0.3

FIFOS = ["fifo.wks", "fifo.lsp", "fifo.txt"]


def make_fifos(directory):
    for name in FIFOS:
        os.mkfifo(os.path.join(directory, name))


class OtherEnd(threading.Thread):
    """Opens the FIFO from the other side (reading or writing), after a delay."""

    def __init__(self, path, data=None, delay=0.0):
        super().__init__(daemon=True)
        self.path, self.data, self.delay = path, data, delay
        self.received = b""

    def run(self):
        time.sleep(self.delay)
        if self.data is None:
            with open(self.path, "rb") as f:
                self.received = f.read()
        else:
            with open(self.path, "wb") as f:
                f.write(self.data)

    def finish(self):
        self.join(piped.TIMEOUT)
        if self.is_alive():
            raise Failure("the other end of %s never finished" % self.path)


# Each form waits on a FIFO that has no other end, or whose reader reads nothing.
# The marker shows that the form has begun, so the key reaches the wait itself.
WAITS = [
    b"(save \"fifo\")",
    b"(restore \"fifo\")",
    b"(load \"fifo\")",
    b"(dribble \"fifo.txt\")",
    b"(open \"fifo.txt\" :direction :output)",
    b"(read-char (open \"fifo.txt\"))",
]


def case_interrupt_ends_every_wait(s):
    make_fifos(s.dir.name)
    s.expect(b"KLYVE version 2.0.T9\n> ")
    for form in WAITS:
        s.send(b"(progn (print 'waiting) " + form + b")\n")
        s.expect(b"WAITING\n")
        time.sleep(SETTLE)
        s.proc.send_signal(signal.SIGINT)
        try:
            s.expect(b"[ back to top level ]\n> ")
        except piped.Failure as err:
            raise Failure("%s: %s" % (form.decode(), err))
    s.send(b"(+ 1 2)\n")
    s.expect(b"3\n> ")
    if s.finish() != 0:
        raise Failure("exit status %r" % s.proc.returncode)


def case_interrupt_ends_a_write_with_no_room(s):
    # The reader (a process of its own) opens the FIFO and reads nothing until
    # told: the pipe fills, and the write waits.
    make_fifos(s.dir.name)
    holder = subprocess.Popen(["sh", "-c", "exec 3< fifo.txt; read go; cat <&3 >/dev/null"],
                              stdin=subprocess.PIPE, cwd=s.dir.name)
    try:
        s.send(b"(streamp (setq s (open \"fifo.txt\" :direction :output)))\n")
        s.expect(b"> T\n> ")
        s.send(b"(progn (print 'writing) (loop (princ \"0123456789\" s)))\n")
        s.expect(b"WRITING\n")
        time.sleep(SETTLE)
        s.proc.send_signal(signal.SIGINT)
        s.expect(b"[ back to top level ]\n> ")
        s.send(b"(+ 1 2)\n")
        s.expect(b"3\n> ")
        # The stream is closed at the end, once its reader reads again.
        holder.stdin.write(b"go\n")
        holder.stdin.close()
        if s.finish() != 0:
            raise Failure("exit status %r" % s.proc.returncode)
    finally:
        if holder.poll() is None:
            holder.kill()
        holder.wait()


def case_interrupt_ends_a_workspace_stalled_midway(s):
    # The other end comes and stops midway: SAVE's reader reads nothing, and
    # RESTORE's writer writes part of the image. The wait ends, the operation
    # fails, and the interrupt returns to the top level with the world intact.
    make_fifos(s.dir.name)
    d = s.dir.name
    s.send(b"(setq big nil marker 'old)\n(null (dotimes (i 20000) (setq big (cons i big))))\n")
    s.expect(b"OLD\n> T\n> ")
    others = [
        (b"(save \"fifo\")", "exec 3< fifo.wks; read go; cat <&3 >/dev/null"),
        (b"(restore \"fifo\")", "exec 3> fifo.wks; head -c 5000 < stop.wks >&3; read go"),
    ]
    # A sound image of this world to cut for RESTORE's writer.
    s.send(b"(save \"stop\")\n")
    s.expect(b"T\n> ")
    for form, other in others:
        holder = subprocess.Popen(["sh", "-c", other], stdin=subprocess.PIPE, cwd=d)
        try:
            s.send(b"(progn (print 'waiting) " + form + b")\n")
            s.expect(b"WAITING\n")
            time.sleep(SETTLE)
            s.proc.send_signal(signal.SIGINT)
            try:
                s.expect(b"[ back to top level ]\n> ")
            except piped.Failure as err:
                raise Failure("%s: %s" % (form.decode(), err))
        finally:
            holder.stdin.write(b"go\n")
            holder.stdin.close()
            holder.wait(piped.TIMEOUT)
    s.send(b"(list marker (length big))\n")
    s.expect(b"(OLD 20000)\n> ")
    if s.finish() != 0:
        raise Failure("exit status %r" % s.proc.returncode)


def case_waits_complete_when_the_other_end_comes(s):
    make_fifos(s.dir.name)
    d = s.dir.name
    s.expect(b"KLYVE version 2.0.T9\n> ")
    # SAVE waits for its reader and writes the whole image to it.
    reader = OtherEnd(os.path.join(d, "fifo.wks"), delay=SETTLE)
    reader.start()
    s.send(b"(setq marker 'saved)\n(save \"fifo\")\n")
    s.expect(b"SAVED\n> T\n> ")
    reader.finish()
    image = reader.received
    if len(image) < 640 * 9:
        raise Failure("the FIFO received %d bytes of the image" % len(image))
    # RESTORE waits for the writer, which writes it in two pieces.
    s.send(b"(setq marker 'changed)\n")
    s.expect(b"CHANGED\n> ")

    def write_in_pieces():
        time.sleep(SETTLE)
        with open(os.path.join(d, "fifo.wks"), "wb") as f:
            f.write(image[:5000])
            f.flush()
            time.sleep(SETTLE)
            f.write(image[5000:])
    writer = threading.Thread(target=write_in_pieces, daemon=True)
    writer.start()
    s.send(b"(restore \"fifo\")\nmarker\n")
    s.expect(b"[ returning to the top level ]\n> SAVED\n> ")
    writer.join(piped.TIMEOUT)
    # LOAD and READ-LINE wait for their writers; DRIBBLE and OPEN for their readers.
    writer = OtherEnd(os.path.join(d, "fifo.lsp"), b"(setq loaded 42)\n", delay=SETTLE)
    writer.start()
    s.send(b"(load \"fifo\")\nloaded\n")
    s.expect(b"; loading \"fifo.lsp\"\nT\n> 42\n> ")
    writer.finish()
    writer = OtherEnd(os.path.join(d, "fifo.txt"), b"a line\n", delay=SETTLE)
    writer.start()
    s.send(b"(let ((s (open \"fifo.txt\"))) (prog1 (read-line s) (close s)))\n")
    s.expect(b"\"a line\"\n> ")
    writer.finish()
    reader = OtherEnd(os.path.join(d, "fifo.txt"), delay=SETTLE)
    reader.start()
    s.send(b"(dribble \"fifo.txt\")\n(+ 1 2)\n(dribble)\n")
    s.expect(b"T\n> 3\n> NIL\n> ")
    reader.finish()
    if reader.received != b"T\n> (+ 1 2)\n3\n> (dribble)\n":
        raise Failure("the Transcript's reader received %r" % reader.received)
    reader = OtherEnd(os.path.join(d, "fifo.txt"), delay=SETTLE)
    reader.start()
    s.send(b"(let ((s (open \"fifo.txt\" :direction :output))) (princ \"out\" s) (close s))\n")
    s.expect(b"NIL\n> ")
    reader.finish()
    if reader.received != b"out":
        raise Failure("the stream's reader received %r" % reader.received)
    if s.finish() != 0:
        raise Failure("exit status %r" % s.proc.returncode)


# -- At a terminal --------------------------------------------------------------------

BREAK = b"break: BREAK\r\nif continued: return from BREAK\r\n1> "


def break_and_continue(s):
    time.sleep(SETTLE)
    s.send(b"\x02")
    s.expect(BREAK)
    # The break loop evaluates, and collects, while the wait is suspended.
    s.send(b"(progn (gc) (+ 40 2))\r")
    s.expect(b"42\r\n1> ")
    s.send(b"(continue)\r")
    s.expect(b"[ continue from break loop ]\r\n")


def case_break_loop_inside_a_wait_and_the_wait_resumed(s):
    make_fifos(s.dir.name)
    d = s.dir.name
    s.expect(terminal.BANNER)
    # Each wait: broken into, continued, and completed once the other end comes.
    s.send(b"(load \"fifo\")\r")
    s.expect(b"(load \"fifo\")\r\n")
    break_and_continue(s)
    writer = OtherEnd(os.path.join(d, "fifo.lsp"), b"(setq loaded 42)\n", delay=SETTLE)
    writer.start()
    s.expect(b"; loading \"fifo.lsp\"\r\nT\r\n> ")
    writer.finish()
    s.send(b"(streamp (setq s (open \"fifo.txt\" :direction :output)))\r")
    s.expect(b"(streamp (setq s (open \"fifo.txt\" :direction :output)))\r\n")
    break_and_continue(s)
    reader = OtherEnd(os.path.join(d, "fifo.txt"), delay=SETTLE)
    reader.start()
    s.expect(b"T\r\n> ")
    s.send(b"(progn (princ \"written\" s) (close s) loaded)\r")
    s.expect(b"42\r\n> ")
    reader.finish()
    if reader.received != b"written":
        raise Failure("the reader received %r" % reader.received)
    s.send(b"(save \"fifo\")\r")
    s.expect(b"(save \"fifo\")\r\n")
    break_and_continue(s)
    reader = OtherEnd(os.path.join(d, "fifo.wks"), delay=SETTLE)
    reader.start()
    s.expect(b"T\r\n> ")
    reader.finish()
    # The abort key ends a wait at a terminal too.
    s.send(b"(restore \"fifo\")\r")
    s.expect(b"(restore \"fifo\")\r\n")
    time.sleep(SETTLE)
    s.send(b"\x03")
    s.expect(b"[ back to top level ]\r\n> ")
    s.send(b"(setq loaded 0)\r")
    s.expect(b"0\r\n> ")
    writer = OtherEnd(os.path.join(d, "fifo.wks"), reader.received, delay=SETTLE)
    s.send(b"(restore \"fifo\")\r")
    s.expect(b"(restore \"fifo\")\r\n")
    break_and_continue(s)
    writer.start()
    s.expect(b"[ returning to the top level ]\r\n> ")
    writer.finish()
    s.send(b"loaded\r")
    s.expect(b"42\r\n> ")


PIPED_CASES = [
    case_interrupt_ends_every_wait,
    case_interrupt_ends_a_write_with_no_room,
    case_interrupt_ends_a_workspace_stalled_midway,
    case_waits_complete_when_the_other_end_comes,
]
TERMINAL_CASES = [
    case_break_loop_inside_a_wait_and_the_wait_resumed,
]


def main():
    if len(sys.argv) != 2:
        print("usage: test_waiting_files.py KLYVE", file=sys.stderr)
        return 2
    terminal.KLYVE = piped.KLYVE = os.path.abspath(sys.argv[1])
    passed = failed = 0
    runs = [(case, PipedSession) for case in PIPED_CASES] + [(case, Session) for case in TERMINAL_CASES]
    for case, make_session in runs:
        session = make_session()
        try:
            case(session)
            passed += 1
            print("ok   %s" % case.__name__)
        except Exception as err:
            failed += 1
            print("FAIL %s: %s" % (case.__name__, err))
            if not isinstance(err, (Failure, piped.Failure)):
                traceback.print_exc()
        finally:
            session.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
