#!/usr/bin/env python3
"""Runs the transcript cases of one directory against the real interpreter.

Usage: run_transcripts.py KLYVE DIR [--gc-stress] [FILTER]

Each DIR/*.case (in sorted order) is one run of KLYVE in a fresh temporary
working directory, with the case's input piped to standard input. Standard
output and the exit status must match the case byte for byte, and so must
every file the case names in an expect-file section. FILTER, when given, keeps
only the cases whose name contains it (or matches it, when it holds * ? or [).

A case file:
    # comment lines saying what the case checks (only before the first @@ line)
    @@ args                 one line, split as a shell would split it
    @@ file NAME            a file made in the working directory before the run
    @@ input                the bytes piped to standard input
    @@ input-escaped        the same, written with \\n, \\r, \\x00-style escapes
    @@ output               the expected standard output
    @@ output-escaped       the same, written with escapes (output that does not
                            end with a newline, such as a session ended by EXIT)
    @@ exit N               the expected exit status (0 when absent)
    @@ expect-file NAME     what the file must hold after the run
    @@ skip-as-root         the case is skipped when the runner runs as root
                            (root reads a file whatever its permissions say)

Every content line stands for its text followed by a newline, so an empty
section is empty; the lines of an input-escaped or output-escaped section are
joined with nothing and no newline is added. Case files are read and files are written as
latin-1, so any byte passes through unchanged; trailing spaces and carriage
returns in a case file are content.
"""

import difflib
import fnmatch
import os
import shlex
import subprocess
import sys
import tempfile

NORMAL_TIMEOUT = 30
GC_STRESS_TIMEOUT = 300


class CaseError(Exception):
    """A case file that cannot be understood."""


class Case:
    def __init__(self, name):
        self.name = name
        self.args = []
        self.files = []          # (name, bytes), in the order written
        self.input = b""
        self.output = None
        self.exit_status = 0
        self.expect_files = []   # (name, bytes)
        self.skip_as_root = False


def section_bytes(lines):
    return "".join(line + "\n" for line in lines).encode("latin-1")


def escaped_bytes(lines):
    text = "".join(lines)
    try:
        return text.encode("latin-1").decode("unicode_escape").encode("latin-1")
    except (UnicodeDecodeError, UnicodeEncodeError) as err:
        raise CaseError("escaped section: %s" % err)


def split_sections(text):
    """Yields (header words, content lines) for every @@ section."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    header = None
    content = []
    for number, line in enumerate(lines, 1):
        if line.startswith("@@"):
            if header is not None:
                yield header, content
            header = line[2:].split()
            if not header:
                raise CaseError("line %d: a section header without a name" % number)
            content = []
        elif header is None:
            if line.strip() and not line.startswith("#"):
                raise CaseError("line %d: text before the first section" % number)
        else:
            content.append(line)
    if header is not None:
        yield header, content


def parse_case(path):
    name = os.path.splitext(os.path.basename(path))[0]
    case = Case(name)
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    seen = set()
    for header, content in split_sections(text):
        kind, rest = header[0], header[1:]
        if kind in ("args", "input", "input-escaped", "output", "output-escaped", "exit") \
                and kind in seen:
            raise CaseError("section '%s' appears twice" % kind)
        seen.add(kind)
        if kind == "args":
            if len(content) > 1:
                raise CaseError("args: one line expected")
            case.args = shlex.split(content[0]) if content else []
        elif kind == "file" or kind == "expect-file":
            if len(rest) != 1:
                raise CaseError("%s: one file name expected" % kind)
            target = case.files if kind == "file" else case.expect_files
            target.append((rest[0], section_bytes(content)))
        elif kind == "input":
            case.input = section_bytes(content)
        elif kind == "input-escaped":
            case.input = escaped_bytes(content)
        elif kind == "output":
            case.output = section_bytes(content)
        elif kind == "output-escaped":
            case.output = escaped_bytes(content)
        elif kind == "skip-as-root":
            if rest or any(line.strip() for line in content):
                raise CaseError("skip-as-root: no content expected")
            case.skip_as_root = True
        elif kind == "exit":
            words = rest or [line for line in content if line.strip()]
            try:
                (status,) = words
                case.exit_status = int(status)
            except ValueError:
                raise CaseError("exit: one number expected")
        else:
            raise CaseError("unknown section '%s'" % kind)
    for plain in ("input", "output"):
        if plain in seen and plain + "-escaped" in seen:
            raise CaseError("both %s and %s-escaped" % (plain, plain))
    if case.output is None:
        raise CaseError("no output section")
    return case


def child_environment():
    # The interpreter reads no variable of its own, but the shell commands that
    # SYSTEM runs and the C library do: keep them plain and predictable.
    env = dict(os.environ)
    for var in ("COLUMNS", "LINES", "TERMCAP"):
        env.pop(var, None)
    env["TERM"] = "dumb"
    env["LC_ALL"] = "C"
    return env


def show_lines(data):
    """Each line (split at LF only) as a bytes literal, so CRs, trailing spaces
    and bytes outside ASCII show."""
    lines = data.split(b"\n")
    shown = [repr(line + b"\n")[1:] for line in lines[:-1]]
    if lines[-1]:
        shown.append(repr(lines[-1])[1:] + "  (no final newline)")
    return shown


MAX_DIFF_LINES = 60


def diff_text(expected, actual, what):
    diff = list(difflib.unified_diff(show_lines(expected), show_lines(actual),
                                     "expected " + what, "actual " + what, lineterm="", n=2))
    if len(diff) > MAX_DIFF_LINES:
        diff = diff[:MAX_DIFF_LINES] + ["... (%d more diff lines)" % (len(diff) - MAX_DIFF_LINES)]
    return "\n".join(diff)


def run_case(klyve, case, timeout):
    """Returns a list of failure descriptions, empty when the case passed."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="klyve-case-") as workdir:
        for name, data in case.files:
            path = os.path.join(workdir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        try:
            proc = subprocess.run([klyve] + case.args, input=case.input, cwd=workdir,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=child_environment(), timeout=timeout)
        except subprocess.TimeoutExpired as err:
            problems.append("timed out after %d s" % timeout)
            if err.stdout:
                problems.append("output so far:\n" + "\n".join(show_lines(err.stdout)[-20:]))
            return problems
        if proc.stdout != case.output:
            problems.append(diff_text(case.output, proc.stdout, "output"))
        if proc.returncode != case.exit_status:
            problems.append("exit status %d, expected %d" % (proc.returncode, case.exit_status))
        for name, data in case.expect_files:
            path = os.path.join(workdir, name)
            try:
                with open(path, "rb") as f:
                    actual = f.read()
            except OSError as err:
                problems.append("file %s: %s" % (name, err.strerror))
                continue
            if actual != data:
                problems.append(diff_text(data, actual, name))
        if problems and proc.stderr:
            problems.append("stderr:\n" + proc.stderr.decode("latin-1", "replace").rstrip())
    return problems


def selected(name, pattern):
    if pattern is None:
        return True
    if any(c in pattern for c in "*?["):
        return fnmatch.fnmatchcase(name, pattern)
    return pattern in name


def main(argv):
    positional = [a for a in argv[1:] if a != "--gc-stress"]
    gc_stress = "--gc-stress" in argv[1:]
    if len(positional) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    klyve = os.path.abspath(positional[0])
    directory = positional[1]
    pattern = positional[2] if len(positional) == 3 else None
    timeout = GC_STRESS_TIMEOUT if gc_stress else NORMAL_TIMEOUT
    try:
        names = sorted(n for n in os.listdir(directory) if n.endswith(".case"))
    except OSError as err:
        print("%s: %s" % (directory, err.strerror))
        names = []
    passed = failed = skipped = 0
    for file_name in names:
        path = os.path.join(directory, file_name)
        name = file_name[:-len(".case")]
        if not selected(name, pattern):
            continue
        try:
            case = parse_case(path)
            if case.skip_as_root and os.geteuid() == 0:
                skipped += 1
                print("skip %s (running as root)" % path)
                continue
            problems = run_case(klyve, case, timeout)
        except CaseError as err:
            problems = ["bad case file: %s" % err]
        except OSError as err:
            problems = ["cannot run: %s" % err]
        if problems:
            failed += 1
            print("FAIL %s" % path)
            for problem in problems:
                print(problem)
            print()
        else:
            passed += 1
    sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    return 0 if passed > 0 and failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
