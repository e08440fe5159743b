#!/usr/bin/env bash
# The Debian packages Kaltstartbord needs, in one place, and their
# installation. Each group includes the ones before it:
#   build  configure and compile the launcher (make, make run); configuring
#          always needs GoogleTest and libvterm
#   test   build and run the test suite (make test); the router bed of the
#          --upnp tests (iproute2, nftables, miniupnpd, upnpc, stund) is
#          started by the tests themselves, never as a service
#   ci     everything .ci/run does: sanitizers, fuzzing, benchmark, and
#          the Windows build and its tests under wine
#   windows  test, plus cross-building for Windows and running it under
#          wine (make windows, make windows-test, make windows-zip)
#   deb    build, plus what the Debian package is made with (make deb)
#
#   tools/deps.sh [build|test|windows|deb|ci]   install what is missing (default: test)
#   tools/deps.sh --check GROUP     only check: name what is missing and fail
#   tools/deps.sh --list [GROUP]    print the group's packages, one line
#
# As root the missing packages are installed with apt-get (one update, then
# an install of just those). Otherwise, and always with --check, the script
# stops with the command to run. Without dpkg-query (not Debian) it only
# names the packages.
set -euo pipefail

build=(cmake make g++ pkg-config libgtest-dev libvterm-dev libminiupnpc-dev)
# iproute2: ip, for the tests between network namespaces; nftables,
# miniupnpd-nftables, miniupnpc and stun-server: the router of the UPnP tests
test=(dosbox nasm iproute2 nftables miniupnpd-nftables miniupnpc stun-server)
windows=(g++-mingw-w64-x86-64-posix wine wine64)
deb=(dpkg-dev)
ci=(clang libclang-rt-dev llvm valgrind dialog file lintian debootstrap)

me=tools/deps.sh

packagesOf() {
    case "$1" in
    build) echo "${build[*]}" ;;
    test) echo "${build[*]} ${test[*]}" ;;
    windows) echo "${build[*]} ${test[*]} ${windows[*]}" ;;
    deb) echo "${build[*]} ${deb[*]}" ;;
    ci) echo "${build[*]} ${test[*]} ${windows[*]} ${deb[*]} ${ci[*]}" ;;
    *) echo "$me: unknown group '$1' (build, test, windows, deb or ci)" >&2; exit 2 ;;
    esac
}

if [[ "${1:-}" == --list ]]; then
    packagesOf "${2:-test}"
    exit 0
fi
checkOnly=
if [[ "${1:-}" == --check ]]; then
    checkOnly=yes
    shift
fi
read -r -a wanted <<<"$(packagesOf "${1:-test}")"

if ! command -v dpkg-query >/dev/null; then
    echo "$me: cannot check packages here (no dpkg-query); needed: ${wanted[*]}" >&2
    exit 0
fi

missing=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
((${#missing[@]})) || exit 0

if [[ -n $checkOnly || "$(id -u)" != 0 ]]; then
    echo "$me: missing Debian packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "    sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "$me: installing the missing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
# miniupnpd must not run as the machine's own service: the tests start
# their own in a namespace. Debian leaves it off by default; a running
# one left by the package is stopped.
if [[ " ${missing[*]} " == *" miniupnpd"* ]] && command -v service >/dev/null && service miniupnpd status >/dev/null 2>&1; then
    service miniupnpd stop || true
fi
