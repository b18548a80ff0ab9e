#!/usr/bin/env python3
"""What building and running the interpreter needs, and no more: `make run`
installs only the compiler, CMake and Python, and starts the interpreter with
the library loaded; the tests' and the manual page's packages come with
`make test` and `make install`; every package is installed without the ones it
merely recommends; and the build configures without GoogleTest, which only
the unit tests need.

Usage: build_needs.py SOURCE-DIR

The configure runs go to temporary directories, with GoogleTest hidden from
CMake as on a machine that lacks it.
"""

import os
import re
import subprocess
import sys
import tempfile

RUN_ONLY = {"cmake", "g++", "make", "python3"}
NOT_FOR_RUNNING = {"libgtest-dev", "googletest", "libbenchmark-dev", "man-db", "groff",
                   "python3-pexpect", "emacs-nox"}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text)


def installs(source, target):
    """What `make TARGET` asks apt-get to install on a machine that has none of
    the packages: dpkg-query, apt-get and sudo are stand-ins that install
    nothing and log their arguments."""
    with tempfile.TemporaryDirectory() as stubs:
        log = os.path.join(stubs, "log")
        for name, body in (("dpkg-query", "exit 1"),
                           ("apt-get", 'echo "$*" >> "%s"' % log),
                           ("sudo", 'exec "$@"')):
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n%s\n" % body)
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"])
        proc = subprocess.run(["make", "-s", "-C", source, target], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        calls = open(log).read().splitlines() if os.path.exists(log) else []
    if proc.returncode != 0:
        fail("make %s with stand-in package tools: %s" % (target, proc.stdout))
    wanted = set()
    for call in calls:
        words = call.split()
        if words[:1] != ["install"]:
            continue
        # Recommended packages are never asked for: man-db and groff recommend
        # a graphics stack.
        if "--no-install-recommends" not in words:
            fail("make %s installs with the recommended packages: apt-get %s" % (target, call))
        wanted |= {w for w in words[1:] if not w.startswith("-")}
    return wanted


def check_package_sets(source):
    run = installs(source, "deps")
    if run != RUN_ONLY:
        fail("make run installs %s" % sorted(run))
    test = installs(source, "deps-test")
    if not NOT_FOR_RUNNING <= test:
        fail("make test does not install %s" % sorted(NOT_FOR_RUNNING - test))
    if "man-db" not in installs(source, "deps-install"):
        fail("make install does not install man-db, which shows the page")


def check_make_targets(source):
    """The recipes make would run (make -n runs nothing)."""
    def recipe(target):
        proc = subprocess.run(["make", "-n", "-C", source, target], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        return proc.stdout
    run = recipe("run")
    if "install-deps.sh run" not in run:
        fail("make run does not install the packages of deps:\n" + run)
    if not re.search(r"build/release/klyve build/release/share/klyve/tools\.lsp", run):
        fail("make run does not start klyve with the library:\n" + run)
    for target in ("test-release", "test-gc-stress", "test-sanitize", "test-plain"):
        text = recipe(target)
        if "install-deps.sh test" not in text or "-DKLYVE_UNIT_TESTS=ON" not in text:
            fail("make %s does not install the test packages and require the unit tests:\n%s"
                 % (target, text))
    if "install-deps.sh install" not in recipe("install"):
        fail("make install does not install its packages")


def configure(source, *options):
    with tempfile.TemporaryDirectory() as build:
        proc = subprocess.run(["cmake", "-S", source, "-B", build,
                               "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"] + list(options),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        targets = ""
        if proc.returncode == 0:
            targets = subprocess.run(["cmake", "--build", build, "--target", "help"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True).stdout
        return proc.returncode, proc.stdout, targets


def check_configure_without_gtest(source):
    status, output, targets = configure(source)
    if status != 0:
        fail("the plain build does not configure without GoogleTest:\n" + output)
    elif "klyve_unit" in targets or not re.search(r"\bklyve\b", targets):
        fail("without GoogleTest the build's targets are:\n" + targets)
    # The test builds ask for the unit tests: there a missing GoogleTest stops
    # the configure rather than leaving them out.
    status, output, _ = configure(source, "-DKLYVE_UNIT_TESTS=ON")
    if status == 0:
        fail("-DKLYVE_UNIT_TESTS=ON configures without GoogleTest")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = os.path.abspath(sys.argv[1])
    check_package_sets(source)
    check_make_targets(source)
    check_configure_without_gtest(source)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
