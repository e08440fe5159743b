# Thin wrapper around CMake. Every target first makes sure the Debian
# packages it needs are there (tools/deps.sh; DEPS=true skips that): `make
# run` and `make test` install what is missing (as root), all the others
# only check and name the command that would.
BUILD   ?= build
PREFIX  ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
DEPS    ?= tools/deps.sh
WINDOWS_BUILD ?= build-windows
WINDOWS_TOOLCHAIN = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
DEB_BUILD ?= build-deb

# The package group the targets below need (tools/deps.sh build|test|windows|ci);
# prerequisites inherit it from the target asked for.
DEPS_GROUP = build
test: DEPS_GROUP = test
bench: DEPS_GROUP = ci
windows windows-test windows-zip: DEPS_GROUP = windows
deb: DEPS_GROUP = deb
DEPS_CHECK = --check
run test: DEPS_CHECK =

# Under `make -jN` the inner build takes its jobs from make's own job slots
# (the recipe is marked with +); otherwise it gets one job per processor.
JOBS_FLAG = $$(case "$$MAKEFLAGS" in *jobserver*) ;; *) echo -j$(JOBS) ;; esac)
BUILD_CMD = cmake --build $(BUILD) $(JOBS_FLAG)

.PHONY: all configure run test bench install clean windows windows-test windows-zip deb

all: configure
	+$(BUILD_CMD)

# Configures on the first call and on every call that gives CMAKE_FLAGS, so
# the flags always take effect.
configure:
	$(DEPS) $(DEPS_CHECK) $(DEPS_GROUP)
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

# Cross-builds $(WINDOWS_BUILD)/kaltstartbord.exe with mingw-w64 (static:
# no DLLs beyond Windows' own) and the tests that run under wine.
windows:
	$(DEPS) $(DEPS_CHECK) $(DEPS_GROUP)
ifeq ($(strip $(CMAKE_FLAGS)),)
	@test -f $(WINDOWS_BUILD)/CMakeCache.txt || { echo "cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_TOOLCHAIN)"; \
	    cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_TOOLCHAIN); }
else
	cmake -S . -B $(WINDOWS_BUILD) $(WINDOWS_TOOLCHAIN) $(CMAKE_FLAGS)
endif
	+cmake --build $(WINDOWS_BUILD) $(JOBS_FLAG)

# The Windows unit tests under wine, then the end-to-end tests of the
# Windows program: the Linux test build runs it under wine in a
# pseudo-terminal.
windows-test: windows configure
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure
	cmake -S . -B $(BUILD) -DKALT_WINDOWS_PROGRAM=$(abspath $(WINDOWS_BUILD))/kaltstartbord.exe -DKALT_WINDOWS_STANDIN=
	+$(BUILD_CMD) --target wine_e2e_tests
	ctest --test-dir $(BUILD) --output-on-failure -R '^Wine'

# The program stripped, its man page and its documentation under PREFIX
# (and DESTDIR, for staging).
install: all
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

# kaltstartbord_VERSION_ARCH.deb in $(DEB_BUILD), from a release build of
# its own (packaging/deb.sh).
deb:
	$(DEPS) $(DEPS_CHECK) $(DEPS_GROUP)
	packaging/deb.sh $(DEB_BUILD)

# kaltstartbord-VERSION-windows-x86_64.zip in $(WINDOWS_BUILD): the program,
# README.txt, the licence and the example game directory.
windows-zip: windows
	+cmake --build $(WINDOWS_BUILD) --target windows_zip

bench:
	$(DEPS) $(DEPS_CHECK) $(DEPS_GROUP)
	bench/run.sh $(BUILD)-bench

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(DEB_BUILD)
