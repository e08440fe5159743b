#!/usr/bin/env bash
# Builds the Debian package kaltstartbord_VERSION_ARCH.deb in BUILD_DIR: a
# release build of its own with Debian's build flags (hardening included),
# installed stripped into a staging root with the program and the relay
# (kaltstartbord-relay) in /usr/games, their man pages in sections 6 and 8,
# the relay's systemd unit (installed, not enabled) and the README, the example game directory,
# the copyright file and the changelog under /usr/share/doc/kaltstartbord/.
# The run-time dependencies come from dpkg-shlibdeps; dosbox is recommended
# (for --play), and so is the package of the UPnP library, which the program
# loads only for --upnp (dlopen, so dpkg-shlibdeps does not see it). The
# package is built by dpkg-deb, owned by root.
#
#   packaging/deb.sh BUILD_DIR
#
# DEB_MAINTAINER sets the Maintainer field ("Name <address>").
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=$(nproc)
((jobs <= 8)) || jobs=8
maintainer=${DEB_MAINTAINER:-Kaltstartbord developers <kaltstartbord@example.org>}

# Dates in the package from the last commit, so that a rebuild of the same
# sources gives the same package.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games -DKALT_SYSTEMD_UNIT_DIR=/lib/systemd/system \
      -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$build" --target kaltstartbord kaltstartbord-relay -j"$jobs" >/dev/null

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
package=kaltstartbord
version=$(cache CMAKE_PROJECT_VERSION)
arch=$(dpkg --print-architecture)
deb=$build/${package}_${version}_${arch}.deb
# The staging root where dpkg-shlibdeps looks for a package's files.
work=$build/deb-work
stage=$work/debian/$package
doc=$stage/usr/share/doc/$package

rm -rf "$work"
DESTDIR=$stage cmake --install "$build" --strip >/dev/null
# What strip leaves that a program does not need (the compiler's notes).
strip --remove-section=.comment --remove-section=.note "$stage/usr/games/kaltstartbord" \
      "$stage/usr/games/kaltstartbord-relay"
gzip -9n "$stage/usr/share/man/man6/kaltstartbord.6" "$stage/usr/share/man/man8/kaltstartbord-relay.8" \
      "$doc/README.md" "$doc/DEVELOPING.md"
install -m 0644 "$root/packaging/copyright" "$doc/copyright"
cat >"$build/changelog" <<EOF
$package ($version) unstable; urgency=medium

  * Release $version of Kaltstartbord.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF
gzip -9nc "$build/changelog" >"$doc/changelog.gz"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/games/kaltstartbord" "$stage/usr/games/kaltstartbord-relay"

# dpkg-shlibdeps reads the package names from a debian/control and knows
# the package's root by its DEBIAN folder.
mkdir -p "$stage/DEBIAN"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
depends=$(cd "$work" &&
          dpkg-shlibdeps -O -e"debian/$package/usr/games/kaltstartbord" -e"debian/$package/usr/games/kaltstartbord-relay" |
          sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "$0: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# The package that holds the UPnP library the program loads by its SONAME
# (libminiupnpc17 for libminiupnpc.so.17), with the version its shlibs
# file asks for, if the build asks the router at all.
recommends=dosbox
soname=$(cache KALT_MINIUPNPC_SONAME)
if [[ -n $soname ]]; then
    upnp=$(dpkg-query -S "*/$soname" 2>/dev/null | sed -n '1s/[:,].*//p')
    [[ -n $upnp ]] || { echo "$0: no installed package holds $soname" >&2; exit 1; }
    shlibs=$({ cat /var/lib/dpkg/info/"$upnp".shlibs /var/lib/dpkg/info/"$upnp":"$arch".shlibs 2>/dev/null || true; } |
             awk -v lib="${soname%%.so.*}" -v ver="${soname##*.so.}" '$1 == lib && $2 == ver {$1 = $2 = ""; sub(/^ +/, ""); print; exit}')
    recommends+=", ${shlibs:-$upnp}"
fi

(cd "$stage" && find usr lib -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Recommends: $recommends
Section: games
Priority: optional
Description: launcher menu for DOOM v1.2 that writes its start command
 Kaltstartbord shows the full-screen, keyboard-driven launcher menu of
 DOOM v1.2 on an 80x25 DOS colour text screen in the terminal. The player
 picks the kind of game (IPX network, modem, null-modem or single player)
 and its start options, and the ready start command is written into the
 batch file DSTART.BAT in the game directory.
 .
 With --play it then runs DOSBox on that command, with the network link
 between two players set up over TCP or UDP.
 .
 kaltstartbord-relay, for a machine everyone can reach, lets players
 behind carrier-grade NAT play through it; its systemd unit is installed
 but not enabled.
EOF
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
