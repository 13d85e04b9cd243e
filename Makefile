# Tessivora: top-level entry points. Every target first installs what is missing.
.PHONY: deps build run test build-asan test-asan build-tsan test-tsan bench fuzz clean

FUZZ_SECONDS ?= 30

JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
# Node processes' end-to-end tests (label "nodes") run after the unit tests,
# this many at a time (tests that flood a node run alone).
NODE_JOBS ?= 2
NODE_CTEST_FLAGS ?= --output-on-failure -j $(NODE_JOBS) -L nodes

deps:
	@bash scripts/install-deps.sh

build/build.ninja: | deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

# Prepares a local data directory and starts a one-node devnet with JSON-RPC
# on; later runs continue its chain, `make run FRESH=1` starts a new one.
run: build
	bash scripts/run.sh

test: build
	cd build && ctest $(CTEST_FLAGS) -LE nodes && ctest $(NODE_CTEST_FLAGS)

build-asan/build.ninja: | deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSIVORA_SANITIZE=ON

build-asan: deps build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)

test-asan: build-asan
	cd build-asan && ctest $(CTEST_FLAGS) -LE nodes && ctest $(NODE_CTEST_FLAGS)

# ThreadSanitizer with clang, which also checks the thread-safety attributes
# (-Wthread-safety): every target is built, ctest runs the test programs
# that switch no fiber stacks (cmake/TessivoraTest.cmake).
build-tsan/build.ninja: | deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSIVORA_TSAN=ON

build-tsan: deps build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS)

test-tsan: build-tsan
	cd build-tsan && ctest $(CTEST_FLAGS) -LE nodes

bench: build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

fuzz: deps
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
