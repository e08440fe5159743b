# Thin wrapper around CMake.
BUILD   ?= build
PREFIX  ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test bench install clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target kaltstartbord
	cd examples/doom12 && ../../$(BUILD)/kaltstartbord

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j2

bench:
	bench/run.sh $(BUILD)-bench

install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
