# Tessivora: top-level entry points. Every target first installs what is missing.
.PHONY: deps build run test build-asan test-asan test-asan-units test-asan-nodes build-tsan \
  test-tsan bench fuzz clean

FUZZ_SECONDS ?= 30

JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
# The end-to-end tests (label "nodes") run after the unit tests, this many
# at a time: their nodes mostly wait for slots, so more of them than cores
# run side by side; those that flood a node (label "flood") run alone.
NODE_JOBS ?= 6
NODE_CTEST_FLAGS ?= --output-on-failure -j $(NODE_JOBS) -L nodes
# Debug information: line tables, so that backtraces, perf and the
# sanitizers' reports name function, file and line, at two thirds of the
# compile time of full information. `make build DEBUG_INFO=-g` for gdb's
# view of local variables.
DEBUG_INFO ?= -g1
# Every tree compiles each target's files eight at a time as one unit,
# which parses the shared headers once per eight files: a third less
# compile time. `UNITY=OFF` for the fastest rebuild of one changed file,
# and to see that each file compiles on its own includes.
UNITY ?= ON
UNITY_FLAGS = -DCMAKE_UNITY_BUILD=$(UNITY) -DCMAKE_UNITY_BUILD_BATCH_SIZE=8

deps:
	@bash scripts/install-deps.sh

build/build.ninja: | deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(UNITY_FLAGS) \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG"

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

# Prepares a local data directory and starts a one-node devnet with JSON-RPC
# on; later runs continue its chain, `make run FRESH=1` starts a new one.
run: build
	bash scripts/run.sh

test: build
	cd build && ctest $(CTEST_FLAGS) -LE nodes && ctest $(NODE_CTEST_FLAGS)

# AddressSanitizer and UndefinedBehaviorSanitizer with clang: every target
# but the benchmarks, the fuzz targets among them (with libFuzzer's coverage
# in every object), all checked by the thread-safety analysis.
build-asan/build.ninja: | deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  $(UNITY_FLAGS) "-DCMAKE_CXX_FLAGS_DEBUG=$(DEBUG_INFO)" -DTESSIVORA_SANITIZE=ON -DTESSIVORA_FUZZ=ON

build-asan: deps build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)

test-asan: test-asan-units test-asan-nodes

test-asan-units: build-asan
	cd build-asan && ctest $(CTEST_FLAGS) -LE nodes

test-asan-nodes: build-asan
	cd build-asan && ctest $(NODE_CTEST_FLAGS)

# ThreadSanitizer with clang: the test programs that switch no fiber stacks
# (cmake/TessivoraTest.cmake), which ctest runs.
build-tsan/build.ninja: | deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  $(UNITY_FLAGS) "-DCMAKE_CXX_FLAGS_DEBUG=$(DEBUG_INFO)" -DTESSIVORA_TSAN=ON

build-tsan: deps build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target tsan_tests

test-tsan: build-tsan
	cd build-tsan && ctest $(CTEST_FLAGS) -LE nodes

bench: build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

fuzz: deps
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan
