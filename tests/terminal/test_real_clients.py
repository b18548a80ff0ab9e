#!/usr/bin/env python3
"""klyve driven by the programs people put in front of a REPL: pexpect, and
Emacs's inferior Lisp buffer (comint). Both end every line they send with LF
alone.

Usage: test_real_clients.py KLYVE

Each client sends a definition over three lines, then a call, and waits for the
answer. A client that is not installed is skipped, with the reason printed.
pexpect comes from the distribution (python3-pexpect); an interpreter that does
not see the distribution's packages (a pyenv one) hands the run over to the
distribution's own /usr/bin/python3 when that one has it.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

SYSTEM_PYTHON = "/usr/bin/python3"
TIMEOUT = 30

try:
    import pexpect
except ImportError:
    pexpect = None

KLYVE = None

DEFINITION = ["(defun twice (x)", "  (* 2", "     x))"]
CALL = "(twice 21)"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def case_pexpect_sendline(directory):
    if pexpect is None:
        raise Skip("pexpect is not installed (Debian: python3-pexpect)")
    child = pexpect.spawn(KLYVE, cwd=directory, timeout=TIMEOUT, dimensions=(24, 80))
    try:
        child.expect_exact(b"KLYVE version 2.0.T9\r\n> ")
        for line in DEFINITION:
            child.sendline(line)
        child.expect_exact(b"     x))\r\nTWICE\r\n> ")
        child.sendline(CALL)
        child.expect_exact(b"(twice 21)\r\n42\r\n> ")
        child.sendline("(exit)")
        child.expect(pexpect.EOF)
    except (pexpect.TIMEOUT, pexpect.EOF):
        raise Failure("pexpect waited in vain; klyve wrote: %r" % child.before)
    finally:
        child.close(force=True)


# Types each line at the end of the *inferior-lisp* buffer and presses RET
# (comint-send-input), as a user of M-x inferior-lisp does; prints the buffer.
EMACS_SESSION = """
(require 'inf-lisp)
(setq inferior-lisp-program %(klyve)s)
(setq default-directory %(directory)s)
(defun klyve-wait-for (regexp)
  (let ((deadline (+ (float-time) %(timeout)d)) found)
    (while (and (not (setq found (save-excursion
                                   (goto-char (point-min))
                                   (re-search-forward regexp nil t))))
                (< (float-time) deadline))
      (accept-process-output (inferior-lisp-proc) 0.1))
    found))
(inferior-lisp inferior-lisp-program)
(set-buffer "*inferior-lisp*")
(klyve-wait-for "^> ")
(dolist (line '(%(lines)s))
  (goto-char (process-mark (inferior-lisp-proc)))
  (insert line)
  (comint-send-input))
(let ((answered (klyve-wait-for "^42\\r?\\n> ")))
  (princ (buffer-substring-no-properties (point-min) (point-max)))
  (kill-emacs (if answered 0 1)))
"""


def case_emacs_inferior_lisp(directory):
    emacs = shutil.which("emacs")
    if emacs is None:
        raise Skip("emacs is not installed (Debian: emacs-nox)")
    session = EMACS_SESSION % {
        "klyve": json.dumps(KLYVE),
        "directory": json.dumps(directory + "/"),
        "timeout": TIMEOUT,
        "lines": " ".join(json.dumps(line) for line in DEFINITION + [CALL]),
    }
    script = os.path.join(directory, "session.el")
    with open(script, "w") as f:
        f.write(session)
    try:
        run = subprocess.run([emacs, "-batch", "-Q", "-l", script], cwd=directory,
                             stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=TIMEOUT + 30)
    except subprocess.TimeoutExpired:
        raise Failure("emacs did not finish")
    buffer = run.stdout.replace(b"\r", b"")
    if run.returncode != 0 or b"\nTWICE\n> " not in buffer:
        raise Failure("no answer in *inferior-lisp* (status %d): %r %r"
                      % (run.returncode, buffer, run.stderr[-500:]))


CASES = [case_pexpect_sendline, case_emacs_inferior_lisp]


def system_python_has_pexpect():
    if not os.path.exists(SYSTEM_PYTHON):
        return False
    if os.path.realpath(SYSTEM_PYTHON) == os.path.realpath(sys.executable):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import pexpect"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def main():
    global KLYVE
    if len(sys.argv) != 2:
        print("usage: test_real_clients.py KLYVE", file=sys.stderr)
        return 2
    if pexpect is None and system_python_has_pexpect():
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    KLYVE = os.path.abspath(sys.argv[1])
    passed = failed = skipped = 0
    for case in CASES:
        directory = tempfile.TemporaryDirectory()
        try:
            case(directory.name)
            passed += 1
            print("ok   %s" % case.__name__)
        except Skip as reason:
            skipped += 1
            print("skip %s: %s" % (case.__name__, reason))
        except Exception as err:
            failed += 1
            print("FAIL %s: %s" % (case.__name__, err))
            if not isinstance(err, Failure):
                traceback.print_exc()
        finally:
            directory.cleanup()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
