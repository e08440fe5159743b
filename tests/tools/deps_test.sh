#!/usr/bin/env bash
# tools/deps.sh against a faked package database: dpkg-query, id and apt-get
# are stand-ins in front of PATH, so nothing is installed for real. Each case
# names the packages the fake reports missing, the user id, and what must
# follow: the exit status, a line of the output, and the apt-get calls.
#
# Also: the README's set-up section names every package of the list.
#
#   tests/tools/deps_test.sh PATH_TO_DEPS_SH PATH_TO_README
set -uo pipefail
deps=$1
readme=$2
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

cat >"$fake/dpkg-query" <<'FAKE'
#!/bin/sh
# dpkg-query -W -f=... PACKAGE: installed unless named in FAKE_MISSING.
for package; do :; done
case " $FAKE_MISSING " in
*" $package "*) echo "dpkg-query: no packages found matching $package" >&2; exit 1 ;;
esac
printf 'install ok installed'
FAKE
cat >"$fake/id" <<'FAKE'
#!/bin/sh
echo "$FAKE_UID"
FAKE
cat >"$fake/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
[ "$1" != install ] || [ -z "$FAKE_APT_FAILS" ]
FAKE
chmod +x "$fake"/*

failures=0
# name | missing | uid | group | status | line the output must hold | apt-get calls (; between)
cases=(
"none missing|||test|0||"
"user, one test package missing|nasm|1000|test|1|    sudo apt-get install nasm|"
"user, build and test packages missing|g++ libvterm-dev|1000|test|1|    sudo apt-get install g++ libvterm-dev|"
"root installs just the missing ones|dosbox file|0|ci|0|tools/deps.sh: installing the missing Debian packages: dosbox file|apt-get update;apt-get install -y --no-install-recommends dosbox file"
"a group leaves out what it does not need|valgrind|1000|build|0||"
"the build group: configuring needs GoogleTest and libvterm|libgtest-dev libvterm-dev|1000|build|1|    sudo apt-get install libgtest-dev libvterm-dev|"
"the build group needs no emulator, assembler or ip|dosbox nasm iproute2|1000|build|0||"
"the Windows group: the cross compiler, wine and what the tests need|g++-mingw-w64-x86-64-posix wine libgtest-dev|1000|windows|1|    sudo apt-get install libgtest-dev g++-mingw-w64-x86-64-posix wine|"
"the test group needs no wine|wine64|1000|test|0||"
"ci includes the Windows group|wine64|0|ci|0||apt-get update;apt-get install -y --no-install-recommends wine64"
"root, apt-get fails|nasm|0|test|100||apt-get update;apt-get install -y --no-install-recommends nasm"
"check only: root is told, nothing is installed|cmake|0|--check build|1|    sudo apt-get install cmake|"
"check only, nothing missing|||--check build|0||"
"the deb group: the build and dpkg-dev, no emulator|dpkg-dev dosbox|1000|deb|1|    sudo apt-get install dpkg-dev|"
"ci includes the deb group and the package checks|dpkg-dev lintian|0|ci|0||apt-get update;apt-get install -y --no-install-recommends dpkg-dev lintian"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name missing uid group status line calls <<<"$row"
    log="$fake/log"
    : >"$log"
    fails=
    [[ $status == 100 ]] && fails=yes
    output=$(PATH="$fake:$PATH" FAKE_MISSING="$missing" FAKE_UID="${uid:-1000}" FAKE_LOG="$log" \
        FAKE_APT_FAILS="$fails" "$deps" $group 2>&1)
    got=$?
    want_calls=$(tr ';' '\n' <<<"$calls")
    problem=
    if [[ $status == 100 ]]; then
        ((got != 0)) || problem="exit status 0, want a failure"
    elif ((got != status)); then
        problem="exit status $got, want $status"
    fi
    if [[ -n $line ]] && ! grep -qxF -- "$line" <<<"$output"; then
        problem+="${problem:+; }no line '$line'"
    fi
    if [[ "$(cat "$log")" != "$want_calls" ]]; then
        problem+="${problem:+; }apt-get calls [$(cat "$log")], want [$want_calls]"
    fi
    if [[ -n $problem ]]; then
        echo "FAIL: $name: $problem"
        echo "$output" | sed 's/^/    | /'
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
done
setup=$(sed -n '/^## Set-up/,/^## /p' "$readme")
for package in $("$deps" --list ci); do
    if grep -qw -- "$package" <<<"$setup"; then
        echo "ok: the README names $package"
    else
        echo "FAIL: the README's set-up section does not name the package $package"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
