#!/usr/bin/env python3
"""Installs KLYVE from a build directory into temporary prefixes and uses
what was installed: the binary, the library, the manual page, the pages and
the examples.

Usage: test_install.py BUILD-DIR

`cmake --install` is what `make install` runs. One install goes to a prefix
of its own, one to a prefix under DESTDIR; the pages installed by each name
their own prefix, not the default /usr/local, and their links resolve. When
`man` cannot run here the test says why and checks the page with groff, or
leaves that part out.
"""

import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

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


# The installed pages that name installed files, and the paths each must name.
NAMING = {"share/doc/klyve/README.md": ["share/klyve/tools.lsp"],
          "share/doc/klyve/tutorial.md": ["share/klyve/tools.lsp"],
          "share/doc/klyve/library.md": ["share/klyve/tools.lsp"],
          "share/man/man1/klyve.1": ["share/klyve/tools.lsp", "share/doc/klyve"],
          "share/klyve/tools.lsp": ["share/klyve/tools.lsp", "share/doc/klyve"]}
LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")


def check_pages(root, prefix):
    """root: where the files are; prefix: the prefix they were installed for."""
    for page, paths in NAMING.items():
        text = open(os.path.join(root, page), encoding="utf-8").read()
        if prefix != "/usr/local" and "/usr/local/share" in text:
            fail("%s names /usr/local/share, not %s" % (page, prefix))
        for path in paths:
            if os.path.join(prefix, path) not in text:
                fail("%s does not name %s" % (page, os.path.join(prefix, path)))
    docs = os.path.join(root, "share/doc/klyve")
    for name in sorted(os.listdir(docs)):
        if not name.endswith(".md"):
            continue
        for target in LINK.findall(open(os.path.join(docs, name), encoding="utf-8").read()):
            if "://" not in target and not os.path.exists(os.path.join(docs, target)):
                fail("the installed %s links to %s, which is not there" % (name, target))


def check_script_example(root, work):
    """The #! example is a command once installed: run by its path, with the
    installed klyve on the PATH."""
    examples = os.path.join(root, "share/doc/klyve/examples")
    script = os.path.join(examples, "wordfreq.lsp")
    if not os.access(script, os.X_OK):
        fail("the installed wordfreq.lsp cannot be run (mode %o)" % os.stat(script).st_mode)
        return
    env = dict(os.environ, PATH=os.path.join(root, "bin") + os.pathsep + os.environ["PATH"])
    with open(os.path.join(examples, "wordfreq.in"), "rb") as stdin:
        proc = subprocess.run(["examples/wordfreq.lsp"], cwd=os.path.dirname(examples), env=env,
                              stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    want = open(os.path.join(examples, "wordfreq.out"), "rb").read()
    if proc.stdout != want or proc.returncode != 0:
        fail("examples/wordfreq.lsp as a command printed (status %d):\n%s"
             % (proc.returncode, proc.stdout.decode("latin-1")))


def check_help(root, work):
    """--help names the installed library, manual and documentation, and so
    does the line after an unbound library function at a terminal."""
    klyve = os.path.join(root, "bin/klyve")
    tools = os.path.join(root, "share/klyve/tools.lsp")
    proc = subprocess.run([klyve, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True)
    for want in ['(load "%s")' % tools, "The manual: man klyve",
                 os.path.join(root, "share/doc/klyve")]:
        if want not in proc.stdout or proc.returncode != 0:
            fail("the installed klyve --help does not say %r:\n%s" % (want, proc.stdout))
    # The library's (help) names the installed documentation.
    proc = subprocess.run([klyve, tools], input="(help)\n", cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if os.path.join(root, "share/doc/klyve") not in proc.stdout:
        fail("the installed library's (help) printed:\n" + proc.stdout)
    # A directory without the init.lsp that loads the library.
    fresh = os.path.join(work, "fresh")
    os.mkdir(fresh)
    master, slave = pty.openpty()
    child = subprocess.Popen([klyve], stdin=slave, stdout=slave, stderr=slave, cwd=fresh,
                             start_new_session=True)
    screen = b""

    def wait_for(text):
        nonlocal screen
        deadline = time.monotonic() + 30
        while text not in screen and time.monotonic() < deadline:
            if select.select([master], [], [], 0.5)[0]:
                screen += os.read(master, 4096)

    want = b'(help)\r\nerror: unbound function - HELP\r\n; HELP is in the library: (load "%s")\r\n> ' \
        % tools.encode()
    try:
        wait_for(b"KLYVE version 2.0.T9\r\n> ")
        os.write(master, b"(help)\r")
        wait_for(want)
    finally:
        child.kill()
        child.wait()
        os.close(master)
        os.close(slave)
    if want not in screen:
        fail("the installed klyve at a terminal, after (help), showed %r" % screen)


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
            check_pages(prefix, prefix)
            check_pages(os.path.join(destdir, "opt/klyve"), "/opt/klyve")
            check_binary_and_library(prefix, work)
            check_script_example(prefix, work)
            check_help(prefix, work)
            check_manual(os.path.join(prefix, "share/man/man1/klyve.1"))
    print("%d passed, %d failed" % (0 if failures else 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
