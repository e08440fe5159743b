#!/usr/bin/env bash
# tools/portable_calls.sh on small sources: each case is a file, the exit
# status the check must give for it, and the line numbers it must list.
#
#   tests/tools/portable_calls_test.sh PATH_TO_PORTABLE_CALLS_SH
set -uo pipefail
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

failures=0
run() {  # name, expected status, expected listed lines (space-separated), source
    local name=$1 status=$2 lines=$3 file=$dir/case.cpp
    printf '%s\n' "$4" >"$file"
    local out rc
    out=$(bash "$check" "$file")
    rc=$?
    local listed
    listed=$(sed -n 's/^[^:]*:\([0-9]*\): .*/\1/p' <<<"$out" | tr '\n' ' ' | sed 's/ $//')
    if [[ $rc != "$status" || $listed != "$lines" ]]; then
        echo "FAIL $name: status $rc (want $status), lines '$listed' (want '$lines')"
        echo "$out"
        failures=$((failures + 1))
    fi
}

run "portable calls only" 0 "" 'int f() { int p[2]; return pipe(p); }
int g(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC); }'
run "Linux calls outside a condition" 1 "1 2 3 4" 'int a(int* p) { return pipe2(p, O_CLOEXEC); }
void b() { close_range(3, ~0U, 0); }
#include <pty.h>
const char* c = "/proc/self/status";'
run "the same under conditions, also nested and in #else" 0 "" '#ifdef __linux__
int a(int* p) { return pipe2(p, O_CLOEXEC); }
#if defined(CLOSE_RANGE_CLOEXEC)
void b() { close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); }
#endif
#else
int e = ENOMEDIUM;
#endif'
run "after the condition ends, it counts again" 1 "4" '#ifdef ENOMEDIUM
int a = ENOMEDIUM;
#endif
int b = ENOMEDIUM;'
run "comments and longer names do not count" 0 "" '// pipe2(p, 0) would do
/* a pidfd_open
   and /proc/self */ int mypipe2(int);
int O_PATHS = 1;'
run "code after a block comment counts" 1 "1" '/* x */ int a(int* p) { return pipe2(p, 0); }'

# The tree itself.
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! bash "$check" "$root/src" "$root/tests"; then
    echo "FAIL the tree: the lines above need a portable path beside them"
    failures=$((failures + 1))
fi
((failures == 0)) && echo "all cases pass"
exit $((failures > 0))
