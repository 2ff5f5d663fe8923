#!/usr/bin/env bash
# Checks the display seam, installs what the tests need, checks the
# sources' format, then builds and runs every suite:
#   1. the display seam: no display back end includes a part of the layer's
#      core (scripts/check_seam.sh, in a second; the rule is in
#      compat/README.md); the C and C++ sources as .clang-format says
#      (scripts/check_format.sh);
#   2. the plain build, every test;
#   3. clang's thread-safety analysis: everything built with it, where a
#      finding fails the build (the layer's locking rules, compat/README.md);
#   4. AddressSanitizer + UndefinedBehaviorSanitizer, every test;
#   5. ThreadSanitizer, the threaded suites;
#   6. the program and the in-process suites cross-built for aarch64, the
#      suites under qemu-user, with the layer's POSIX fallbacks; the
#      end-to-end and terminal tests start programs of their own, which
#      qemu-user cannot here, and are left out (scripts/lib/stages.sh);
#   7. quorvane.exe cross-built, its tests under Wine (scripts/test_windows.sh);
#   8. the release packages: built twice alike, lintian, installed, started
#      and removed (scripts/test_packages.sh);
#   9. each libFuzzer target for a bounded time (FUZZ_SECONDS, default 60);
#      a target fails on a finding and when libFuzzer turns its leak check
#      off; the outputs are kept in out/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh

echo "== the display seam"
bash scripts/check_seam.sh

qv_install_linux_deps
bash scripts/check_format.sh
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
qv_export_sanitizer_options

echo "== plain build"
qv_build_stage plain
qv_ctest_stage plain

echo "== clang thread-safety analysis"
qv_build_stage tsa

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
qv_build_stage asan
qv_ctest_stage asan

echo "== ThreadSanitizer"
qv_build_stage tsan
qv_ctest_stage tsan

echo "== aarch64 (cross-built), the in-process suites under qemu-user"
qv_aarch64_packages
qv_build_stage aarch64
qv_ctest_stage aarch64

echo "== Windows program (MinGW-w64), its tests under Wine"
bash scripts/test_windows.sh

echo "== release packages"
bash scripts/test_packages.sh

echo "== fuzzing, ${FUZZ_SECONDS}s per target"
qv_require_stage_locales fuzz
qv_configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQV_BUILD_FUZZ=ON
cmake --build build-fuzz -j"$QV_JOBS" --target qv_fuzzers
# Each target's whole output is kept in out/fuzz/NAME.log, and what it
# finds beside it (NAME-crash-..., NAME-leak-...). A target fails when it
# ends with a non-zero status (a finding, a time-out, a crash) and also when
# libFuzzer turned its leak check after every input off: it does so once a
# thousand inputs have kept memory, taking it for state the target keeps,
# and from then on a real leak goes unseen until the process ends.
fuzz_out=$PWD/out/fuzz
rm -rf "$fuzz_out"
mkdir -p "$fuzz_out"
fuzz_failed=()
for target in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  log=$fuzz_out/$name.log
  echo "-- $name"
  work=$(mktemp -d)
  status=0
  (cd "$work" && "$OLDPWD/$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=4096 \
     -print_final_stats=1 -artifact_prefix="$fuzz_out/$name-" >"$log" 2>&1) || status=$?
  rm -rf "$work"
  tail -n 15 "$log"
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $name ended with status $status; its whole output is in $log" >&2
    fuzz_failed+=("$name")
  elif grep -q 'libFuzzer disabled leak detection' "$log"; then
    echo "FAIL: $name: libFuzzer turned off its leak check after every input, as the target" \
      "kept memory from input to input (what it keeps must go with each input); $log" >&2
    fuzz_failed+=("$name")
  fi
done
if [ ${#fuzz_failed[@]} -gt 0 ]; then
  echo "FAIL: fuzzing: ${fuzz_failed[*]}" >&2
  exit 1
fi

echo "== every suite passed"
