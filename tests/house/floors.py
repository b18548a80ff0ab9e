#!/usr/bin/env python3
"""The folders of src/ stand on floors, bottom up; a file includes the headers of
its own floor and the floors below it. A header of a higher floor is included
only for one of the reasons of ABOVE, named per file: signalling an error, the
argument protocol of a built-in, applying Lisp where the language asks for it,
work done once where it belongs (PEEK, EXIT, RESTORE), and the console poll's
RunningGuard. Calls up through routines registered at start-up (toplevel/
startup.cpp) need no include. src/README.md names the same kinds.

    python3 tests/house/floors.py [SRC]          check; exit 1 on a new upward include
    python3 tests/house/floors.py [SRC] --graph  print which folders include which
"""
import os
import re
import sys

FLOORS = [["platform"], ["memory"], ["symbols"], ["streams"], ["reader", "printer"],
          ["eval", "errors"], ["forms"], ["library", "objects"], ["workspace"], ["toplevel"]]
FLOOR = {folder: i for i, group in enumerate(FLOORS) for folder in group}

# Every header any floor may include: the ways of signalling an error.
ANYWHERE = {
    "errors/errors.h": "signalling: signal_error, abort_with_error, fatal_error",
}

# (including file, included header): why the upward include must be.
ABOVE = {
    ("errors/errors.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers (ERROR, CERROR, BREAK, ERRSET ...)",
    ("eval/eval.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers (EVAL, APPLY, FUNCALL)",
    ("eval/hooks.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers (EVALHOOK, BAKTRACE)",
    ("forms/assign.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers: special forms are built-ins",
    ("forms/binding.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers: special forms are built-ins",
    ("forms/control.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers: special forms are built-ins",
    ("forms/iteration.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers: special forms are built-ins",
    ("forms/quote.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers: special forms are built-ins",
    ("printer/pprint.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers (PPRINT)",
    ("reader/reader.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers: the read macros are built-ins",
    ("symbols/symbols.cpp", "library/args.h"): "built-ins defined here take their arguments with the fetchers (the symbol and property-list built-ins)",
    ("library/memory_access.cpp", "workspace/workspace.h"):
        "PEEK shows a node as a Workspace record lays it out; that layout is written once, with the Workspace",
    ("library/system.cpp", "toplevel/toplevel.h"):
        "EXIT ends the process through the top level's wrap-up, which closes the Transcript",
    ("workspace/workspace.cpp", "toplevel/toplevel.h"):
        "a jump: RESTORE lands where the top level restarts its loop",
    ("platform/console.cpp", "memory/memory.h"):
        "the break keys' poll keeps a RunningGuard on the EvalStack, and looks for room for it first",
    ("reader/loader.cpp", "eval/context.h"):
        "applying Lisp: a load runs inside an error trap of its own",
    ("reader/loader.cpp", "eval/eval.h"):
        "applying Lisp: the loader evaluates what it reads",
    ("reader/reader.cpp", "eval/eval.h"):
        "applying Lisp: a read macro is a Lisp function",
}

INCLUDE = re.compile(r'#include "(([a-z_]+)/[^"]+)"')


def includes(src):
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(path, name)) as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if m and m.group(2) != folder:
                        yield f"{folder}/{name}", m.group(1), folder, m.group(2)


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    src = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    if "--graph" in argv:
        graph = {}
        for _, _, folder, target in includes(src):
            graph.setdefault(folder, set()).add(target)
        for folder in sorted(graph, key=lambda f: (FLOOR[f], f)):
            print(f"{folder:10} -> {' '.join(sorted(graph[folder], key=lambda f: (FLOOR[f], f)))}")
        return 0
    bad = 0
    seen = set()
    for file, header, folder, target in includes(src):
        if FLOOR[target] <= FLOOR[folder]:
            continue
        if header in ANYWHERE or (file, header) in ABOVE:
            seen.add((file, header))
            continue
        print(f"{file}: includes {header} from a higher floor, for no listed reason")
        bad += 1
    for key in sorted(set(ABOVE) - seen):
        print(f"{key[0]}: no longer includes {key[1]}: take it off the list")
        bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
