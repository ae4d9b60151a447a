# Morvane: top-level commands. See README.md.
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo demo-upload gui bench fuzz clean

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

clean:
	rm -rf build build-asan build-fuzz
