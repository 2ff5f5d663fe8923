#!/usr/bin/env bash
# Makes the README's pictures of the program again from the current builds,
# so they show what the program shows:
#   - the terminal program's main window and its results window, as text
#     captured from the Linux program run in tmux (scripts/lib/
#     terminal_pictures.py), written into the README between their marker
#     comments;
#   - the Windows program's two windows, as PNG images of quorvane.exe under
#     Wine and Xvfb (scripts/screenshots.sh), written beside the README as
#     README-main-window.png and README-results-window.png.
# Both run against a small qqwry.dat and the stand-in service on the
# loopback, in temporary folders that are removed afterwards.
#
#   bash scripts/pictures.sh [--only terminal|windows] [--no-build]
#        [--terminal-build DIR] [--windows-build DIR] [--readme FILE]
#
# The terminal build is a Linux build of the program (default: build, as
# scripts/run.sh makes it); the Windows build is a Windows build with tests,
# which holds the automation driver (default: build-win-tests, as
# scripts/test_windows.sh makes it). The programs are brought up to date in
# them first, unless --no-build.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
only=""
build=yes
terminal_build=build
windows_build='build-win-tests'
readme=README.md
while [ $# -gt 0 ]; do
  case $1 in
    --only|--terminal-build|--windows-build|--readme)
      [ $# -ge 2 ] || { echo "pictures.sh: $1 takes a value" >&2; exit 2; }
      case $1 in
        --only) only=$2 ;;
        --terminal-build) terminal_build=$2 ;;
        --windows-build) windows_build=$2 ;;
        --readme) readme=$2 ;;
      esac
      shift 2 ;;
    --no-build) build=no; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "pictures.sh: unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done
case $only in
  ""|terminal|windows) ;;
  *) echo "pictures.sh: --only takes terminal or windows, not '$only'" >&2; exit 2 ;;
esac
[ -f "$readme" ] || { echo "pictures.sh: no such file: $readme" >&2; exit 2; }

service_address() {  # the service address a build was configured with
  sed -n 's/^QV_SERVICE_ADDRESS:STRING=//p' "$1/CMakeCache.txt"
}
need_build() {  # need_build DIR WHAT-MAKES-IT
  [ -f "$1/CMakeCache.txt" ] && return
  echo "pictures.sh: $1 is not a build folder; $2 makes it, or name another" >&2
  exit 2
}

if [ "$only" != windows ]; then
  command -v tmux >/dev/null || { echo "pictures.sh: the terminal pictures need tmux" >&2; exit 2; }
  need_build "$terminal_build" "bash scripts/run.sh"
  if [ $build = yes ]; then cmake --build "$terminal_build" -j"$(nproc)" --target quorvane; fi
  python3 scripts/lib/terminal_pictures.py "$terminal_build/src/ui/quorvane" \
    "$(service_address "$terminal_build")" "$readme"
fi

if [ "$only" != terminal ]; then
  need_build "$windows_build" "bash scripts/test_windows.sh"
  if [ $build = yes ]; then
    cmake --build "$windows_build" -j"$(nproc)" --target quorvane qv_win32_driver qv_win32_hook
  fi
  shots=$(mktemp -d /tmp/qv-pictures.XXXXXX)
  trap 'rm -rf "$shots"' EXIT
  bash scripts/screenshots.sh "$windows_build" "$shots"
  folder=$(dirname "$readme")
  cp "$shots/main_window.png" "$folder/README-main-window.png"
  cp "$shots/results_window.png" "$folder/README-results-window.png"
  echo "wrote $folder/README-main-window.png and $folder/README-results-window.png"
fi
