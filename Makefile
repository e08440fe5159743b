# Thin wrapper around CMake. Every target first makes sure the Debian
# packages it needs are there (tools/deps.sh; DEPS=true skips that).
BUILD   ?= build
PREFIX  ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
DEPS    ?= tools/deps.sh

# The package group the targets below need (tools/deps.sh build|test|ci);
# prerequisites inherit it from the target asked for.
DEPS_GROUP = build
test: DEPS_GROUP = test
bench: DEPS_GROUP = ci

# Under `make -jN` the inner build takes its jobs from make's own job slots
# (the recipe is marked with +); otherwise it gets one job per processor.
BUILD_CMD = cmake --build $(BUILD) $$(case "$$MAKEFLAGS" in *jobserver*) ;; *) echo -j$(JOBS) ;; esac)

.PHONY: all configure run test bench install clean

all: configure
	+$(BUILD_CMD)

# Configures on the first call and on every call that gives CMAKE_FLAGS, so
# the flags always take effect.
configure:
	$(DEPS) $(DEPS_GROUP)
ifeq ($(strip $(CMAKE_FLAGS)),)
	@test -f $(BUILD)/CMakeCache.txt || { echo "cmake -S . -B $(BUILD)"; cmake -S . -B $(BUILD); }
else
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
endif

run: configure
	+$(BUILD_CMD) --target kaltstartbord
	cd examples/doom12 && $(abspath $(BUILD))/kaltstartbord

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j2

bench:
	$(DEPS) $(DEPS_GROUP)
	bench/run.sh $(BUILD)-bench

install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
