# make run   builds the interpreter and starts it with the library loaded
#            (ARGS="..." passes arguments)
# make test  builds the normal, collect-always and sanitizer variants and the plain evaluator's
#            (no analysis of closure bodies), runs every test in each, then the fuzz targets'
#            fixed check (clang; fuzz/README.md)
# make install  installs the interpreter, its manual page, the documentation and
#               the library under PREFIX (/usr/local), inside DESTDIR when given
# make fuzz-ci  builds the fuzz targets (clang) and runs their fixed check (fuzz/README.md)
# JOBS=N sets how many compilers and tests run at once (default: one per processor).
# Each variant has its own build directory under build/; every configure names all
# the options, so a directory never keeps a variant's setting from an earlier run.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

# The prefix is named at configure time too: the interpreter and the installed
# pages name the library and the documentation where they are installed.
RELEASE   = -DCMAKE_BUILD_TYPE=Release -DKLYVE_GC_STRESS=OFF -DKLYVE_SANITIZE=OFF -DKLYVE_PLAIN_EVAL=OFF \
            -DCMAKE_INSTALL_PREFIX=$(PREFIX)
GC_STRESS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLYVE_GC_STRESS=ON -DKLYVE_SANITIZE=OFF -DKLYVE_PLAIN_EVAL=OFF
SANITIZE  = -DCMAKE_BUILD_TYPE=Debug -DKLYVE_GC_STRESS=OFF -DKLYVE_SANITIZE=ON -DKLYVE_PLAIN_EVAL=OFF
# The reference: every closure body walked by the plain evaluator.
PLAIN     = -DCMAKE_BUILD_TYPE=Release -DKLYVE_GC_STRESS=OFF -DKLYVE_SANITIZE=OFF -DKLYVE_PLAIN_EVAL=ON
# The test builds treat warnings as errors; `make run` builds without, so a newer
# compiler's new warning never keeps a user from starting the interpreter.
WERROR    = -DKLYVE_WERROR=ON
# The unit tests need GoogleTest: the test builds require it, `make run` builds
# only what it runs.
UNIT      = -DKLYVE_UNIT_TESTS=ON
NO_UNIT   = -DKLYVE_UNIT_TESTS=AUTO

.PHONY: run build test test-release test-gc-stress test-sanitize test-plain test-fuzz bench fuzz fuzz-ci deps deps-test deps-install deps-bench clean install FORCE

# The Debian packages each target needs (scripts/install-deps.sh): `make run`
# only the compiler, CMake and Python; the tests, the manual page and the
# benchmarks theirs besides.
deps:
	@scripts/install-deps.sh run

deps-test:
	@scripts/install-deps.sh test

deps-install:
	@scripts/install-deps.sh install

deps-bench:
	@scripts/install-deps.sh bench

# `make run` builds quietly: the build's output goes to build/release/build.log,
# and when the build fails its messages are shown without the progress lines.
# The package installation shows its progress when it installs something.
BUILD_LOG = build/release/build.log
PROGRESS  = '^\[ *[0-9]+%\]|^g?make\[[0-9]+\]: (Entering|Leaving) directory'

build/release/klyve: deps FORCE
	@cmake -S . -B build/release $(RELEASE) $(NO_UNIT) -DKLYVE_WERROR=OFF >/dev/null
	@[ -x build/release/klyve ] || echo "building klyve (a first build)"
	@cmake --build build/release -j $(JOBS) --target klyve klyve_library >$(BUILD_LOG) 2>&1 \
	  || { grep -Ev $(PROGRESS) $(BUILD_LOG); echo "the build failed: $(BUILD_LOG)"; exit 1; }

build: build/release/klyve

# The library is named first, so HELP, APROPOS and the rest answer at once.
run: build/release/klyve
	@build/release/klyve build/release/share/klyve/tools.lsp $(ARGS)

test-release: deps-test
	cmake -S . -B build/release $(RELEASE) $(UNIT) $(WERROR) >/dev/null
	cmake --build build/release -j $(JOBS)
	cd build/release && ctest --output-on-failure -j $(JOBS)

# Collecting at every allocation changes what the memory figures say, so the
# gc-timing cases are left out here.
test-gc-stress: deps-test
	cmake -S . -B build/gc-stress $(GC_STRESS) $(UNIT) $(WERROR) >/dev/null
	cmake --build build/gc-stress -j $(JOBS)
	cd build/gc-stress && ctest --output-on-failure -j $(JOBS) -LE gc-timing

test-sanitize: deps-test
	cmake -S . -B build/sanitize $(SANITIZE) $(UNIT) $(WERROR) >/dev/null
	cmake --build build/sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS)

# The whole suite once more with the plain evaluator alone, which the analysis
# of closure bodies must match in everything it shows.
test-plain: deps-test
	cmake -S . -B build/plain $(PLAIN) $(UNIT) $(WERROR) >/dev/null
	cmake --build build/plain -j $(JOBS)
	cd build/plain && ctest --output-on-failure -j $(JOBS)

# The fuzz targets' fixed check: every corpus replayed, then a fixed number of
# inputs from a fixed seed, so it finds the same things on every run.
test-fuzz:
	scripts/fuzz.sh ci

test: test-release test-gc-stress test-sanitize test-plain test-fuzz

bench: deps-bench
	cmake -S . -B build/bench $(RELEASE) $(NO_UNIT) -DKLYVE_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS) --target klyve_bench klyve
	build/bench/klyve_bench

install: deps-install build/release/klyve
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# Each fuzz target for SECONDS (default 60), or the fixed check of the corpora.
fuzz:
	scripts/fuzz.sh $(SECONDS)

fuzz-ci:
	scripts/fuzz.sh ci

clean:
	rm -rf build

FORCE:
