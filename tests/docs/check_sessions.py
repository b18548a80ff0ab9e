#!/usr/bin/env python3
"""Runs the examples of the documentation through the real interpreter.

Usage: check_sessions.py KLYVE TOOLS FILE.md ... [--gc-stress] [--update]

KLYVE is the interpreter, TOOLS the built library (tools.lsp). Each fenced
block of a Markdown file is one of:

  ```lisp            a session, when its first line starts with a prompt
  > (car '(a b))     ("> " or "N> "): the lines after an input, up to the next
  A                  prompt, are what KLYVE prints for it. An input that is
  ```                not complete on its line (unbalanced parentheses) goes
                     on over the following lines.
  ```lisp tools      a session run with the library loaded first
  ```lisp file=NAME  not a session: the file NAME, made in the working
                     directory of every later block of the same document
  ```lisp continued  a session that goes on from the previous one of the
                     document (its inputs are run again first)
  ```console         shell lines "$ command" (with `klyve` on the PATH and
                     the library in $KLYVE_TOOLS), each followed by its output
  ... not-run        (any block) shown only: its output depends on the world
                     outside (the clock, the terminal, addresses, memory)
  ... slow           (any block) left out with --gc-stress, the build that
                     collects at every allocation, where it would take minutes

Each session runs in a fresh working directory with its inputs piped to
KLYVE, so the prompt and the value share one line there; the checker puts
the two views together. In an expected line, "..." stands for any text on
that line, and the hexadecimal address in a printed form such as
#<Closure-F: #31bc2> is never compared; a line of "..." alone stands for any
number of lines. Any other block (```text, plain
```lisp code) is left alone.

--update rewrites the output of each failing block with what KLYVE printed
(masks are lost there): read the diff before keeping it.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

BANNER = "KLYVE version 2.0.T9\n"
PROMPT = re.compile(r"^(\d*> )(.*)$")
ADDRESS = re.compile(r"(#<[A-Za-z][\w-]*(?:-[^:>]*)?: #)[0-9a-f]+>")
TIMEOUT = 120


class Block:
    def __init__(self, doc, line, kind, flags, lines, files):
        self.doc = doc
        self.line = line          # line number of the opening fence
        self.kind = kind          # "session", "tools", "console"
        self.flags = flags
        self.lines = lines        # the block's content lines
        self.files = files        # [(name, text)] made before it runs


def needs_more(text):
    """True while the expression text is not yet complete."""
    depth, seen, i = 0, False, 0
    in_string = in_bar = False
    while i < len(text):
        c = text[i]
        if in_string:
            if c == "\\":
                i += 1
            elif c == '"':
                in_string = False
        elif in_bar:
            if c == "|":
                in_bar = False
        elif c == ";":
            while i < len(text) and text[i] != "\n":
                i += 1
        elif c == "#" and text[i + 1:i + 2] == "\\":
            i += 2
            seen = True
        elif c == '"':
            in_string, seen = True, True
        elif c == "|":
            in_bar, seen = True, True
        elif c == "(":
            depth, seen = depth + 1, True
        elif c == ")":
            depth, seen = depth - 1, True
        elif not c.isspace():
            seen = True
        i += 1
    return in_string or in_bar or depth > 0 or not seen


def parse_session(lines):
    """[(prompt, input text, [output lines])] of a session block."""
    items, i = [], 0
    while i < len(lines):
        m = PROMPT.match(lines[i])
        if not m:
            raise ValueError("line %d of the block is not a prompt: %r" % (i + 1, lines[i]))
        prompt, text = m.group(1), m.group(2)
        i += 1
        while needs_more(text) and i < len(lines):
            text += "\n" + lines[i]
            i += 1
        out = []
        while i < len(lines) and not PROMPT.match(lines[i]):
            out.append(lines[i])
            i += 1
        items.append((prompt, text, out))
    return items


def parse_document(path, gc_stress):
    blocks, files = [], []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*(.*)$", lines[i])
        if not m:
            i += 1
            continue
        lang, flags, start = m.group(1), m.group(2).split(), i + 1
        j = start
        while j < len(lines) and lines[j].rstrip() != "```":
            j += 1
        body = lines[start:j]
        i = j + 1
        file_flag = [f for f in flags if f.startswith("file=")]
        if lang == "lisp" and file_flag:
            files = files + [(file_flag[0][5:], "\n".join(body) + "\n")]
            continue
        if "not-run" in flags or ("slow" in flags and gc_stress):
            continue
        if lang == "lisp" and body and PROMPT.match(body[0]):
            kind = "tools" if "tools" in flags else "session"
        elif lang == "console":
            kind = "console"
        else:
            continue
        block = Block(path, start, kind, flags, body, list(files))
        block.before = []
        if "continued" in flags:
            # The session goes on from the document's previous one: that one's
            # inputs run first, and its output is checked there.
            prev = [b for b in blocks if b.kind in ("session", "tools")]
            if prev:
                block.before = prev[-1].before + prev[-1].lines
        blocks.append(block)
    return blocks


def expected_pattern(text):
    """A regular expression for an expected text with its masks: "..." in a
    line stands for any text there, a line of "..." alone for any lines."""
    pattern = ""
    lines = ADDRESS.sub(r"\1@>", text).split("\n")
    for n, line in enumerate(lines):
        last = n == len(lines) - 1
        if line == "..." and not last:
            pattern += "(?:[^\n]*\n)*?"
            continue
        for piece in re.split(r"(\.\.\.)", line):
            pattern += "[^\n]*?" if piece == "..." else re.escape(piece)
        if not last:
            pattern += "\n"
    return pattern


def normalise(text):
    return ADDRESS.sub(r"\1@>", text)


def run(argv, cwd, stdin_text, env=None):
    try:
        proc = subprocess.run(argv, cwd=cwd, input=stdin_text.encode("latin-1"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=TIMEOUT, env=env)
        return proc.stdout.decode("latin-1")
    except subprocess.TimeoutExpired:
        return "<timed out after %d s>" % TIMEOUT


def check_session(block, klyve, tools):
    items = parse_session(block.lines)
    earlier = parse_session(block.before)
    stdin = "".join(text + "\n" for _, text, _ in earlier + items)
    expected = "".join(p + "".join(l + "\n" for l in out) for p, _, out in earlier + items)
    with tempfile.TemporaryDirectory() as wd:
        for name, text in block.files:
            with open(os.path.join(wd, name), "w", encoding="latin-1") as f:
                f.write(text)
        argv = [klyve] + ([tools] if block.kind == "tools" else [])
        actual = run(argv, wd, stdin)
    body = actual
    if body.startswith(BANNER):
        body = body[len(BANNER):]
    if block.kind == "tools":
        body = re.sub(r'^; loading "[^"\n]*"\n', "", body)
    # What follows the last value: the next prompt and the line end of the
    # end of input, or nothing after (exit).
    body = re.sub(r"\d*> \n\Z", "", body)
    ok = re.fullmatch(expected_pattern(expected), normalise(body), re.S) is not None
    return ok, expected, body, items


def check_console(block, klyve, tools):
    commands, expected_lines, cur = [], [], None
    for line in block.lines:
        if line.startswith("$ "):
            cur = (line[2:], [])
            commands.append(cur)
        elif cur is not None:
            cur[1].append(line)
        else:
            raise ValueError("console block does not start with a $ line")
    expected = "".join("$ " + c + "\n" + "".join(l + "\n" for l in out) for c, out in commands)
    actual = ""
    with tempfile.TemporaryDirectory() as wd:
        bindir = os.path.join(wd, ".bin")
        os.mkdir(bindir)
        os.symlink(os.path.abspath(klyve), os.path.join(bindir, "klyve"))
        for name, text in block.files:
            with open(os.path.join(wd, name), "w", encoding="latin-1") as f:
                f.write(text)
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                   KLYVE_TOOLS=os.path.abspath(tools))
        for command, _ in commands:
            out = run(["/bin/sh", "-c", command], wd, "", env)
            actual += "$ " + command + "\n" + out
    ok = re.fullmatch(expected_pattern(expected), normalise(actual), re.S) is not None
    return ok, expected, actual, None


def check(block, klyve, tools):
    try:
        if block.kind == "console":
            return block, check_console(block, klyve, tools)
        return block, check_session(block, klyve, tools)
    except ValueError as e:
        return block, (False, "", "<malformed block: %s>" % e, None)


def update(results):
    """Rewrites the failing blocks' outputs with the actual ones."""
    by_doc = {}
    for block, (ok, _, actual, items) in results:
        if not ok and items is not None and not block.before:
            by_doc.setdefault(block.doc, []).append((block, actual, items))
    for doc, fixes in by_doc.items():
        with open(doc, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for block, actual, items in sorted(fixes, key=lambda x: -x[0].line):
            new = []
            rest = actual[len(items[0][0]):] if actual.startswith(items[0][0]) else actual
            for n, (prompt, text, _) in enumerate(items):
                nxt = items[n + 1][0] if n + 1 < len(items) else None
                if nxt is None:
                    out = rest
                else:
                    # The output ends where the next input's prompt begins.
                    m = re.search(r"(?:^|(?<=\n))" + re.escape(nxt), rest)
                    out = rest[:m.start()] if m else rest
                    rest = rest[m.end():] if m else ""
                new.append(prompt + text)
                new.extend(out.rstrip("\n").split("\n") if out else [])
            end = block.line + len(block.lines)
            lines[block.line:end] = new
        with open(doc, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))


def main():
    args = [a for a in sys.argv[1:] if a not in ("--update", "--gc-stress")]
    if len(args) < 3:
        print(__doc__)
        return 2
    klyve, tools, docs = os.path.abspath(args[0]), os.path.abspath(args[1]), args[2:]
    blocks = [b for d in docs for b in parse_document(d, "--gc-stress" in sys.argv)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda b: check(b, klyve, tools), blocks))
    failed = [(b, r) for b, r in results if not r[0]]
    for block, (_, expected, actual, _) in failed:
        print("FAIL %s:%d (%s)" % (block.doc, block.line, block.kind))
        print("--- expected")
        print(expected, end="" if expected.endswith("\n") else "\n")
        print("--- printed")
        print(actual, end="" if actual.endswith("\n") else "\n")
    if "--update" in sys.argv:
        update(results)
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
