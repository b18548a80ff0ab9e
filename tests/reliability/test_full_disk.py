#!/usr/bin/env python3
"""Nothing is lost, and nothing is reported as written, when a file cannot grow.

Usage: test_full_disk.py KLYVE [--gc-stress]

A full disk is made with a file-size limit (ulimit -f, RLIMIT_FSIZE) on the
interpreter: a write past the limit fails (SIGXFSZ must not end the session).
SAVE then answers NIL and leaves the Workspace saved before as it was; a failed
write or close of a file stream is the error "file write error"; a Transcript
that can no longer be written is closed with one line saying so; a SAVE whose
collection is left by a jump leaves no new file behind; sessions saving and
restoring one Workspace side by side never read a half-written one.
"""

import os
import re
import resource
import stat
import subprocess
import sys

from cases import Failure, run_cases

KLYVE = None
TIMEOUT = 120
BANNER = "KLYVE version 2.0.T9\n"


def run(cwd, text, fsize=None, args=()):
    def limit():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
    done = subprocess.run([KLYVE] + list(args), input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, cwd=cwd, timeout=TIMEOUT, preexec_fn=limit)
    return done.returncode, done.stdout.decode("latin-1")


def expect_run(cwd, text, expected, fsize=None, args=()):
    status, out = run(cwd, text, fsize, args)
    if status != 0:
        raise Failure("exit status %d; output %r" % (status, out[-400:]))
    if isinstance(expected, str):
        if out != expected:
            raise Failure("output %r, expected %r" % (out, expected))
    elif not expected.fullmatch(out):
        raise Failure("output %r does not match %r" % (out, expected.pattern))
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def entries(cwd):
    return sorted(os.listdir(cwd))


# A world with a value too large for the limit below: its image is some 60 KB.
# A file of more than LIMIT bytes, but fewer than five buffers of 8 KB, fails
# only at the write of its last buffer, at the close.
LIMIT = 40000
UNDER_FIVE_BUFFERS = "(null (dotimes (i 4050) (princ \"0123456789\" s)))\n"
BIG = "(setq big nil)\n" + "(null (dotimes (i 6000) (setq big (cons i big))))\n"


def case_save_on_a_full_disk_keeps_the_old_workspace(cwd):
    expect_run(cwd, "(setq marker 'old)\n(save \"w\")\n", BANNER + "> OLD\n> T\n> \n")
    before = read(os.path.join(cwd, "w.wks"))
    os.chmod(os.path.join(cwd, "w.wks"), 0o640)
    expect_run(cwd, "(setq marker 'new)\n" + BIG + "(save \"w\")\n(restore \"w\")\nmarker\n",
               BANNER + "> NEW\n> NIL\n> T\n> NIL\n> [ returning to the top level ]\n> OLD\n> \n",
               fsize=LIMIT)
    if read(os.path.join(cwd, "w.wks")) != before:
        raise Failure("the old Workspace changed")
    if entries(cwd) != ["w.wks"]:
        raise Failure("files left: %r" % entries(cwd))
    # A save that fits replaces the file, keeping its permissions.
    expect_run(cwd, "(setq marker 'third)\n(save \"w\")\n", BANNER + "> THIRD\n> T\n> \n",
               fsize=LIMIT)
    mode = stat.S_IMODE(os.stat(os.path.join(cwd, "w.wks")).st_mode)
    if mode != 0o640:
        raise Failure("permissions %o after the save, were 640" % mode)
    expect_run(cwd, "(restore \"w\")\nmarker\n",
               BANNER + "> [ returning to the top level ]\n> THIRD\n> \n")
    if entries(cwd) != ["w.wks"]:
        raise Failure("files left: %r" % entries(cwd))


def case_save_through_a_link_replaces_the_file_it_names(cwd):
    os.mkdir(os.path.join(cwd, "d"))
    expect_run(cwd, "(save \"d/real\")\n", BANNER + "> T\n> \n")
    os.symlink("d/real.wks", os.path.join(cwd, "link.wks"))
    expect_run(cwd, "(setq marker 'linked)\n(save \"link\")\n", BANNER + "> LINKED\n> T\n> \n")
    if not os.path.islink(os.path.join(cwd, "link.wks")):
        raise Failure("the link was replaced")
    expect_run(cwd, "(restore \"d/real\")\nmarker\n",
               BANNER + "> [ returning to the top level ]\n> LINKED\n> \n")
    if entries(os.path.join(cwd, "d")) != ["real.wks"]:
        raise Failure("files left: %r" % entries(os.path.join(cwd, "d")))


ABANDONED = "; SAVE abandoned: the file was not changed\n"
GC_STRESS = "--gc-stress" in sys.argv


