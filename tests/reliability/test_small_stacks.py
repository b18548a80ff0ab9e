#!/usr/bin/env python3
"""Structure nested deep through its cars, under small native stack limits.

Usage: test_small_stacks.py KLYVE [--gc-stress] [--sanitized]

Under ulimit -s 256 and 1024, the printer, the pretty printer, the reader,
EQUAL, SUBST, SUBLIS and backquote each meet a list nested 100,000 deep. Each
either finishes or ends in "evaluation stack overflow"; the process is never
killed, and the prompt works afterwards. Without the sanitizers every one
finishes. --gc-stress nests less deep (that build collects at every
allocation, and marks every level each time).
"""

import os
import re
import resource
import subprocess
import sys
import tempfile

TIMEOUT = 600

# One line per operation, each printing T when it finished.
OPERATIONS = [
    ("PRINT", "(progn (setq out (make-string-output-stream)) (prin1 d out) (> (length (get-output-stream-list out)) 1000))"),
    ("PPRINT", "(progn (setq out (make-string-output-stream)) (pprint d out) (> (length (get-output-stream-list out)) 1000))"),
    ("READ", "(progn (parens #\\( depth) (parens #\\) depth) (= (level (read out)) (- depth 1)))"),
    ("EQUAL", "(equal d e)"),
    ("SUBST", "(= (level (subst 'x nil d)) depth)"),
    ("SUBLIS", "(= (level (sublis '((nil . y)) d)) depth)"),
    ("BACKQUOTE", "(= (level (eval (nest-template depth))) (+ depth 1))"),
]

SETUP = """(defun nest (n) (do ((x nil (list x)) (i 0 (+ i 1))) ((= i n) x)))
(defun level (x) (do ((d 0 (+ d 1))) ((atom x) d) (setq x (car x))))
(defun parens (c n) (do ((i 0 (+ i 1))) ((= i n)) (write-char c out)))
(defun nest-template (n) (do ((x '(quote nil) (list x)) (i 0 (+ i 1))) ((= i n) (list 'backquote x))))
(progn (setq depth DEPTH d (nest depth) e (nest depth) out (make-string-output-stream)) t)
"""


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    klyve = os.path.abspath(args[0])
    depth = 3000 if "--gc-stress" in args else 100000
    must_finish = "--sanitized" not in args
    text = SETUP.replace("DEPTH", str(depth)) + "".join(op + "\n" for _, op in OPERATIONS) + "(+ 1 2)\n"
    failures = []
    for stack_kib in (256, 1024):
        def limit():
            resource.setrlimit(resource.RLIMIT_STACK, (stack_kib * 1024, stack_kib * 1024))
        with tempfile.TemporaryDirectory() as cwd:
            done = subprocess.run([klyve], input=text.encode(), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, cwd=cwd, timeout=TIMEOUT, preexec_fn=limit)
        out = done.stdout.decode("latin-1")
        answers = re.findall(r"^> (.*)$", out, re.M)
        # The four definitions and the setup, then one answer per operation and 3.
        results = answers[5:5 + len(OPERATIONS)]
        where = "ulimit -s %d" % stack_kib
        if done.returncode != 0 or len(answers) < 6 + len(OPERATIONS) or answers[5 + len(OPERATIONS)] != "3":
            failures.append("%s: status %d, output %r" % (where, done.returncode, out[-600:]))
            continue
        for (name, _), result in zip(OPERATIONS, results):
            finished = result == "T"
            if not finished and (must_finish or result != "error: evaluation stack overflow"):
                failures.append("%s, %s: %r" % (where, name, result))
            else:
                print("ok   %s, %s: %s" % (where, name, result))
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
