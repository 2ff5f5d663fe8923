#!/usr/bin/env bash
# Checks the release packages that scripts/package.sh builds:
#   1. two builds from scratch, in separate folders, give the same bytes;
#   2. lintian finds no error in the .deb;
#   3. the .deb installs, and the installed program shows its main window
#      in a terminal (tmux) and ends with exit code 1 when Esc ends it;
#   4. the .deb removes, leaving none of its files behind.
#
#   bash scripts/test_packages.sh [SERVICE_ADDRESS]
#
# Installing needs root (or sudo). Elsewhere than in CI, without either,
# steps 3 and 4 are skipped and the script says so. The packages of the
# second build stay in out/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh
qv_package_deps check
# Both programs are built as CI builds everything: a warning fails them.
export QV_PACKAGE_WERROR=ON
export LC_ALL=C.UTF-8
unset TMUX

timeout_s=60  # for the program to show its window, and to end
first=build-package-check
second=build-package
arch=$(dpkg --print-architecture)

echo "-- two builds from scratch"
QV_PACKAGE_BUILD=$first QV_PACKAGE_OUT=$first/packages bash scripts/package.sh "$@"
bash scripts/package.sh "$@"
deb=$(cd out/packages && ls quorvane_*_"$arch".deb)
zip=$(cd out/packages && ls quorvane-*-win32.zip)
for f in "$deb" "$zip"; do
  if ! cmp "$first/packages/$f" "out/packages/$f"; then
    echo "FAIL: $f differs between two builds of the same sources" >&2
    exit 1
  fi
  echo "same bytes twice: $f ($(stat -c %s "out/packages/$f") bytes, sha256 $(sha256sum <"out/packages/$f" | cut -c1-16)...)"
done
rm -rf "$first"
deb=out/packages/$deb
zip=out/packages/$zip

echo "-- the Windows archive"
listed=$(unzip -Z1 "$zip" | tr '\n' ' ')
if [ "$listed" != "quorvane.exe README.txt " ]; then
  echo "FAIL: $zip holds \"$listed\", not quorvane.exe and README.txt" >&2
  exit 1
fi
if [ "$(unzip -p "$zip" quorvane.exe | head -c 2)" != MZ ]; then
  echo "FAIL: quorvane.exe in $zip is no Windows program" >&2
  exit 1
fi
if unzip -p "$zip" README.txt | grep -q $'[^\r]$\|^$'; then
  echo "FAIL: README.txt in $zip has lines that do not end in CR LF" >&2
  exit 1
fi
echo "quorvane.exe and README.txt (CR LF)"

echo "-- lintian"
lintian_rc=0
report=$(lintian --info --fail-on error "$deb" 2>&1) || lintian_rc=$?
printf '%s\n' "$report" | grep -v '^running with root privileges' || true
if [ "$lintian_rc" -ne 0 ]; then
  echo "FAIL: lintian reports errors in $deb (exit code $lintian_rc)" >&2
  exit 1
fi
echo "lintian: no errors"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo="sudo -n"
  elif [ -n "${CI:-}" ]; then
    echo "FAIL: installing the .deb needs root or sudo, and CI must install it" >&2
    exit 1
  else
    echo "-- SKIPPED: installing, starting and removing the .deb need root or sudo"
    exit 0
  fi
fi

echo "-- install"
# Whatever this run installs goes again, however the script ends.
qv_on_exit "$sudo dpkg -r quorvane >/dev/null 2>&1"
$sudo dpkg -i "$deb"
dpkg-query -W -f='${Package} ${Version} ${db:Status-Status}\n' quorvane
files=$(dpkg -L quorvane)
if [ ! -x /usr/bin/quorvane ]; then
  echo "FAIL: no /usr/bin/quorvane after installing" >&2
  exit 1
fi

echo "-- the installed program in tmux: its main window, then Esc"
work=$(mktemp -d)
qv_on_exit "tmux -S '$work/tmux.sock' kill-server 2>/dev/null; rm -rf '$work'"
tmux_() { tmux -u -S "$work/tmux.sock" -f /dev/null "$@"; }
# The working folder is an empty one: the main window needs no qqwry.dat.
# The shell writes the exit code to a file once the program has ended.
tmux_ new-session -d -x 80 -y 24 -s qv -c "$work" \
  "env TERM=screen /usr/bin/quorvane 2>stderr.txt; echo \$? >code.tmp; mv code.tmp code"
screen_text() { tmux_ capture-pane -p -t qv 2>/dev/null || true; }
wait_for() {  # wait_for WHAT COMMAND...: polls until COMMAND succeeds
  local what=$1; shift
  local deadline=$((SECONDS + timeout_s))
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAIL: no $what within ${timeout_s}s; the screen:" >&2
      screen_text >&2
      [ -s "$work/stderr.txt" ] && { echo "its standard error:" >&2; cat "$work/stderr.txt" >&2; }
      exit 1
    fi
    sleep 0.1
  done
}
query_shown() { screen_text | grep -qF '[>查询<]'; }  # the main window, Query focused
wait_for "main window" query_shown
echo "main window shown"
tmux_ send-keys -t qv Escape
wait_for "end of the program after Esc" test -f "$work/code"
code=$(cat "$work/code")
if [ "$code" != 1 ]; then
  echo "FAIL: the program ended with exit code $code, not 1" >&2
  cat "$work/stderr.txt" >&2
  exit 1
fi
if [ -s "$work/stderr.txt" ]; then
  echo "FAIL: the program wrote to standard error:" >&2
  cat "$work/stderr.txt" >&2
  exit 1
fi
echo "ended with exit code 1, nothing on standard error"

echo "-- remove"
$sudo dpkg -r quorvane
if dpkg -L quorvane >/dev/null 2>&1; then
  echo "FAIL: dpkg still lists quorvane's files after removal" >&2
  exit 1
fi
# Its files are gone, and of its folders only those that others share are
# left.
left=""
while IFS= read -r path; do
  [ -n "$path" ] && [ "$path" != /. ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    [ -z "$(ls -A "$path")" ] && left+=" $path"
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=" $path"
  fi
done <<<"$files"
if [ -n "$left" ]; then
  echo "FAIL: left behind after removal:$left" >&2
  exit 1
fi
echo "removed, nothing left"
echo "== the packages passed"
