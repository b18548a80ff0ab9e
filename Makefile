# make run   builds the interpreter and starts it (ARGS="..." passes arguments)
# make test  builds the normal, collect-always and sanitizer variants and the plain evaluator's
#            (no analysis of closure bodies), runs every test in each, then the fuzz targets'
#            fixed check (clang; fuzz/README.md)
# make install  installs the interpreter, its manual page, the documentation and
#               the library under PREFIX (/usr/local), inside DESTDIR when given
# make fuzz-ci  builds the fuzz targets (clang) and runs their fixed check (fuzz/README.md)
# Each variant has its own build directory under build/; every configure names all
# the options, so a directory never keeps a variant's setting from an earlier run.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

RELEASE   = -DCMAKE_BUILD_TYPE=Release -DKLYVE_GC_STRESS=OFF -DKLYVE_SANITIZE=OFF -DKLYVE_PLAIN_EVAL=OFF
GC_STRESS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLYVE_GC_STRESS=ON -DKLYVE_SANITIZE=OFF -DKLYVE_PLAIN_EVAL=OFF
SANITIZE  = -DCMAKE_BUILD_TYPE=Debug -DKLYVE_GC_STRESS=OFF -DKLYVE_SANITIZE=ON -DKLYVE_PLAIN_EVAL=OFF
# The reference: every closure body walked by the plain evaluator.
PLAIN     = -DCMAKE_BUILD_TYPE=Release -DKLYVE_GC_STRESS=OFF -DKLYVE_SANITIZE=OFF -DKLYVE_PLAIN_EVAL=ON
# The test builds treat warnings as errors; `make run` builds without, so a newer
# compiler's new warning never keeps a user from starting the interpreter.
WERROR    = -DKLYVE_WERROR=ON

.PHONY: run build test test-release test-gc-stress test-sanitize test-plain test-fuzz bench fuzz fuzz-ci deps clean install FORCE

deps:
	@scripts/install-deps.sh

# `make run` builds quietly: the build's output goes to build/release/build.log,
# and when the build fails its messages are shown without the progress lines.
# The package installation shows its progress when it installs something.
BUILD_LOG = build/release/build.log
PROGRESS  = '^\[ *[0-9]+%\]|^g?make\[[0-9]+\]: (Entering|Leaving) directory'

build/release/klyve: deps FORCE
	@cmake -S . -B build/release $(RELEASE) -DKLYVE_WERROR=OFF >/dev/null
	@[ -x build/release/klyve ] || echo "building klyve (a first build)"
	@cmake --build build/release -j $(JOBS) >$(BUILD_LOG) 2>&1 \
	  || { grep -Ev $(PROGRESS) $(BUILD_LOG); echo "the build failed: $(BUILD_LOG)"; exit 1; }

build: build/release/klyve

run: build/release/klyve
	@build/release/klyve $(ARGS)

test-release: deps
	cmake -S . -B build/release $(RELEASE) $(WERROR) >/dev/null
	cmake --build build/release -j $(JOBS)
	cd build/release && ctest --output-on-failure -j $(JOBS)

# Collecting at every allocation changes what the memory figures say, so the
# gc-timing cases are left out here.
test-gc-stress: deps
	cmake -S . -B build/gc-stress $(GC_STRESS) $(WERROR) >/dev/null
	cmake --build build/gc-stress -j $(JOBS)
	cd build/gc-stress && ctest --output-on-failure -j $(JOBS) -LE gc-timing

test-sanitize: deps
	cmake -S . -B build/sanitize $(SANITIZE) $(WERROR) >/dev/null
	cmake --build build/sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS)

# The whole suite once more with the plain evaluator alone, which the analysis
# of closure bodies must match in everything it shows.
test-plain: deps
	cmake -S . -B build/plain $(PLAIN) $(WERROR) >/dev/null
	cmake --build build/plain -j $(JOBS)
	cd build/plain && ctest --output-on-failure -j $(JOBS)

# The fuzz targets' fixed check: every corpus replayed, then a fixed number of
# inputs from a fixed seed, so it finds the same things on every run.
test-fuzz:
	scripts/fuzz.sh ci

test: test-release test-gc-stress test-sanitize test-plain test-fuzz

bench: deps
	cmake -S . -B build/bench $(RELEASE) -DKLYVE_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS) --target klyve_bench klyve
	build/bench/klyve_bench

install: build/release/klyve
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# Each fuzz target for SECONDS (default 60), or the fixed check of the corpora.
fuzz:
	scripts/fuzz.sh $(SECONDS)

fuzz-ci:
	scripts/fuzz.sh ci

clean:
	rm -rf build

FORCE:
