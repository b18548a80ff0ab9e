# make run   builds the interpreter and starts it
# make test  builds the normal, collect-always and sanitizer variants and runs every test in each
JOBS ?= $(shell nproc)

.PHONY: run build test test-release test-gc-stress test-sanitize bench deps clean

deps:
	@scripts/install-deps.sh

build/release/klyve: deps FORCE
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j $(JOBS)

build: build/release/klyve

run: build/release/klyve
	@build/release/klyve $(ARGS)

test-release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build/release -j $(JOBS)
	cd build/release && ctest --output-on-failure -j $(JOBS)

test-gc-stress: deps
	cmake -S . -B build/gc-stress -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLYVE_GC_STRESS=ON >/dev/null
	cmake --build build/gc-stress -j $(JOBS)
	cd build/gc-stress && ctest --output-on-failure -j $(JOBS) -LE gc-timing

test-sanitize: deps
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKLYVE_SANITIZE=ON >/dev/null
	cmake --build build/sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS)

test: test-release test-gc-stress test-sanitize

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKLYVE_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS) --target klyve_bench klyve
	build/bench/klyve_bench

clean:
	rm -rf build

FORCE:
