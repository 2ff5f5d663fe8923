#!/usr/bin/env bash
# The Windows side of CI: builds quorvane.exe with MinGW-w64 and runs the
# Windows-built tests under Wine, with the zh_CN.UTF-8 locale so that the
# ANSI code page is 936, as on the machines the program is made for.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh
stage_start=$SECONDS
elapsed() { echo "-- $1: $((SECONDS - stage_start))s"; }

echo "-- packages"
qv_wine_packages
elapsed "packages and locale"

echo "-- quorvane.exe"
bash scripts/build_windows.sh build-win "${QV_CI_OPTIONS[@]}"
elapsed "release build"

qv_wine_prefix
elapsed "Wine prefix"

echo "-- the engine's tests, built for Windows, under Wine"
qv_build_win_tests
elapsed "test build"
qv_ctest_win_tests
elapsed "engine tests under Wine"

echo "-- the scenarios against quorvane.exe under Wine, through the Win32 driver"
qv_build_e2e_wine
qv_ctest_e2e_wine
elapsed "scenarios under Wine"

echo "-- screenshots of the Windows program (kept in out/screenshots)"
bash scripts/screenshots.sh build-win-tests out/screenshots
elapsed "screenshots"
