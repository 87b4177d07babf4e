# Quick start: `make demo` and `make test`. Both install what is missing first.
BUILD  ?= build
PYTHON ?= python3
JOBS   ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test test-cpp test-python demo install bench clean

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
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q tests/python

test: test-cpp test-python

# Builds and installs the module with pip (the build tree under build/ keeps it incremental).
install: setup
	$(PYTHON) -m pip install -q --no-build-isolation .

demo: install
	cd examples && $(PYTHON) demo.py

# Benchmark of the current tree, built Release: `make bench`, `make bench BENCH_SIZES=64K,1M`,
# `make bench BENCH_QUICK=1` (a smoke run). Generated inputs are cached under build/bench-data/.
BENCH_SIZES ?=
BENCH_QUICK ?=
bench: build
	@grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' $(BUILD)/CMakeCache.txt || { \
	  echo "bench: reconfiguring $(BUILD) as a Release build"; \
	  cmake -DCMAKE_BUILD_TYPE=Release $(BUILD) && cmake --build $(BUILD) -j $(JOBS); }
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/run.py \
	  $(if $(BENCH_SIZES),--sizes $(BENCH_SIZES)) $(if $(filter-out 0,$(BENCH_QUICK)),--quick)

clean:
	rm -rf $(BUILD) build/pip-*
