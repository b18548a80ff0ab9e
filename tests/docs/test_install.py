#!/usr/bin/env python3
"""Installs KLYVE from a build directory into temporary prefixes and uses
what was installed: the binary, the library and the manual page.

Usage: test_install.py BUILD-DIR

`cmake --install` is what `make install` runs. One install goes to a prefix
of its own, one to a prefix under DESTDIR. When `man` cannot run here the
test says why and checks the page with groff, or leaves that part out.
"""

import os
import shutil
import subprocess
import sys
import tempfile

FILES = ["bin/klyve", "share/man/man1/klyve.1", "share/klyve/tools.lsp",
         "share/doc/klyve/README.md", "share/doc/klyve/reference.md",
         "share/doc/klyve/tutorial.md", "share/doc/klyve/library.md",
         "share/doc/klyve/coming-from-other-lisps.md"]

failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text)


def install(build, prefix, destdir=None):
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = destdir
    else:
        env.pop("DESTDIR", None)
    proc = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        fail("cmake --install --prefix %s: %s" % (prefix, proc.stdout))


def check_files(root):
    for f in FILES:
        if not os.path.isfile(os.path.join(root, f)):
            fail("not installed: " + os.path.join(root, f))
    examples = os.path.join(root, "share/doc/klyve/examples")
    if not os.path.isdir(examples) or not any(n.endswith(".lsp") for n in os.listdir(examples)):
        fail("no examples under " + examples)


def check_binary_and_library(root, work):
    klyve = os.path.join(root, "bin/klyve")
    tools = os.path.join(root, "share/klyve/tools.lsp")
    with open(os.path.join(work, "prog.lsp"), "w") as f:
        f.write('(print (sort (list 3 1 2) #\'<))\n(print (documentation \'car))\n(exit)\n')
    proc = subprocess.run([klyve, tools, "prog.lsp"], cwd=work, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    want = ('KLYVE version 2.0.T9\n; loading "%s"\n; loading "prog.lsp"\n(1 2 3)\n'
            '"(car list): the first element of list; NIL for NIL. FIRST is the same function."\n'
            % tools)
    if proc.stdout != want or proc.returncode != 0:
        fail("installed binary and library printed (status %d):\n%s" % (proc.returncode, proc.stdout))
    # The one line of init.lsp that the README gives loads the library too.
    with open(os.path.join(work, "init.lsp"), "w") as f:
        f.write('(load "%s" :verbose nil)\n' % tools)
    proc = subprocess.run([klyve], cwd=work, input="(sort '(2 1) #'<)\n",
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    want = 'KLYVE version 2.0.T9\n; loading "init.lsp"\n> (1 2)\n> \n'
    if proc.stdout != want or proc.returncode != 0:
        fail("the library loaded from init.lsp printed (status %d):\n%s" % (proc.returncode, proc.stdout))


def check_manual(page):
    """man -l on the page, with groff's warnings on. Where man cannot run (a
    minimised system, no formatter), the page is checked with groff itself;
    only a fault of the page fails."""
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat")
    man = shutil.which("man")
    if not man:
        print("man is not installed here (scripts/install-deps.sh installs man-db); "
              "checking the page with groff instead")
    else:
        proc = subprocess.run([man, "--warnings=w", "-l", page], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if proc.returncode == 0 and "KLYVE(1)" in proc.stdout:
            if proc.stderr.strip():
                fail("man -l %s warns:\n%s" % (page, proc.stderr))
            for heading in ("SYNOPSIS", "OPTIONS", "START-UP FILES", "KEYS", "THE BREAK LOOP",
                            "SCRIPTS", "EXIT STATUS", "FILES", "EXAMPLES"):
                if heading not in proc.stdout:
                    fail("the manual page has no section " + heading)
            return
        said = (proc.stdout + proc.stderr).strip().splitlines()
        print("man -l cannot show the page here (status %d: %s); checking it with groff instead"
              % (proc.returncode, said[0] if said else "no message"))
    groff = shutil.which("groff")
    if not groff:
        print("groff is not installed either (scripts/install-deps.sh installs it): "
              "the manual page is not checked")
        return
    proc = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", page],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0 or proc.stderr.strip():
        fail("groff on %s: %s" % (page, proc.stderr))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        install(build, prefix)
        check_files(prefix)
        destdir = os.path.join(tmp, "stage")
        install(build, "/opt/klyve", destdir)
        check_files(os.path.join(destdir, "opt/klyve"))
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        if not failures:
            check_binary_and_library(prefix, work)
            check_manual(os.path.join(prefix, "share/man/man1/klyve.1"))
    print("%d passed, %d failed" % (0 if failures else 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
