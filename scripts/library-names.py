#!/usr/bin/env python3
"""Writes the public names of the Lisp library as a C++ table: every function
and macro lib/tools.lsp defines at its top level whose name does not begin
with %, in upper case, sorted.

Usage: library-names.py LIB/tools.lsp OUT.h

The interpreter names the library when one of these is called unloaded, so
the table is made from the library itself whenever it changes.
"""

import re
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source = open(sys.argv[1], encoding="ascii").read()
    names = sorted({m.group(1).upper()
                    for m in re.finditer(r"^\(def(?:un|macro)\s+([^\s()]+)", source, re.M)
                    if not m.group(1).startswith("%")})
    if not names:
        sys.exit("%s: no definitions found" % sys.argv[1])
    lines = ["// Made from lib/tools.lsp by scripts/library-names.py when the library changes.",
             "#pragma once", "", "static const char* const LIBRARY_NAMES[] = {"]
    lines += ['    "%s",' % n for n in names]
    lines += ["};", ""]
    with open(sys.argv[2], "w", encoding="ascii") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
