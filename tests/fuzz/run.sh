#!/bin/sh
# Builds the libFuzzer targets with clang into BUILD_DIR and runs each one for
# SECONDS seconds (default 30) on its seed corpus. Exits non-zero when a build
# fails or a target finds a crash, a sanitizer report or a hang.
#
#   tests/fuzz/run.sh BUILD_DIR [SECONDS]
#
# New inputs go to BUILD_DIR/fuzz/<name>/corpus, reproducers of failures to
# BUILD_DIR/fuzz/<name>/; the seed corpus in the tree is only read.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [SECONDS]" >&2
    exit 2
fi
build=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" -DKALT_FUZZ=ON
cmake --build "$build" --target fuzz_targets -j"${JOBS:-4}"

status=0
for seeds in "$here"/corpus/*/; do
    name=$(basename "$seeds")
    target="$build/tests/fuzz/fuzz_$name"
    if [ ! -x "$target" ]; then
        echo "no fuzz target fuzz_$name for corpus $seeds" >&2
        status=1
        continue
    fi
    work="$build/fuzz/$name"
    mkdir -p "$work/corpus"
    echo "== fuzz_$name for ${seconds}s"
    if ! "$target" "$work/corpus" "$seeds" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1; then
        echo "fuzz_$name failed; reproducers in $work/" >&2
        status=1
    fi
done
exit $status
