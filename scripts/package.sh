#!/usr/bin/env bash
# Builds the release packages into out/packages/:
#   quorvane_VERSION_ARCH.deb    the Linux (terminal) program, its manual page
#                                and docs, for Debian
#   quorvane-VERSION-win32.zip   quorvane.exe and a README.txt for Windows
#
#   bash scripts/package.sh [SERVICE_ADDRESS]
#
# SERVICE_ADDRESS is the blacklist service's IPv4 address, fixed into both
# programs (the build's QV_SERVICE_ADDRESS). Without it the packages are a
# test build that reaches 127.0.0.1 only.
#
# The same commit gives the same bytes: every timestamp is the commit's time
# (SOURCE_DATE_EPOCH), no build path reaches the programs, archives list
# their files in a fixed order with fixed owners and modes. Each run builds
# from scratch in QV_PACKAGE_BUILD (default build-package), which it empties
# first; QV_PACKAGE_OUT (default out/packages) receives the two files.
# QV_PACKAGE_WERROR=ON makes a compiler warning fail the builds, as in CI
# (scripts/test_packages.sh); it changes no byte of the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh
src=$PWD

address=${1:-}
if [ -n "$address" ]; then
  # Dotted decimal with no leading zeros: the program reads "010" as octal.
  part='(0|[1-9][0-9]{0,2})'
  if ! [[ $address =~ ^$part\.$part\.$part\.$part$ ]] ||
     [ "${BASH_REMATCH[1]}" -gt 255 ] || [ "${BASH_REMATCH[2]}" -gt 255 ] ||
     [ "${BASH_REMATCH[3]}" -gt 255 ] || [ "${BASH_REMATCH[4]}" -gt 255 ]; then
    echo "package.sh: \"$address\" is no IPv4 address (a.b.c.d, decimal)" >&2
    exit 2
  fi
fi

qv_package_deps

# The product version of the resource script's version block, e.g. 1.2.0
# from PRODUCTVERSION 1, 2, 0, 0: the one place it is written.
version=$(sed -n 's/^PRODUCTVERSION *\([0-9]\+\), *\([0-9]\+\), *\([0-9]\+\), *[0-9]\+ *$/\1.\2.\3/p' \
  res/quorvane.rc)
if [ -z "$version" ]; then
  echo "package.sh: no PRODUCTVERSION in res/quorvane.rc" >&2
  exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "package.sh: not a git work tree: set SOURCE_DATE_EPOCH to the sources' time" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "package.sh: note: the work tree has uncommitted changes; they are in the packages," \
    "but the time stamped on them is the last commit's" >&2
fi

build=${QV_PACKAGE_BUILD:-build-package}
out=${QV_PACKAGE_OUT:-out/packages}
rm -rf "$build"
mkdir -p "$build" "$out"
build=$(cd "$build" && pwd)
out=$(cd "$out" && pwd)
arch=$(dpkg --print-architecture)
deb_name=quorvane_${version}_${arch}.deb
zip_name=quorvane-${version}-win32.zip
rm -f "$out/$deb_name" "$out/$zip_name"

export TZ=UTC LC_ALL=C.UTF-8
umask 022
day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
change_date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
build_options=(-DQV_WERROR="${QV_PACKAGE_WERROR:-OFF}")
[ -n "$address" ] && build_options+=(-DQV_SERVICE_ADDRESS="$address")
# Source and build folders are named alike in every build; the later
# mapping wins where both match (the build folder lies inside the sources).
prefix_maps="-ffile-prefix-map=$src=. -ffile-prefix-map=$build=build"

# @VERSION@, @DATE@ (the commit's day), @CHANGE_DATE@ (its time, as a
# Debian changelog writes it) and @MAINTAINER@ in a template.
maintainer=$(sed -n 's/^Maintainer: *//p' scripts/package/control | head -n 1)
fill() {  # fill TEMPLATE > OUTPUT
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$day/g" -e "s/@CHANGE_DATE@/$change_date/g" \
    -e "s/@MAINTAINER@/$maintainer/g" "$1"
}

# ---- the Linux program and its Debian package ----

echo "-- the Linux program (Release)"
# Debian's hardening flags; -g is left out, since the program is stripped.
read_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --get "$1"; }
cxxflags="$(read_flags CPPFLAGS) $(read_flags CXXFLAGS) $prefix_maps"
ldflags=$(read_flags LDFLAGS)
cmake -S . -B "$build/linux" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${build_options[@]}" >/dev/null
cmake --build "$build/linux" -j"$QV_JOBS" --target quorvane

echo "-- $deb_name"
root=$build/deb/root
doc=$root/usr/share/doc/quorvane
install -d "$root/usr/bin" "$root/usr/share/man/man1" "$doc" "$root/DEBIAN"
install -m 0755 "$build/linux/src/ui/quorvane" "$root/usr/bin/quorvane"
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/quorvane"
fill scripts/package/quorvane.1.in | gzip -n -9 >"$root/usr/share/man/man1/quorvane.1.gz"
install -m 0644 README.md scripts/package/copyright "$doc/"
fill scripts/package/changelog.in | gzip -n -9 >"$doc/changelog.gz"

# dpkg-shlibdeps and dpkg-gencontrol work on a debian/ folder of their own.
work=$build/deb/work
install -d "$work/debian"
cp scripts/package/control "$work/debian/control"
fill scripts/package/changelog.in >"$work/debian/changelog"
(cd "$work" &&
  dpkg-shlibdeps -Tdebian/substvars -e"$root/usr/bin/quorvane" &&
  dpkg-gencontrol -pquorvane -P"$root" -fdebian/files -Tdebian/substvars)
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$out/$deb_name" >/dev/null

# ---- the Windows program and its archive ----

echo "-- quorvane.exe (Release, MinGW-w64)"
# No link time in the PE header; the symbols are left out.
bash scripts/build_windows.sh "$build/win" -DCMAKE_CXX_FLAGS="$prefix_maps" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp -s" "${build_options[@]}"

echo "-- $zip_name"
stage=$build/zip
mkdir -p "$stage"
install -m 0644 "$build/win/src/ui/quorvane.exe" "$stage/quorvane.exe"
# A test build says so on its first lines.
if [ -n "$address" ]; then
  note='/^@BUILD_NOTE@$/d'
else
  note='s/^@BUILD_NOTE@$/This is a test build: it asks the blacklist service at 127.0.0.1 only.\n/'
fi
# CR LF line ends, since Notepad before 2018 shows a text with bare LF ends
# as one line; UTF-8 with a byte order mark, so that Notepad of any age
# reads the Chinese button names right.
{ printf '\xef\xbb\xbf'; fill scripts/package/README-windows.txt.in | sed -e "$note" | sed -e 's/$/\r/'; } \
  >"$stage/README.txt"
touch --date="@$SOURCE_DATE_EPOCH" "$stage/quorvane.exe" "$stage/README.txt"
(cd "$stage" && zip -X -9 -q "$out/$zip_name" quorvane.exe README.txt)

echo "-- built:"
(cd "$out" && ls -l "$deb_name" "$zip_name")
if [ -z "$address" ]; then
  echo "package.sh: no service address given: these packages are a test build whose program" \
    "reaches the blacklist service at 127.0.0.1 only (bash scripts/package.sh a.b.c.d for a release)" >&2
fi
