"""The runner of the reliability scripts that are lists of cases.

A script names the interpreter on its command line; each case is a function
that raises Failure (or any exception) when what it checks does not hold.
"""
import os
import sys
import tempfile
import traceback


class Failure(Exception):
    pass


def run_cases(cases, start, in_directory=False):
    """Runs every case, each in a fresh temporary directory (passed to it) when
    in_directory; start(klyve) is called first with the interpreter's path.
    Returns the script's exit status."""
    if len(sys.argv) < 2:
        print("usage: %s KLYVE" % os.path.basename(sys.argv[0]), file=sys.stderr)
        return 2
    start(os.path.abspath(sys.argv[1]))
    failed = 0
    for case in cases:
        try:
            if in_directory:
                with tempfile.TemporaryDirectory() as cwd:
                    case(cwd)
            else:
                case()
            print("ok   %s" % case.__name__)
        except Exception as err:
            failed += 1
            print("FAIL %s: %s" % (case.__name__, err))
            if not isinstance(err, Failure):
                traceback.print_exc()
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0
