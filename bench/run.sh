#!/usr/bin/env bash
# Builds the product in BUILD_DIR (configuring it as Release when it is not
# configured yet), the same product waiting with select() (KALT_FORCE_SELECT,
# as on macOS) in BUILD_DIR/select, and the benchmark harness in
# BUILD_DIR/bench, then prints the figures of kaltstartbord beside `dialog
# --menu`, with the idle and ESC figures of the select() build, and then
# those of kaltstartbord-relay under load (bench_relay). Extra arguments go
# to kalt_bench (--runs N, --callgrind-runs N, --idle-ms N).
#
# Installs dialog when it is missing and we are root; without it the dialog
# column is left out with a note. Targets are reported, never enforced: the
# script fails only when the benchmark cannot run.
#
#   bench/run.sh BUILD_DIR [kalt_bench options]
set -euo pipefail

if (($# < 1)); then
    echo "usage: $0 BUILD_DIR [kalt_bench options]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
jobs=$(nproc)

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target kaltstartbord kaltstartbord-relay -j"$jobs" >/dev/null
cmake -S "$root/bench" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/bench" -j"$jobs" >/dev/null

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# The select() build: the product alone, configured like BUILD_DIR.
cmake -S "$root" -B "$build/select" -DBUILD_TESTING=OFF -DKALT_FORCE_SELECT=ON \
      -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" \
      -DKALT_STATIC="$(cache KALT_STATIC)" -DKALT_SANITIZE="$(cache KALT_SANITIZE)" >/dev/null
cmake --build "$build/select" --target kaltstartbord -j"$jobs" >/dev/null

args=(--kalt "$build/kaltstartbord" --kalt-select "$build/select/kaltstartbord"
      --game-dir "$root/examples/doom12")

if ! command -v dialog >/dev/null && ((EUID == 0)) && command -v apt-get >/dev/null; then
    echo "installing dialog for the benchmark"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends dialog >/dev/null 2>&1 ||
        { apt-get update >/dev/null 2>&1 && apt-get install -y --no-install-recommends dialog >/dev/null 2>&1; } ||
        echo "could not install dialog"
fi
if command -v dialog >/dev/null; then
    args+=(--dialog "$(command -v dialog)")
    dialog_version=$(dialog --version 2>/dev/null | head -n1)
else
    args+=(--no-dialog "dialog is not installed (and could not be installed here)")
    dialog_version="-"
fi

if [[ $(cache KALT_SANITIZE) == ON ]]; then
    echo "note: $build is a sanitizer build; its figures say little, and callgrind is skipped"
    args+=(--no-valgrind)
elif command -v valgrind >/dev/null; then
    args+=(--valgrind "$(command -v valgrind)")
else
    echo "note: valgrind is not installed; the instruction count is skipped"
    args+=(--no-valgrind)
fi

cxx=$(cache CMAKE_CXX_COMPILER)
echo "kaltstartbord $build/kaltstartbord: $("$cxx" --version | head -n1), build type $(cache CMAKE_BUILD_TYPE)," \
     "$(file -b "$build/kaltstartbord" | grep -o -E 'statically linked|dynamically linked' || echo 'linkage unknown')"
echo "dialog: $dialog_version"
"$build/bench/kalt_bench" "${args[@]}" "$@"
# The relay under a game load and a flood on loopback, with a null-modem
# pair beside them (about 45 s).
"$build/bench/bench_relay" --relay "$build/kaltstartbord-relay"
