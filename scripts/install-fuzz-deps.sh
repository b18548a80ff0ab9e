#!/usr/bin/env bash
# Installs the Debian packages the fuzz targets need, when any is missing: clang
# and its runtime libraries (libFuzzer, the sanitizers).
exec "$(dirname "$0")/install-deps.sh" run clang libclang-rt-dev
