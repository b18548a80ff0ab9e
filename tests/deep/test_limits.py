#!/usr/bin/env python3
"""Deep recursion and a full heap under the limits a shell or a container can set,
and deep recursion interrupted.

Usage: test_limits.py KLYVE

Under a small native stack limit (ulimit -s), under address-space limits
(ulimit -v) and under the memory limit of a cgroup: a runaway recursion ends in
"evaluation stack overflow" and the prompt works again, a heap filled with
conses ends in "insufficient node space", memory filled with vector or string
blocks (by a loop, or by a runaway recursion that takes a block per level) ends
in "insufficient vector space" or "insufficient string space" with a session
that frees them and goes on, and a recursion whose peak resident size, measured
first without a limit, is at most half the limit completes. The process is
never killed (by a refused mapping or the OOM killer). The cgroup
cases need a memory cgroup the test can make below its own (as root, under
cgroup v1 or v2); without one they are skipped and the reason printed. A SIGINT
during a recursion a million calls deep brings the prompt back.
"""

import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120
MIB = 1 << 20
RUNAWAY = "(defun runaway (x) (+ 1 (runaway (+ x 1))))\n(runaway 0)\n(+ 1 2)\n"
RUNAWAY_ENDS = "> error: evaluation stack overflow\n> 3\n"
FILL = "(setq l nil)\n(loop (setq l (cons 1 l)))\n(setq l nil)\n"
FILL_ENDS = "error: insufficient node space"
DEFINE_F = "(defun f (n) (if (= n 0) 0 (+ 1 (f (- n 1)))))\n"
# Blocks that fill memory while the heap's nodes and the stacks stay small: each
# ends in its error, and then the blocks are freed and the session goes on.
# Vectors of 12 elements take more of the allocator than of the heap: memory
# runs out before the heap's nodes do.
STRING_20K = '(setq s "xxxxxxxxxx")\n(dotimes (i 11) (setq s (strcat s s)))\n'
STREAMED = "(let ((out (make-string-output-stream))) (princ s out) (get-output-stream-string out))"
AFTER_BLOCKS = "(setq l nil)\n(gc)\n(+ 40 2)\n"
BLOCK_FILLS = [
    ("vectors filled", "(setq l nil)\n(loop (setq l (cons (make-array 1000) l)))\n",
     "insufficient vector space - (MAKE-ARRAY 1000)"),
    ("small vectors filled", "(setq l nil)\n(loop (setq l (cons (make-array 12) l)))\n",
     "insufficient vector space - (MAKE-ARRAY 12)"),
    ("strings filled", STRING_20K + "(setq l nil)\n(loop (setq l (cons (strcat s \"y\") l)))\n",
     'insufficient string space - (STRCAT S "y")'),
    ("strings from streams filled", STRING_20K + "(setq l nil)\n(loop (setq l (cons %s l)))\n" % STREAMED,
     "insufficient string space - (GET-OUTPUT-STREAM-STRING OUT)"),
    ("runaway taking a vector per level",
     "(defun grab (n) (cons (make-array 1000) (grab (+ n 1))))\n(setq l nil)\n(grab 0)\n",
     "insufficient vector space - (MAKE-ARRAY 1000)"),
]


def deep(n):
    return DEFINE_F + "(f %d)\n(+ 1 2)\n" % n, "> %d\n> 3\n" % n


def run(text, limits=(), cgroup=None):
    """Status and output of a session, and its peak resident size in bytes."""
    def enter():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
        if cgroup:
            with open(os.path.join(cgroup, "cgroup.procs"), "w") as procs:
                procs.write(str(os.getpid()))
    with tempfile.TemporaryDirectory() as cwd, tempfile.TemporaryFile() as out:
        proc = subprocess.Popen([KLYVE], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                                cwd=cwd, preexec_fn=enter)
        proc.stdin.write(text.encode())
        proc.stdin.close()
        deadline = time.monotonic() + TIMEOUT
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                pid, status, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.02)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return proc.returncode, out.read().decode(errors="replace"), usage.ru_maxrss * 1024


