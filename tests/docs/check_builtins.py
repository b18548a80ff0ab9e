#!/usr/bin/env python3
"""Checks that the reference has an entry for every built-in of the system.

Usage: check_builtins.py SRC DOC/reference.md

The built-ins are the named rows of the table in SRC/symbols/builtins.cpp and
the other names given to some of them in SRC/symbols/init.cpp. An entry is a
heading "### `NAME`, `OTHER`" of the reference.
"""

import re
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, reference = sys.argv[1:]
    table = open(src + "/symbols/builtins.cpp").read()
    names = re.findall(r'/\*\s*\d+\s*\*/\s*\{"([^"]+)",', table)
    init = open(src + "/symbols/init.cpp").read()
    aliases = re.search(r"aliases\[\]\[2\]\s*=\s*\{(.*?)\};", init, re.S)
    if not names or not aliases:
        sys.exit("cannot find the built-ins in " + src)
    names += re.findall(r'\{"([^"]+)",\s*"[^"]+"\}', aliases.group(1))
    documented = set()
    for line in open(reference, encoding="utf-8"):
        if line.startswith("### "):
            documented.update(re.findall(r"`([^`]+)`", line))
    missing = [n for n in names if n not in documented]
    for n in missing:
        print("not in the reference: " + n)
    print("%d passed, %d failed" % (len(names) - len(missing), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