def case_a_jump_out_of_the_collection_leaves_no_new_file(cwd):
    expect_run(cwd, "(setq marker 'old)\n(save \"w\")\n", BANNER + "> OLD\n> T\n> \n")
    before = read(os.path.join(cwd, "w.wks"))
    # The hooks act only during the SAVE (a collect-always build collects at
    # every allocation).
    during_save = "(unwind-protect (progn (setq saving t) (save \"w\")) (setq saving nil))"
    expect_run(cwd,
               "(setq marker 'new saving nil)\n"
               "(null (setq *gc-hook* (lambda (total free) (if saving (throw 'out 'thrown)))))\n"
               "(catch 'out " + during_save + ")\n"
               "(null (setq *gc-hook* (lambda (total free) (if saving (car 5)))))\n" +
               during_save + "\n",
               # The line comes after a jump out of the SAVE's own collection; a
               # collect-always build jumps from an earlier one, before the new
               # file is made, with nothing to say.
               BANNER + "> NIL\n> NIL\n> " + ("" if GC_STRESS else ABANDONED) + "THROWN\n> NIL\n"
               "> error: bad argument type - 5\n" + ("" if GC_STRESS else ABANDONED) + "> \n")
    if read(os.path.join(cwd, "w.wks")) != before:
        raise Failure("the old Workspace changed")
    if entries(cwd) != ["w.wks"]:
        raise Failure("files left: %r" % entries(cwd))


STREAM = r"#<File-Stream: #[0-9a-f]+>"


def case_failed_writes_and_closes_are_errors(cwd):
    # The first buffer that cannot be written fails the PRINT that fills it.
    expect_run(cwd,
               "(streamp (setq s (open \"out\" :direction :output)))\n"
               "(dotimes (i 20000) (print i s))\n"
               "(close s)\n"
               "(close s)\n",
               re.compile(re.escape(BANNER + "> T\n> error: file write error - ") + STREAM +
                          re.escape("\n> NIL\n> error: file not open\n> \n")),
               fsize=LIMIT)
    # Bytes still buffered at the CLOSE fail it; the stream is closed all the same.
    expect_run(cwd,
               "(streamp (setq s (open \"out2\" :direction :output)))\n"
               + UNDER_FIVE_BUFFERS +
               "(close s)\n"
               "(close s)\n",
               re.compile(re.escape(BANNER + "> T\n> T\n> error: file write error - ") + STREAM +
                          re.escape("\n> error: file not open\n> \n")),
               fsize=LIMIT)
    # Writing to a stream opened for input is a failed write too.
    with open(os.path.join(cwd, "in.txt"), "w") as f:
        f.write("1\n")
    expect_run(cwd, "(print 1 (open \"in.txt\"))\n",
               re.compile(re.escape(BANNER + "> error: file write error - ") + STREAM + "\n> \n"))


def case_losses_with_nobody_to_tell_are_named_on_the_console(cwd):
    # Fewer bytes than a buffer holds, past the limit: only the close finds out.
    out = expect_run(cwd,
                     "(streamp (setq s (open \"swept\" :direction :output)))\n" +
                     UNDER_FIVE_BUFFERS + "(setq s nil)\n(gc)\n" +
                     "(streamp (setq s (open \"left\" :direction :output)))\n" +
                     UNDER_FIVE_BUFFERS,
                     re.compile(".*", re.S), fsize=LIMIT)
    if out.count("error: file write error - file closed by the collector\n") != 1:
        raise Failure("the swept stream's loss is not named once: %r" % out)
    if not out.endswith("> T\n> T\n> \nerror: file write error - file closed at exit\n"):
        raise Failure("the loss at the end is not named last: %r" % out[-200:])


def case_a_transcript_that_cannot_be_written_is_closed(cwd):
    long_output = "(null (dotimes (i 3000) (print 1234567890)))\n"
    text = "(dribble \"t.txt\")\n" + long_output + "(+ 1 2)\n(dribble)\n"
    out = expect_run(cwd, text, re.compile(".*", re.S), fsize=20000)
    line = "error: can't write transcript file: transcript closed\n"
    if out.count(line) != 1 or not out.endswith("> 3\n> NIL\n> \n"):
        raise Failure("output ends %r" % out[-300:])
    out = expect_run(cwd, long_output + "(+ 1 2)\n", re.compile(".*", re.S), fsize=20000,
                     args=["-Tt2.txt"])
    if out.count(line) != 1 or not out.endswith("> 3\n> \n"):
        raise Failure("with -T, output ends %r" % out[-300:])
    # Within the limit the Transcript holds the whole session.
    out = expect_run(cwd, "(+ 1 2)\n", BANNER + "> 3\n> \n", fsize=20000, args=["-Tt3.txt"])
    if read(os.path.join(cwd, "t3.txt")) != b"> (+ 1 2)\n3\n> \n":
        raise Failure("transcript %r" % read(os.path.join(cwd, "t3.txt")))


