# Morvane: top-level commands. See README.md.
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo demo-upload gui bench fuzz clean windows windows-test

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

demo: build
	@bash scripts/demo.sh

demo-upload: build
	@bash scripts/demo-upload.sh

gui: build
	./build/bin/morvane

bench: build
	@bash bench/run.sh

# Each fuzz target runs FUZZ_SECONDS (60 by default) on a copy of its corpus;
# FUZZ_KEEP=1 adds the inputs that found new coverage to tests/fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_KEEP=$(FUZZ_KEEP) bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The Windows program (MinGW-w64) in dist/morvane-windows-x64.zip; the
# libraries it links are built once and kept under build-windows/.
windows: deps
	@JOBS=$(JOBS) bash scripts/windows.sh

# The core and command-line tests of the Windows program, under wine.
windows-test: deps
	@JOBS=$(JOBS) bash scripts/windows-test.sh

clean:
	rm -rf build build-asan build-fuzz build-windows/build build-windows/stage