def check_case(where, what, text, ends, limits=(), cgroup=None):
    status, out, _ = run(text, limits, cgroup)
    if status != 0 or ends not in out:
        killed = " (killed by signal %d)" % -status if status < 0 else ""
        return ["%s, %s: status %d%s, output %r" % (where, what, status, killed, out[-300:])]
    print("ok   %s, %s" % (where, what))
    return []


def check_stack_limits():
    failures = []
    cases = [
        ("ulimit -s 1024", [(resource.RLIMIT_STACK, 1024 * 1024)]),
        ("ulimit -s 256", [(resource.RLIMIT_STACK, 256 * 1024)]),
    ]
    million, million_ends = deep(1000000)
    for where, limits in cases:
        failures += check_case(where, "runaway recursion", RUNAWAY, RUNAWAY_ENDS, limits)
        failures += check_case(where, "(f 1000000)", million, million_ends, limits)
    return failures


# The recursions each limit promises to complete: a peak at most half the limit.
# Their peaks are measured without a limit first: one past half a limit is a
# failure too (each level has grown), not a case to skip.
PROMISED = {256: 100000, 512: 100000, 1024: 100000, 2048: 1000000}


def measure_peaks():
    peaks = {}
    for n in sorted(set(PROMISED.values())):
        text, ends = deep(n)
        status, out, peak = run(text)
        if status != 0 or ends not in out:
            raise AssertionError("(f %d) without a limit: status %d, output %r" % (n, status, out[-300:]))
        peaks[n] = peak
        print("     (f %d) peaks at %.0f MiB without a limit" % (n, peak / MIB))
    return peaks


def check_memory_limit(where, mib, peaks, limits=(), cgroup=None):
    n = PROMISED[mib]
    failures = []
    if peaks[n] > mib * MIB // 2:
        failures.append("%s: (f %d) peaks at %.0f MiB without a limit, past half the limit"
                        % (where, n, peaks[n] / MIB))
    text, ends = deep(n)
    failures += check_case(where, "(f %d)" % n, text, ends, limits, cgroup)
    failures += check_case(where, "runaway recursion", RUNAWAY, RUNAWAY_ENDS, limits, cgroup)
    failures += check_case(where, "heap filled", FILL, FILL_ENDS, limits, cgroup)
    for what, text, error in BLOCK_FILLS:
        ends = "> error: %s\n> NIL\n> NIL\n> 42\n" % error
        failures += check_case(where, what, text + AFTER_BLOCKS, ends, limits, cgroup)
    return failures


def check_address_limits(peaks):
    failures = []
    for kib in (100000, 400000, 1500000):
        limits = [(resource.RLIMIT_AS, kib * 1024)]
        failures += check_case("ulimit -v %d" % kib, "runaway recursion", RUNAWAY, RUNAWAY_ENDS, limits)
    for mib in sorted(PROMISED):
        limits = [(resource.RLIMIT_AS, mib * MIB)]
        failures += check_memory_limit("ulimit -v %d" % (mib * 1024), mib, peaks, limits)
    return failures


# -- Memory cgroups ------------------------------------------------------------

def own_memory_cgroup():
    """(mount point, path of this process's cgroup, v1) or a reason why none."""
    v1_path = v2_path = None
    with open("/proc/self/cgroup") as lines:
        for line in lines:
            number, controllers, path = line.rstrip("\n").split(":", 2)
            if "memory" in controllers.split(","):
                v1_path = path
            elif number == "0" and controllers == "":
                v2_path = path
    with open("/proc/self/mountinfo") as lines:
        for line in lines:
            before, after = line.rstrip("\n").split(" - ", 1)
            fields, tail = before.split(), after.split()
            root, point = fields[3], fields[4]
            if v1_path is not None and tail[0] == "cgroup" and "memory" in tail[2].split(","):
                path = v1_path
            elif v1_path is None and v2_path is not None and tail[0] == "cgroup2":
                path = v2_path
            else:
                continue
            if root != "/" and (path == root or path.startswith(root + "/")):
                path = path[len(root):]
            return point, path, v1_path is not None
    return "no memory cgroup hierarchy is mounted"


