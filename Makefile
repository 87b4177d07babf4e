# Quick start: `make demo` and `make test`. Both install what is missing first.
BUILD  ?= build
PYTHON ?= python3
JOBS   ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test test-cpp test-python demo install clean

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

clean:
	rm -rf $(BUILD) build/pip-*
