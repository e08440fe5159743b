#!/usr/bin/env bash
# The Debian package as a player gets it: lintian reports no error and no
# warning; installed with apt-get into a fresh Debian root (debootstrap
# from the mirror apt uses), `kaltstartbord --version`, `man 6
# kaltstartbord` and a launch in a pseudo-terminal work there (single
# player, RETURN: DSTART.BAT written); purged, it leaves no file behind.
#
#   tests/packaging/deb_test.sh DEB
#
# The install test needs root (debootstrap, chroot); without it that part is
# skipped with a note. DEB_TEST_MIRROR and DEB_TEST_SUITE override the
# mirror and the release of the fresh root (default: apt's Debian mirror and
# this system's release).
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 DEB" >&2
    exit 2
fi
deb=$(realpath "$1")
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
step() { echo "-- $*"; }
die() { echo "FAIL: $*" >&2; exit 1; }

step "lintian"
command -v lintian >/dev/null || die "lintian is not installed (tools/deps.sh ci)"
lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || die "lintian reports errors or warnings"
[[ $(dpkg-deb -f "$deb" Recommends) == *dosbox* ]] || die "dosbox is not recommended"
# The UPnP library is loaded only for --upnp: recommended, not a dependency.
[[ $(dpkg-deb -f "$deb" Recommends) == *libminiupnpc* ]] || die "the UPnP library is not recommended"
[[ $(dpkg-deb -f "$deb" Depends) != *libminiupnpc* ]] || die "the UPnP library is a dependency"

if ((EUID != 0)); then
    echo "SKIP: the install test needs root (debootstrap and chroot); lintian passed"
    exit 0
fi
command -v debootstrap >/dev/null || die "debootstrap is not installed (tools/deps.sh ci)"

# The mirror and release apt uses on this system.
mirror=${DEB_TEST_MIRROR:-$(sed -n 's/^URIs: *\(.*\/debian\)\/\?$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)}
mirror=${mirror:-$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\/debian\)\/\? .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n1)}
mirror=${mirror:-http://deb.debian.org/debian}
suite=${DEB_TEST_SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}

work=$(mktemp -d)
root=$work/root
cleanup() {
    [[ -n ${session:-} ]] && kill "$session" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

step "a fresh $suite root from $mirror (debootstrap, minbase with man-db)"
debootstrap --variant=minbase --include=man-db "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; die "debootstrap failed"; }
# Everything in the root but the package system's own records and caches.
files() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp \
        -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log \) -prune \
        -o -print | LC_ALL=C sort)
}
files >"$work/before"
inRoot() {
    chroot "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/games HOME=/root \
        TERM=xterm-256color LANG=C.UTF-8 "$@"
}

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
inRoot apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; die "apt-get install failed"; }

step "kaltstartbord --version"
got=$(inRoot kaltstartbord --version)
[[ $got == "kaltstartbord $version" ]] || die "--version says '$got', want 'kaltstartbord $version'"
[[ $(inRoot sh -c 'command -v kaltstartbord') == /usr/games/kaltstartbord ]] || die "not in /usr/games"

step "man 6 kaltstartbord"
page=$(inRoot env MANPAGER=cat MANWIDTH=80 man 6 kaltstartbord 2>&1) || die "man 6 kaltstartbord: $page"
grep -q 'KALTSTARTBORD(6)' <<<"$page" || die "man 6 kaltstartbord shows no KALTSTARTBORD(6) page"
grep -q 'DSTART.BAT' <<<"$page" || die "the man page does not describe DSTART.BAT"

step "a launch in a pseudo-terminal: the example game directory, single player, RETURN"
cp -r "$root/usr/share/doc/$package/examples/doom12" "$root/tmp/game"
keys=$work/keys
log=$work/screen
mkfifo "$keys"
: >"$log"
script -q -f -e -c "stty rows 25 cols 80; exec chroot '$root' env -i PATH=/usr/bin:/bin:/usr/games \
    HOME=/root TERM=xterm-256color LANG=C.UTF-8 kaltstartbord -C /tmp/game" "$log" <"$keys" >/dev/null &
session=$!
exec 3>"$keys"
# Waits, at most 10 s, for TEXT in what the program has written so far,
# read character by character (the screen holds no line ends), keeping the
# last characters as long as TEXT.
waitFor() {
    local deadline=$((SECONDS + 10)) last= c
    while ((SECONDS < deadline)) && IFS= read -r -N 1 -t $((deadline - SECONDS)) c; do
        last+=$c
        ((${#last} <= ${#1})) || last=${last:1}
        [[ $last == "$1" ]] && return 0
    done < <(tail -c +1 -f --pid="$session" "$log")
    die "no '$1' on the screen: $(tr -c '[:print:]\n' '.' <"$log" | tail -c 2000)"
}
waitFor "SELECT CONNECT TYPE:"
printf '4' >&3
waitFor "RETURN to Start the Game"  # only the changed cells are drawn
printf '\r' >&3
timeout 10 tail -f --pid="$session" /dev/null || die "still running 10 s after RETURN"
status=0
wait "$session" || status=$?
session=
exec 3>&-
((status == 0)) || die "the launch ended with status $status"
line=$(cat "$root/tmp/game/DSTART.BAT")
[[ $line == $'doom.exe -devparm -warp 1 1 -skill 3\r' ]] || die "DSTART.BAT holds '$line'"
rm -rf "$root/tmp/game"

step "apt-get purge $package: nothing left behind"
inRoot apt-get purge -y --autoremove "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; die "purge failed"; }
rm -f "$root/tmp/$(basename "$deb")"
files >"$work/after"
diff "$work/before" "$work/after" || die "the root differs after the purge"
left=$(cd "$root" && find . -xdev -name "*$package*" -print)
[[ -z $left ]] || die "left behind: $left"
echo "ok: $deb"
