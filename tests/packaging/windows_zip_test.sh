#!/usr/bin/env bash
# The Windows zip as a player gets it: unpacked, it holds the program,
# README.txt with CR LF line ends that names DOSBox, playing with a friend
# and the settings file, LICENSE.txt, and the example game directory; the
# program runs under wine from the unpacked folder (--version there, then
# the end-to-end tests of the Windows program against the unpacked copy).
#
#   tests/packaging/windows_zip_test.sh ZIP WINDOWS_BUILD_DIR BUILD_DIR
#
# BUILD_DIR is the Linux test build the wine end-to-end tests are built in.
set -euo pipefail

if (($# != 3)); then
    echo "usage: $0 ZIP WINDOWS_BUILD_DIR BUILD_DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
zip=$(realpath "$1")
windows_build=$(realpath "$2")
build=$3
name=$(basename "$zip" .zip)
version=${name#kaltstartbord-}
version=${version%-windows-x86_64}
die() { echo "FAIL: $*" >&2; exit 1; }

# Unpacked next to the Windows build, where the end-to-end tests find it.
out=$windows_build/zip-test
rm -rf "$out"
mkdir -p "$out"
(cd "$out" && cmake -E tar xf "$zip")
dir=$out/$name
[[ -d $dir ]] || die "$zip holds no folder $name"

echo "-- the files"
want=$(printf '%s\n' LICENSE.txt README.txt kaltstartbord.exe \
    $(cd "$root/examples/doom12" && ls | grep -v '^DSTART.BAT$' | sed 's|^|doom12/|') | LC_ALL=C sort)
got=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[[ $got == "$want" ]] || die "the zip holds [$got], want [$want]"
for f in "$root"/examples/doom12/*; do
    [[ $(basename "$f") == DSTART.BAT ]] || cmp -s "$f" "$dir/doom12/$(basename "$f")" ||
        die "doom12/$(basename "$f") differs from the example"
done
for f in README.txt LICENSE.txt; do
    [[ -s $dir/$f ]] || die "$f is empty"
    if grep -q -v $'\r$' "$dir/$f"; then die "$f has a line without CR LF"; fi
done
for text in 'DOSBox 0.74-3' '--join' '%APPDATA%\kaltstartbord\config' "Kaltstartbord $version"; do
    grep -q -F -- "$text" "$dir/README.txt" || die "README.txt does not say '$text'"
done
file -b "$dir/kaltstartbord.exe" | grep -q 'PE32+ executable.*x86-64' || die "kaltstartbord.exe is no x86-64 Windows program"

echo "-- kaltstartbord.exe --version under wine, in the unpacked folder"
prefix=$(mktemp -d)
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
got=$(cd "$dir" && WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    timeout 120 wine ./kaltstartbord.exe --version | tr -d '\r')
[[ $got == "kaltstartbord $version" ]] || die "--version says '$got', want 'kaltstartbord $version'"

echo "-- the end-to-end tests of the Windows program against the unpacked one"
cmake -S "$root" -B "$build" -DKALT_WINDOWS_PROGRAM="$dir/kaltstartbord.exe" \
    -DKALT_WINDOWS_STANDIN="$windows_build/tests/windows/emulator_standin.exe" >/dev/null
cmake --build "$build" --target wine_e2e_tests -j"$(nproc)" >/dev/null
ctest --test-dir "$build" --output-on-failure -R '^Wine'
echo "ok: $zip"