def case_parallel_sessions_never_read_half_a_workspace(cwd):
    # Each session saves its own world (a long list) and restores whatever the
    # file holds at that moment: the old image or the new one, whole.
    rounds = 6
    script = "(setq big nil)\n(null (dotimes (i 20000) (setq big (cons i big))))\n" + \
             "(progn (save \"w\") (restore \"w\"))\n(length big)\n" * rounds
    procs = [subprocess.Popen([KLYVE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, cwd=cwd) for _ in range(8)]
    for p in procs:
        p.stdin.write(script.encode())
        p.stdin.close()
    for p in procs:
        out = p.stdout.read().decode("latin-1")
        status = p.wait(TIMEOUT)
        if status != 0 or out.count("[ returning to the top level ]\n> 20000\n") != rounds:
            raise Failure("status %d, output %r" % (status, out[-400:]))
    if entries(cwd) != ["w.wks"]:
        raise Failure("files left: %r" % entries(cwd))


# Standard output that cannot be written: a full device, a closed descriptor, a
# file past the size limit. Each says so once on standard error and ends with
# status 1, by end of input and by EXIT alike; the session itself goes on (its
# SAVE still writes the Workspace where the disk has room).
LOST_OUTPUT = "(dotimes (i 3000) (print i))\n(save \"after\")\n"
LOST_OUTPUT_WAYS = [
    ("a full device", "/dev/full", None, "No space left on device"),
    ("a closed descriptor", None, None, "Bad file descriptor"),
    ("a file past the size limit", "out.txt", 4096, "File too large"),
]


def run_to(cwd, text, target, fsize=None):
    def prepare():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if target is None:
            os.close(1)
    out = subprocess.DEVNULL if target is None else open(os.path.join(cwd, target), "wb")
    try:
        done = subprocess.run([KLYVE], input=text.encode(), stdout=out, stderr=subprocess.PIPE,
                              cwd=cwd, timeout=TIMEOUT, preexec_fn=prepare)
    finally:
        if target is not None:
            out.close()
    return done.returncode, done.stderr.decode("latin-1")


def case_lost_standard_output_is_a_failure(cwd):
    for name, target, fsize, reason in LOST_OUTPUT_WAYS:
        for ending in ("", "(exit)\n"):
            if os.path.exists(os.path.join(cwd, "after.wks")):
                os.remove(os.path.join(cwd, "after.wks"))
            status, err = run_to(cwd, LOST_OUTPUT + ending, target, fsize)
            what = "%s%s" % (name, " and EXIT" if ending else "")
            if err != "klyve: cannot write standard output: %s\n" % reason:
                raise Failure("%s: standard error %r" % (what, err))
            if status != 1:
                raise Failure("%s: exit status %d" % (what, status))
            # (Under the size limit the image does not fit either.)
            if fsize is None and not os.path.exists(os.path.join(cwd, "after.wks")):
                raise Failure("%s: the session's SAVE did not happen" % what)
    # What fitted under the limit was written, in order, and nothing after a gap.
    out = read(os.path.join(cwd, "out.txt"))
    start = (BANNER + "> 0\n1\n2\n").encode()
    if len(out) != 4096 or not out.startswith(start):
        raise Failure("the output cut at the limit is %d bytes: %r" % (len(out), out[:40]))
    # Sound runs, to a file and with EXIT, end with status 0 and nothing on standard error.
    for ending in ("", "(exit)\n"):
        status, err = run_to(cwd, LOST_OUTPUT + ending, "sound.txt")
        if status != 0 or err:
            raise Failure("a sound run: status %d, standard error %r" % (status, err))


CASES = [
    case_lost_standard_output_is_a_failure,
    case_save_on_a_full_disk_keeps_the_old_workspace,
    case_save_through_a_link_replaces_the_file_it_names,
    case_a_jump_out_of_the_collection_leaves_no_new_file,
    case_failed_writes_and_closes_are_errors,
    case_losses_with_nobody_to_tell_are_named_on_the_console,
    case_a_transcript_that_cannot_be_written_is_closed,
    case_parallel_sessions_never_read_half_a_workspace,
]


def start(klyve):
    global KLYVE
    KLYVE = klyve


if __name__ == "__main__":
    sys.exit(run_cases(CASES, start, in_directory=True))
