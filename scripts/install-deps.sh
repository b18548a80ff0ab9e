#!/usr/bin/env bash
# Installs the Debian packages a make target needs, when any is missing, each
# without the packages it merely recommends:
#   run      building and running the interpreter (the default)
#   install  that, and man-db, so that `man klyve` shows the installed page
#   test     that, and what the tests use: GoogleTest for the unit tests, Google
#            Benchmark, groff for the manual-page check, pexpect and Emacs for
#            the sessions driven as a user's tools drive them
#   bench    that of run, and Google Benchmark
# Any other argument is a package name, installed as given. Runs apt-get itself
# as root, through sudo otherwise.
set -euo pipefail
run=(cmake g++ make python3)
declare -A sets=(
  [run]="${run[*]}"
  [install]="${run[*]} man-db"
  [test]="${run[*]} libgtest-dev googletest libbenchmark-dev man-db groff python3-pexpect emacs-nox"
  [bench]="${run[*]} libbenchmark-dev"
)
[ $# -eq 0 ] && set -- run
packages=()
for arg in "$@"; do
  if [ -n "${sets[$arg]:-}" ]; then
    read -r -a names <<<"${sets[$arg]}"
    packages+=("${names[@]}")
  else
    packages+=("$arg")
  fi
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: not root and no sudo; as root run:" \
         "apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO=sudo
fi
$SUDO apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
