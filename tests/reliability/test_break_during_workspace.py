#!/usr/bin/env python3
"""Signals during SAVE and RESTORE of a large Workspace, on piped input.

Usage: test_break_during_workspace.py KLYVE

A SIGINT during RESTORE, or Control-C typed at a terminal, returns to the top
level of the old world (the restore abandoned) or of the new one (the restore
finished), never to no world at all; the session then goes on and ends with
status 0 at the end of its input. A SIGINT
during SAVE is reported by a line that says whether the file was replaced. A
SAVE killed by SIGKILL leaves a new file beside the old one, which the next SAVE
of the same name removes; the new file of a writer that is alive (stopped, here)
is left alone. The signals come at times spread over a whole restore or save, so
they land in every phase; what is checked holds whenever they land.
"""

import os
import select
import signal
import subprocess
import sys
import time

from cases import Failure, run_cases

KLYVE = None
TIMEOUT = 120
BANNER = b"KLYVE version 2.0.T9\n"


class Session:
    """klyve on a pipe in cwd; output read as it comes."""

    def __init__(self, cwd):
        self.proc = subprocess.Popen([KLYVE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, cwd=cwd)
        self.out = b""

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def expect(self, text):
        deadline = time.monotonic() + TIMEOUT
        fd = self.proc.stdout.fileno()
        while text not in self.out:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                raise Failure("waited for %r; output %r" % (text, self.out[-300:]))
            data = os.read(fd, 65536)
            if not data:
                raise Failure("output ended waiting for %r: %r" % (text, self.out[-300:]))
            self.out += data

    def finish(self, data=b""):
        """Sends the rest of the input, closes it; the exit status and the output."""
        rest, _ = self.proc.communicate(data, timeout=TIMEOUT)
        self.out += rest
        return self.proc.returncode, self.out


def run(cwd, text):
    return subprocess.run([KLYVE], input=text, capture_output=True, cwd=cwd, timeout=TIMEOUT).stdout


MARKER = 1234567
LARGE_CONSES = 2000000


def le16(b, at):
    return b[at] | b[at + 1] << 8


def le32(b, at):
    return le16(b, at) | le16(b, at + 2) << 16


def grow_image(image, conses):
    """The image with a list of that many numbers in place of the FIXNUM MARKER
    held by a symbol's value: about 9 bytes a cons. Building such a world in
    the session would take a collect-always build hours."""
    at, current, records = 4, 2, []
    while True:
        if image[at] == 0:
            offset = le32(image, at + 1)
            at += 5
            if offset == 0:
                break
            current = offset
        else:
            records.append((current, at))
            current += 2
            at += 9
    terminator = at - 5
    data, slots, marker = at, {}, None
    for offset, record in records:
        tag, size = image[record], le16(image, record + 1)
        if tag == 5 and le32(image, record + 1) == MARKER:
            marker = offset
        if tag == 4:   # SYMBOL: its value is the first of its four slots
            slots[offset] = data
        if tag in (4, 8, 10, 11):
            data += 4 * size
        elif tag == 7:
            data += size
    value_at = [at for at in slots.values() if le32(image, at) == marker]
    if marker is None or len(value_at) != 1:
        raise Failure("no symbol alone holds the marker in the saved image")
    first = current
    cells = bytearray()
    for i in range(conses):
        number = 2 + 2 * (128 + i % 256)   # a preset FIXNUM
        following = first + 2 * (i + 1) if i + 1 < conses else 0
        cells += bytes([3]) + number.to_bytes(4, "little") + following.to_bytes(4, "little")
    grown = bytearray(image[:terminator]) + cells + image[terminator:]
    slot = value_at[0] + len(cells)
    grown[slot:slot + 4] = first.to_bytes(4, "little")
    return bytes(grown)


def make_large_image(cwd, name):
    """NAME.wks: a world holding IN-IMAGE "new world" and BIG, a list of two
    million numbers (18 MB)."""
    out = run(cwd, b'(setq in-image "new world")\n(progn (setq big %d) nil)\n(save "%s")\n' %
              (MARKER, name.encode()))
    if not out.endswith(b"> T\n> \n"):
        raise Failure("the world was not saved: %r" % out[-300:])
    path = os.path.join(cwd, name + ".wks")
    with open(path, "rb") as f:
        image = f.read()
    with open(path, "wb") as f:
        f.write(grow_image(image, LARGE_CONSES))
    out = run(cwd, b'(restore "%s")\n(length big)\n' % name.encode())
    if out != BANNER + b"> [ returning to the top level ]\n> %d\n> \n" % LARGE_CONSES:
        raise Failure("the grown image does not restore: %r" % out[-300:])


def new_files(cwd):
    return sorted(f for f in os.listdir(cwd) if f.endswith(".new"))


def timed(cwd, setup, command, done):
    """Seconds from sending command until done is printed, in a fresh session."""
    s = Session(cwd)
    s.send(setup)
    s.expect(b"> \"ready\"\n> ")
    began = time.monotonic()
    s.send(command)
    s.expect(done)
    took = time.monotonic() - began
    s.finish()
    return took


def case_sigint_during_a_large_restore_never_leaves_the_session_without_a_world(cwd):
    make_large_image(cwd, "z")
    setup = b'(setq old-world "old")\n"ready"\n'
    took = timed(cwd, setup, b'(restore "z")\n', b"[ returning to the top level ]")
    old = new = 0
    trials = 40
    for k in range(trials):
        s = Session(cwd)
        s.send(setup)
        s.expect(b"> \"ready\"\n> ")
        s.send(b'(restore "z")\n')
        time.sleep(took * 1.3 * k / (trials - 1))
        s.proc.send_signal(signal.SIGINT)
        # The rest only once the signal has acted: a SIGINT that came after the
        # restore would otherwise abort the next form.
        s.expect(b"[ back to top level ]\n")
        status, out = s.finish(b'old-world\nin-image\n(+ 40 2)\n')
        if status != 0 or b"no top level" in out or not out.endswith(b"> 42\n> \n"):
            raise Failure("trial %d: exit status %r, output %r" % (k, status, out[-400:]))
        if b'> "old"\n> error: unbound variable - IN-IMAGE\n' in out and b"[ returning" not in out:
            old += 1
        elif b'> error: unbound variable - OLD-WORLD\n> "new world"\n' in out:
            new += 1
        else:
            raise Failure("trial %d: neither the old world nor the new one: %r" % (k, out[-400:]))
    print("     %d trials over %.0f ms: %d in the old world, %d in the new one" %
          (trials, took * 1300, old, new))


def case_control_c_at_a_terminal_during_a_large_restore(cwd):
    # Typed at a terminal the key is read by the poll, which looks at the
    # terminal at most once every 10 ms: the restore lasts several of those.
    make_large_image(cwd, "z")
    master, slave = os.openpty()
    proc = subprocess.Popen([KLYVE], stdin=slave, stdout=slave, stderr=slave, cwd=cwd,
                            start_new_session=True)
    os.close(slave)   # so that the end of the session is seen as the end of the screen
    screen = b""

    def expect(text):
        nonlocal screen
        deadline = time.monotonic() + TIMEOUT
        while text not in screen:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([master], [], [], remaining)[0]:
                raise Failure("waited for %r; the screen: %r" % (text, screen[-300:]))
            try:
                data = os.read(master, 65536)
            except OSError:
                data = b""
            if not data:
                raise Failure("the session ended waiting for %r: %r" % (text, screen[-300:]))
            screen += data
        screen = screen[screen.index(text) + len(text):]

    try:
        expect(b"> ")
        for k in range(12):
            # Not waiting for the echo, which the restore holds back: Return
            # comes first, so the key is always read by the poll.
            os.write(master, b'(restore "z")\r')
            time.sleep(0.004 * k)
            os.write(master, b"\x03")
            expect(b"[ back to top level ]\r\n> ")
            os.write(master, b"(+ 40 2)\r")
            expect(b"42\r\n> ")
        os.write(master, b"(exit)\r")
        if proc.wait(TIMEOUT) != 0:
            raise Failure("exit status %r" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)


def case_sigint_during_a_large_save_says_whether_the_file_was_replaced(cwd):
    make_large_image(cwd, "z")
    setup = b'(restore "z")\n"ready"\n'
    took = timed(cwd, setup, b'(save "w")\n', b"> T\n")
    counts = {b"; SAVE abandoned: the file was not changed\n": 0,
              b"; the file was written before the break\n": 0, b"> T\n": 0}
    trials = 12
    for k in range(trials):
        with open(os.path.join(cwd, "w.wks"), "wb") as f:
            f.write(b"the old file")
        s = Session(cwd)
        s.send(setup)
        s.expect(b"> \"ready\"\n> ")
        s.send(b'(save "w")\n')
        time.sleep(took * 1.2 * k / (trials - 1))
        s.proc.send_signal(signal.SIGINT)
        s.expect(b"[ back to top level ]\n")
        status, out = s.finish(b"(+ 40 2)\n")
        with open(os.path.join(cwd, "w.wks"), "rb") as f:
            replaced = f.read() != b"the old file"
        said = [line for line in counts if line in out]
        if status != 0 or len(said) != 1 or new_files(cwd):
            raise Failure("trial %d: exit status %r, new files %r, output %r" %
                          (k, status, new_files(cwd), out[-300:]))
        if replaced != (said[0] != b"; SAVE abandoned: the file was not changed\n"):
            raise Failure("trial %d: the file %s replaced, but the output says %r" %
                          (k, "was" if replaced else "was not", said[0]))
        counts[said[0]] += 1
    print("     %d trials over %.0f ms: %r" % (trials, took * 1200, list(counts.values())))


def save_until_new_file(cwd, setup):
    """A session saving the large world as big.wks, caught while its new file exists."""
    s = Session(cwd)
    s.send(setup)
    s.expect(b"> \"ready\"\n> ")
    s.send(b'(save "big")\n')
    deadline = time.monotonic() + TIMEOUT
    while not new_files(cwd):
        if time.monotonic() > deadline or s.proc.poll() is not None:
            raise Failure("no new file was seen during the SAVE")
        time.sleep(0.0002)
    return s


def case_a_killed_save_leaves_a_new_file_that_the_next_save_removes(cwd):
    make_large_image(cwd, "z")
    s = save_until_new_file(cwd, b'(restore "z")\n"ready"\n')
    s.proc.send_signal(signal.SIGKILL)
    s.finish()
    left = new_files(cwd)
    if len(left) != 1:
        raise Failure("expected the killed SAVE's new file, found %r" % left)
    out = run(cwd, b'(save "big")\n')
    if out != BANNER + b"> T\n> \n" or new_files(cwd):
        raise Failure("output %r, new files left %r" % (out, new_files(cwd)))


def case_a_stopped_writers_new_file_is_left_alone(cwd):
    make_large_image(cwd, "z")
    s = save_until_new_file(cwd, b'(restore "z")\n"ready"\n')
    s.proc.send_signal(signal.SIGSTOP)
    try:
        left = new_files(cwd)
        out = run(cwd, b'(setq second t)\n(save "big")\n')
        if out != BANNER + b"> T\n> T\n> \n" or new_files(cwd) != left:
            raise Failure("output %r; new files %r, before %r" % (out, new_files(cwd), left))
    finally:
        s.proc.send_signal(signal.SIGCONT)
    status, out = s.finish()
    if status != 0 or not out.endswith(b"> T\n> \n") or new_files(cwd):
        raise Failure("the stopped writer: exit status %r, output %r, new files %r" %
                      (status, out[-200:], new_files(cwd)))
    out = run(cwd, b'(restore "big")\nin-image\n(boundp \'second)\n')
    if out != BANNER + b'> [ returning to the top level ]\n> "new world"\n> NIL\n> \n':
        raise Failure("the last SAVE's image is not the stopped writer's: %r" % out)


CASES = [
    case_sigint_during_a_large_restore_never_leaves_the_session_without_a_world,
    case_control_c_at_a_terminal_during_a_large_restore,
    case_sigint_during_a_large_save_says_whether_the_file_was_replaced,
    case_a_killed_save_leaves_a_new_file_that_the_next_save_removes,
    case_a_stopped_writers_new_file_is_left_alone,
]


def start(klyve):
    global KLYVE
    KLYVE = klyve


if __name__ == "__main__":
    sys.exit(run_cases(CASES, start, in_directory=True))
