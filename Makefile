# Quick start: `make demo` and `make test`. Both install what is missing first.
BUILD  ?= build
PYTHON ?= python3
JOBS   ?= $(shell nproc)
# The Python suites run on this many processes (pytest-xdist); 0 runs them in this one.
PYTEST_JOBS ?= $(JOBS)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test test-cpp test-python demo install bench bench-release bench-dispatch bench-detect bench-pathological savings clean \
        test-sanitize test-asan test-tsan fuzz fuzz-build fuzz-replay fuzz-seeds test-wheel

all: build

setup:
	@PYTHON=$(PYTHON) bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DVANTREL_WERROR=ON \
	  -DPython_EXECUTABLE=$$(command -v $(PYTHON)) $(CMAKE_FLAGS)

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-python: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q -n $(PYTEST_JOBS) tests/python

test: test-cpp test-python

# Builds and installs the module with pip (the build tree under build/ keeps it incremental).
install: setup
	PYTHON=$(PYTHON) bash scripts/pip-install.sh -q --no-build-isolation .

# The demo names the plugin that won each sample with the routing probe, built in the tree that
# pip has just built the module in (one more file to compile, nothing installed).
demo: install
	@tree=$$(ls -td build/pip-*/ | head -n 1); \
	  cmake --build "$$tree" --target route_probe >/dev/null && \
	  cd examples && VANTREL_ROUTE_PROBE="$(CURDIR)/$${tree}tests/route_probe" $(PYTHON) demo.py

# --- Sanitizers and fuzzing (kept out of `make test`) -----------------------------------------
# test-sanitize: the whole suite (the C++ tests in one shard per job, and pytest) under
# AddressSanitizer + UBSan, then the threaded C++ suites under ThreadSanitizer. -O1 with line
# tables: reports name lines, builds stay short; the line tables are compressed (-gz), which
# sanitizer reports read as they are.
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
SAN_FLAGS   ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -gz -DNDEBUG" -DVANTREL_WERROR=ON
# The suites that run threads: the shared dictionary, the duplicate tables, the dispatcher, the
# parallel road, the process-wide caches that threads race to fill, and every registered plugin
# on several threads at once.
TSAN_FILTER ?= DictionaryManager*:*Dedup*:PluginDispatcher*:Parallel*:Regex*:I18n*:Diagnostics*:RegisteredPlugins*
SAN_ENV      = UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The interpreter is a C program: libstdc++ must be there when ASan starts, or ASan cannot find
# the real __cxa_throw and the first C++ exception aborts the process.
ASAN_PRELOAD = $(shell $${CXX:-g++} -print-file-name=libasan.so) $(shell $${CXX:-g++} -print-file-name=libstdc++.so)

test-sanitize: test-asan test-tsan

test-asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVANTREL_SANITIZE=address,undefined $(SAN_FLAGS) \
	  -DPython_EXECUTABLE=$$(command -v $(PYTHON))
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SAN_ENV) ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  bash scripts/gtest-shards.sh $(ASAN_BUILD) vantrel_tests $(JOBS)
	# The interpreter itself is not built with ASan: preload the runtime, leave its leaks alone.
	$(SAN_ENV) ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$(ASAN_PRELOAD)" \
	  PYTHONPATH=$(CURDIR)/$(ASAN_BUILD)/python $(PYTHON) -m pytest -q -p no:cacheprovider -n $(PYTEST_JOBS) tests/python

test-tsan: setup
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DVANTREL_SANITIZE=thread $(SAN_FLAGS) \
	  -DPython_EXECUTABLE=$$(command -v $(PYTHON))
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target vantrel_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ./$(TSAN_BUILD)/vantrel_tests --gtest_filter='$(TSAN_FILTER)'

# fuzz: each target under fuzz/ for FUZZ_SECONDS (FUZZ_TARGETS picks some), with clang's libFuzzer,
# on FUZZ_JOBS processes per target. fuzz-seeds: rebuilds the plugin target's seeds from the samples.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_JOBS    ?= 1
FUZZ_CXX     ?= clang++-16

fuzz-build:
	@PYTHON=$(PYTHON) bash scripts/setup.sh fuzz-packages.txt
	CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTREL_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -gz -DNDEBUG" -DVANTREL_WERROR=ON \
	  -DPython_EXECUTABLE=$$(command -v $(PYTHON))
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	FUZZ_CXX=$(FUZZ_CXX) FUZZ_JOBS=$(FUZZ_JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# fuzz-replay: each seed under fuzz/corpus/ and each finding saved under fuzz-out/ once, without
# mutating: fails only on a known input, so CI stays repeatable (exploring is `make fuzz`).
fuzz-replay: fuzz-build
	FUZZ_CXX=$(FUZZ_CXX) bash scripts/fuzz.sh --replay $(FUZZ_BUILD) $(FUZZ_TARGETS)

fuzz-seeds: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) scripts/fuzz_seeds.py --packed