class Cgroups:
    """Memory cgroups made below this process's own, removed at the end."""

    def __init__(self):
        self.made = []
        found = own_memory_cgroup()
        if isinstance(found, str):
            self.reason = found
            return
        mount, path, self.v1 = found
        self.base = os.path.join(mount, path.lstrip("/"))
        self.reason = None
        try:
            probe = self.make("probe", 256)
            enter = lambda: open(os.path.join(probe, "cgroup.procs"), "w").write(str(os.getpid()))
            subprocess.run(["true"], preexec_fn=enter, check=True)
            self.remove(probe)
        except (OSError, subprocess.SubprocessError) as error:
            self.reason = "cannot make a memory cgroup below %s: %s" % (self.base, error)

    def make(self, name, mib, parent=None):
        """A cgroup below parent (else below the own one), limited to mib when given."""
        parent = parent or self.base
        if not self.v1:
            # Under v2 the parent hands the memory controller to its children.
            with open(os.path.join(parent, "cgroup.subtree_control"), "w") as control:
                control.write("+memory")
        folder = os.path.join(parent, "klyve-limits-%d-%s" % (os.getpid(), name))
        os.mkdir(folder)
        self.made.append(folder)
        if mib:
            limit = "memory.limit_in_bytes" if self.v1 else "memory.max"
            with open(os.path.join(folder, limit), "w") as file:
                file.write(str(mib * MIB))
            # No swap beyond the limit: a session past it is killed, not slowed.
            swap, value = ("memory.memsw.limit_in_bytes", str(mib * MIB)) if self.v1 else ("memory.swap.max", "0")
            if os.path.exists(os.path.join(folder, swap)):
                with open(os.path.join(folder, swap), "w") as file:
                    file.write(value)
        return folder

    def remove(self, folder):
        os.rmdir(folder)
        self.made.remove(folder)

    def remove_all(self):
        for folder in reversed(self.made[:]):
            try:
                self.remove(folder)
            except OSError:
                pass


def check_cgroups(peaks):
    groups = Cgroups()
    if groups.reason:
        print("skip memory cgroup cases: %s" % groups.reason)
        return []
    failures = []
    try:
        for mib in sorted(PROMISED):
            cgroup = groups.make("%d" % mib, mib)
            failures += check_memory_limit("cgroup of %d MiB" % mib, mib, peaks, cgroup=cgroup)
            groups.remove(cgroup)
        # A limit set on an enclosing cgroup holds as well.
        outer = groups.make("outer", 256)
        inner = groups.make("inner", None, parent=outer)
        failures += check_case("cgroup inside one of 256 MiB", "runaway recursion", RUNAWAY, RUNAWAY_ENDS,
                               cgroup=inner)
    finally:
        groups.remove_all()
    return failures


def check_interrupt():
    with tempfile.TemporaryDirectory() as cwd:
        proc = subprocess.Popen([KLYVE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, cwd=cwd)
        out = b""

        def expect(text):
            nonlocal out
            deadline = time.monotonic() + TIMEOUT
            while text not in out:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([proc.stdout], [], [], remaining)[0]:
                    raise AssertionError("waited for %r; output %r" % (text, out[-300:]))
                data = os.read(proc.stdout.fileno(), 65536)
                if not data:
                    raise AssertionError("end of output waiting for %r; output %r" % (text, out[-300:]))
                out += data
            out = out[out.index(text) + len(text):]

        try:
            proc.stdin.write(b"(defun s (n) (if (= n 0) (progn (print 'bottom) (loop)) (+ 1 (s (- n 1)))))\n"
                             b"(s 1000000)\n")
            proc.stdin.flush()
            expect(b"BOTTOM")
            proc.send_signal(signal.SIGINT)
            expect(b"[ back to top level ]")
            proc.stdin.write(b"(+ 1 2)\n")
            proc.stdin.flush()
            expect(b"> 3\n")
            proc.stdin.close()
            status = proc.wait(TIMEOUT)
            if status != 0:
                return ["interrupt: exit status %d" % status]
        except AssertionError as failure:
            proc.kill()
            return ["interrupt: %s" % failure]
    return []


if __name__ == "__main__":
    KLYVE = os.path.abspath(sys.argv[1])
    peaks = measure_peaks()
    failures = check_stack_limits() + check_address_limits(peaks) + check_cgroups(peaks) + check_interrupt()
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)
