#!/usr/bin/env bash
# Runs one test stage's whole suite again and again, to find the tests that
# fail only now and then:
#
#   bash scripts/soak.sh STAGE N [--load]
#
#   STAGE   plain, asan, tsan (the Linux builds of scripts/test.sh) or wine
#           (the Windows-built tests and the scenarios against quorvane.exe,
#           as scripts/test_windows.sh runs them)
#   N       how many times the suite runs
#   --load  two busy processes run beside the suite the whole time, as on a
#           loaded machine; they end with the script, however it ends
#
# The stage is built first, with the same build folders and settings as
# scripts/test.sh. Then it prints, for every test that ran, how often it
# passed, failed and was skipped, and ends with status 1 if any test failed
# even once. Each run's ctest output and JUnit report are kept in
# out/soak/STAGE/ (run-K.log, run-K*.xml) for the failures' details.
#
# The environment reaches the tests as it is given, so a test's own
# settings can be passed along, e.g. a longer soak of one test:
#   QV_CLOSE_SOAK_COUNT=500 bash scripts/soak.sh tsan 3
# Only the sanitizers' options (ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS)
# and, for wine, Wine's settings and the zh_CN.UTF-8 locale are the stage's
# own, as in scripts/test.sh and scripts/test_windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh

usage() {
  echo "usage: bash scripts/soak.sh plain|asan|tsan|wine N [--load]" >&2
  exit 2
}
[ $# -ge 2 ] && [ $# -le 3 ] || usage
stage=$1
runs=$2
load=false
case $stage in plain | asan | tsan | wine) ;; *) usage ;; esac
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage
if [ $# -eq 3 ]; then
  [ "$3" = "--load" ] || usage
  load=true
fi

echo "== building the $stage stage"
bash scripts/install_deps.sh python3  # reads the JUnit reports
if [ "$stage" = wine ]; then
  qv_wine_packages
  qv_wine_prefix
  qv_build_win_tests
  qv_build_e2e_wine
else
  qv_install_linux_deps
  qv_export_sanitizer_options
  qv_build_stage "$stage"
fi

# A locale the tests need that is missing fails every run alike: say so once.
qv_require_stage_locales "$stage"

logs=out/soak/$stage
rm -rf "$logs"
mkdir -p "$logs"
logs=$PWD/$logs

# A busy process: spins until this script has gone, so that it ends even if
# the script is killed outright; the exit steps end it at once otherwise.
busy() {
  while kill -0 $$ 2>/dev/null; do :; done
}
if $load; then
  for _ in 1 2; do
    busy &
    qv_on_exit "kill $! 2>/dev/null"
  done
  echo "== two busy processes beside the suite"
fi

# One run of the stage's suite; its results land in $logs/run-K*.xml.
# ctest's own status is not used: a failed test shows in the report, and a
# run that reported nothing is counted apart.
run_suite() {  # run_suite K
  local k=$1
  if [ "$stage" = wine ]; then
    qv_ctest_win_tests --output-junit "$logs/run-$k-tests.xml" || true
    qv_ctest_e2e_wine --output-junit "$logs/run-$k-scenarios.xml" || true
  else
    qv_ctest_stage "$stage" --output-junit "$logs/run-$k.xml" || true
  fi
}

for ((k = 1; k <= runs; k++)); do
  start=$SECONDS
  run_suite "$k" >"$logs/run-$k.log" 2>&1
  echo "-- run $k of $runs: $((SECONDS - start))s, $(grep -E '^[0-9]+% tests passed' "$logs/run-$k.log" |
    paste -sd ';' - || true)"
done

# The table: every test's passes, failures and skips over the runs.
python3 scripts/lib/soak_table.py "$logs" "$runs"