# test-wheel: `pip wheel .` (offline, Release, in build/pip-*), installed into a new virtual
# environment outside the tree, imported and run from elsewhere.
test-wheel: setup
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) PYTHON=$(PYTHON) bash scripts/test-wheel.sh

# Benchmark of the current tree, built Release: `make bench`, `make bench BENCH_SIZES=64K,1M`,
# `make bench BENCH_QUICK=1` (a smoke run). Generated inputs are cached under build/bench-data/.
BENCH_SIZES ?=
BENCH_QUICK ?=
bench: bench-release
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/run.py \
	  $(if $(BENCH_SIZES),--sizes $(BENCH_SIZES)) $(if $(filter-out 0,$(BENCH_QUICK)),--quick)
	@$(MAKE) --no-print-directory bench-dispatch
	@$(MAKE) --no-print-directory bench-pathological
	@$(MAKE) --no-print-directory savings

bench-release: build
	@grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' $(BUILD)/CMakeCache.txt || { \
	  echo "bench: reconfiguring $(BUILD) as a Release build"; \
	  cmake -DCMAKE_BUILD_TYPE=Release $(BUILD) && cmake --build $(BUILD) -j $(JOBS); }

# What each registered plugin costs the dispatcher: compress MB/s of a 4 MiB build log with
# 2, 16 and 47 never-matching plugins registered besides the real ones, on one processor.
BENCH_DISPATCH_SIZE ?= 4M
BENCH_DISPATCH_RUNS ?= $(if $(filter-out 0,$(BENCH_QUICK)),2,7)
bench-dispatch: bench-release
	cmake --build $(BUILD) -j $(JOBS) --target bench_dispatch
	./$(BUILD)/bench_dispatch --runs $(BENCH_DISPATCH_RUNS) \
	  $$($(PYTHON) bench/generate.py --out $(BUILD)/bench-data --kinds build_log --sizes $(BENCH_DISPATCH_SIZE))

# Memory and time on pathological inputs (one line repeated, an 8 MiB path, record floods, lines
# of "|", a million "{", deep XML, ...), each in a fresh interpreter pinned to 2 processors:
# `make bench-pathological BENCH_PATHO_SIZES=16M,64M BENCH_PATHO_ONLY=slash_token,deep_xml`;
# BENCH_QUICK=1 measures at 1M and 4M; BENCH_PATHO_CPUS=0 runs each input on every processor
# (default: pinned to 2), where the parallel road splits the input into more chunks.
BENCH_PATHO_SIZES ?=
BENCH_PATHO_ONLY ?=
BENCH_PATHO_CPUS ?=
bench-pathological: bench-release
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/pathological.py \
	  $(if $(BENCH_PATHO_SIZES),--sizes $(BENCH_PATHO_SIZES)) $(if $(BENCH_PATHO_ONLY),--only $(BENCH_PATHO_ONLY)) \
	  $(if $(BENCH_PATHO_CPUS),--cpus $(BENCH_PATHO_CPUS)) \
	  $(if $(filter-out 0,$(BENCH_QUICK)),--quick) --data-dir $(BUILD)/bench-data

# Real o200k_base tokens per family of the routing corpus and of the generated inputs at
# BENCH_SAVINGS_SIZE, beside a Drain3 lossless encoding of the same text (bench/savings.py).
BENCH_SAVINGS_SIZE ?= 1M
savings: bench-release
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/savings.py --size $(BENCH_SAVINGS_SIZE) \
	  --data-dir $(BUILD)/bench-data

# Detection time per plugin on one input (default: the dispatch benchmark's build log):
# make bench-detect BENCH_DETECT_FILE=path/to/log
BENCH_DETECT_FILE ?=
bench-detect: bench-release
	cmake --build $(BUILD) -j $(JOBS) --target bench_detect
	./$(BUILD)/bench_detect $(or $(BENCH_DETECT_FILE),$$($(PYTHON) bench/generate.py --out $(BUILD)/bench-data --kinds build_log --sizes $(BENCH_DISPATCH_SIZE))) --runs 3

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) build/pip-*
