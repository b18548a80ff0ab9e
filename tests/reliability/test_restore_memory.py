#!/usr/bin/env python3
"""A RESTORE refused for memory leaves the session as it was.

Usage: test_restore_memory.py KLYVE [--sanitized]

A sound Workspace is given one more record, at a node offset far past its
others (131,000,000: a heap of 65.5 million nodes). Under a small address-space
limit (ulimit -v) that heap cannot be had: RESTORE answers NIL before the
running heap is released, and the session goes on with its own world. Without a
limit, an image naming a node past what the heap's range can ever hold is
refused the same way. Given as klyve.wks, the first is reported at start-up as
a world too large for this session, the second as no valid workspace. --sanitized leaves out the address-space limit, which
AddressSanitizer cannot run under.
"""

import os
import resource
import struct
import subprocess
import sys
import tempfile

TIMEOUT = 120


def run(klyve, cwd, text, address_space=None):
    def limit():
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    done = subprocess.run([klyve], input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, cwd=cwd, timeout=TIMEOUT, preexec_fn=limit)
    return done.returncode, done.stdout.decode("latin-1")


def with_far_record(image, offset):
    """The image with a jump to offset and a FIXNUM record there, before the terminator."""
    at = 4
    while True:
        if image[at] == 0:
            if struct.unpack_from("<I", image, at + 1)[0] == 0:
                break
            at += 5
        else:
            at += 9
    extra = b"\x00" + struct.pack("<I", offset) + b"\x05" + struct.pack("<i", 1000) + b"\0" * 4
    return image[:at] + extra + image[at:]


MEMORY_NOTICE = ("; klyve.wks needs more memory than this session may use: starting a fresh world"
                 " (a SAVE to klyve.wks would replace it)")
INVALID_NOTICE = "; klyve.wks is not a valid workspace: starting a fresh world"


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    klyve = os.path.abspath(args[0])
    sanitized = "--sanitized" in args
    failures = []
    with tempfile.TemporaryDirectory() as cwd:
        status, out = run(klyve, cwd, "(setq marker 'saved)\n(save \"good\")\n")
        if status != 0 or not out.endswith("> T\n> \n"):
            print("FAIL the first save: %d %r" % (status, out))
            return 1
        with open(os.path.join(cwd, "good.wks"), "rb") as f:
            image = f.read()
        cases = [("offset 2,000,000,000, no limit", 2000000000, None)]
        if not sanitized:
            cases.append(("offset 131,000,000, ulimit -v 400000", 131000000, 400000 * 1024))
        for name, offset, address_space in cases:
            with open(os.path.join(cwd, "far.wks"), "wb") as f:
                f.write(with_far_record(image, offset))
            status, out = run(klyve, cwd, "(setq marker 'running)\n(restore \"far\")\nmarker\n(+ 1 2)\n",
                              address_space)
            expected = "KLYVE version 2.0.T9\n> RUNNING\n> NIL\n> RUNNING\n> 3\n> \n"
            if status != 0 or out != expected:
                failures.append("%s: status %d, output %r" % (name, status, out[-300:]))
            else:
                print("ok   %s" % name)
            # The same image as klyve.wks: a heap this session cannot have is the
            # user's world all the same, and the notice says a SAVE would replace it.
            with open(os.path.join(cwd, "klyve.wks"), "wb") as f:
                f.write(with_far_record(image, offset))
            status, out = run(klyve, cwd, "marker\n", address_space)
            os.unlink(os.path.join(cwd, "klyve.wks"))
            notice = (MEMORY_NOTICE if address_space else INVALID_NOTICE) + "\n"
            expected = "KLYVE version 2.0.T9\n" + notice + "> error: unbound variable - MARKER\n> \n"
            if status != 0 or out != expected:
                failures.append("%s, at start-up: status %d, output %r" % (name, status, out[-300:]))
            else:
                print("ok   %s, at start-up" % name)
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
