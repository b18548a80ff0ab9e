#!/usr/bin/env python3
"""SIGINT ends a read that never ends, whatever the stream.

Usage: test_interrupted_read.py KLYVE

A FIFO feeds LOAD one form that never closes: "(" and numbers without end. The
reader evaluates nothing while it reads, so only its own poll can take the
interrupt: the session must come back to the top level and read on.
"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 30


class Feeder(threading.Thread):
    """Writes an endless form into the FIFO until stopped, a little at a time:
    the form must not end by a limit it reaches (the heap's, the memory's)."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.stop = threading.Event()

    def run(self):
        fd = os.open(self.path, os.O_WRONLY)
        os.set_blocking(fd, False)
        chunk = b"(" + b" 1 2 3 4 5 6 7 8 9" * 50
        try:
            while not self.stop.is_set():
                if select.select([], [fd], [], 0.05)[1]:
                    try:
                        os.write(fd, chunk)
                    except BlockingIOError:
                        pass
                    chunk = b" 1 2 3 4 5 6 7 8 9" * 50
                time.sleep(0.01)
        except BrokenPipeError:
            pass
        finally:
            os.close(fd)


def expect(proc, out, text):
    deadline = time.monotonic() + TIMEOUT
    fd = proc.stdout.fileno()
    while text not in out[0]:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            raise AssertionError("waited for %r; output %r" % (text, out[0][-300:]))
        data = os.read(fd, 65536)
        if not data:
            raise AssertionError("end of output waiting for %r; output %r" % (text, out[0][-300:]))
        out[0] += data
    out[0] = out[0][out[0].index(text) + len(text):]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    klyve = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as cwd:
        fifo = os.path.join(cwd, "endless.lsp")
        os.mkfifo(fifo)
        feeder = Feeder(fifo)
        feeder.start()
        proc = subprocess.Popen([klyve], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, cwd=cwd)
        out = [b""]
        try:
            proc.stdin.write(b"(load \"endless\")\n")
            proc.stdin.flush()
            expect(proc, out, b"; loading \"endless.lsp\"\n")
            time.sleep(0.3)   # well into the form
            proc.send_signal(signal.SIGINT)
            expect(proc, out, b"[ back to top level ]\n> ")
            proc.stdin.write(b"(+ 1 2)\n")
            proc.stdin.close()
            expect(proc, out, b"3\n> ")
            feeder.stop.set()
            status = proc.wait(TIMEOUT)
            if status != 0:
                raise AssertionError("exit status %d" % status)
        except AssertionError as failure:
            print("FAIL", failure)
            return 1
        finally:
            feeder.stop.set()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            feeder.join(5)
    print("ok   the endless read was interrupted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
