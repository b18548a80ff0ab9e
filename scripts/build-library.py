#!/usr/bin/env python3
"""Builds the Lisp library: the hand-written tools.lsp, then the one-line
summaries of the built-ins, the special variables and the object system's
messages taken from the reference, for DOCUMENTATION.

Usage: build-library.py LIB/tools.lsp DOC/reference.md OUT/tools.lsp

A summary is a line right after an entry's heading (### `NAME`, ...),
written as "`(call ...)` — what it gives". A name gets the summary whose call
starts with it, else the first one of its heading. The build stops when a literal in the library source is too long for
the reader, or a summary holds a character that is not ASCII.
"""

import re
import sys

LITERAL_LIMIT = 32767   # a literal must be shorter: the reader keeps 32766 characters of one
PIECE = 80              # summaries are written in pieces of at most this length


def summaries(reference):
    lines = open(reference, encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        if not line.startswith("### "):
            continue
        names = re.findall(r"`([^`]+)`", line)
        calls = []      # (call, summary) of the lines right after the heading
        j = i + 1
        while j < len(lines):
            m = re.match(r"^`(\([^`]*\))`(.*?) — (.*?)\\?$", lines[j])
            if not m:
                break
            text = (m.group(1) + m.group(2) + ": " + m.group(3)).replace("`", "").strip()
            if any(ord(c) > 126 for c in text):
                sys.exit("%s:%d: summary is not ASCII: %s" % (reference, j + 1, text))
            calls.append((m.group(1), text))
            j += 1
        if not calls:
            continue
        for name in names:
            own = [t for c, t in calls if re.match(r"\(" + re.escape(name.lower()) + r"[ )]", c)]
            found.append((name, own[0] if own else calls[0][1]))
    return found


def table_rows(lines, header):
    """The rows of the Markdown table whose header row is header, as lists of
    cells without their backquotes."""
    for i, line in enumerate(lines):
        if [c.strip() for c in line.strip().strip("|").split("|")] == header:
            rows = []
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                rows.append([c.strip().replace("`", "") for c in row.strip().strip("|").split("|")])
            return rows
    sys.exit("the reference has no table headed %s" % " | ".join(header))


def variables(reference):
    """(name, summary) of each special variable of the reference's table."""
    lines = open(reference, encoding="utf-8").read().split("\n")
    found = []
    for names, start, meaning in table_rows(lines, ["variable", "start-up value", "meaning"]):
        meaning = re.sub(r"\(section (\d+)\)", r"(reference, section \1)", meaning)
        for name in [n.strip() for n in names.split(",")]:
            found.append((name, "%s: special variable (at start-up: %s): %s"
                          % (name.lower(), start, meaning)))
    return found


def messages(reference):
    """(selector, summary) of each message of the object system's table; a
    selector sent to two classes gets both rows."""
    lines = open(reference, encoding="utf-8").read().split("\n")
    found = {}
    order = []
    for selector, receiver, arguments, does in table_rows(
            lines, ["message", "sent to", "arguments", "does"]):
        text = "message (sent to %s; arguments: %s): %s" % (receiver, arguments, does)
        if selector not in found:
            order.append(selector)
            found[selector] = "%s: %s" % (selector, text)
        else:
            found[selector] += "; also " + text
    return [(selector.upper(), found[selector]) for selector in order]


def lisp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def check_ascii(text, reference):
    if any(ord(c) > 126 for c in text):
        sys.exit("%s: summary is not ASCII: %s" % (reference, text))


def check_literals(source, path):
    # Each string literal of the source must fit the reader's limit.
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', source):
        if len(m.group(1)) >= LITERAL_LIMIT:
            line = source.count("\n", 0, m.start()) + 1
            sys.exit("%s:%d: string literal of %d characters; the reader keeps %d"
                     % (path, line, len(m.group(1)), LITERAL_LIMIT - 1))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source_path, reference, out = sys.argv[1:]
    source = open(source_path, encoding="ascii").read()
    check_literals(source, source_path)
    parts = [source.rstrip("\n") + "\n\n",
             ";;; Generated from doc/reference.md when the library is built.\n"]
    for name, text in summaries(reference):
        pieces = [text[i:i + PIECE] for i in range(0, len(text), PIECE)]
        parts.append("(%%set-doc %s %s)\n" % (lisp_string(name), " ".join(map(lisp_string, pieces))))
    for setter, found in (("%set-variable-doc", variables(reference)),
                          ("%set-message-doc", messages(reference))):
        for name, text in found:
            check_ascii(text, reference)
            pieces = [text[i:i + PIECE] for i in range(0, len(text), PIECE)]
            parts.append("(%s %s %s)\n" % (setter, lisp_string(name),
                                            " ".join(map(lisp_string, pieces))))
    with open(out, "w", encoding="ascii") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
