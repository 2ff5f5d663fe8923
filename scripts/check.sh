#!/usr/bin/env bash
# The quick loop: one configuration (build-check, Debug), the test programs
# that cover the paths named, and only their tests.
#
#   scripts/check.sh [PATH...] [-- CTEST OPTIONS...]
#
#   a test file (tests/compat/listbox_test.cpp)  the suites it defines
#   scripts/check_seam.sh, tests/scripts        the source checks
#   scripts/pictures.sh                          the README's terminal pictures
#   a test folder (tests/engine)                 that folder's tests
#   a source file or folder (compat/src/user32)  the areas that cover it
#   nothing                                      every test of the build
#
# QV_CHECK_BUILD names another build folder; QV_CHECK_OPTIONS adds CMake
# options when it is first configured (e.g. -DQV_SANITIZE=address,undefined).
# Run scripts/test.sh once first: it installs what the builds need.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QV_CHECK_BUILD:-build-check}
paths=()
ctest_extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; ctest_extra=("$@"); break ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) paths+=("$1"); shift ;;
  esac
done

# The test areas (folders of tests/, each built as test_<area>) that cover a
# source path. The layer's core is driven by every area above it, but its
# own tests are the quick answer; scripts/test.sh runs the rest.
areas_of_source() {  # areas_of_source PATH
  case $1 in
    scripts/pictures.sh|scripts/lib/terminal_pictures.py|tests/scripts/pictures_test.sh) echo pictures ;;
    tests/scripts*|scripts/check_*) echo scripts ;;
    tests/*) local rest=${1#tests/}; echo "${rest%%/*}" ;;
    compat/src/display/terminal*) echo terminal ;;
    compat/src/display*|compat/src/main*) echo e2e ;;
    compat/src/protocol*) echo compat e2e ;;
    compat/*) echo compat ;;
    src/engine*|include*) echo engine ui ;;
    src/locdb*) echo locdb engine ;;
    src/blacklist*) echo blacklist engine ;;
    src/ui*|res*) echo ui e2e ;;
    *) echo "check.sh: no tests are known to cover $1" >&2; return 1 ;;
  esac
}

# The suites a test file defines, as a ctest pattern: ^(A|B)\.
suites_of_file() {  # suites_of_file FILE
  local suites
  suites=$(sed -n -E 's/^ *TEST(_F|_P)? *\( *([A-Za-z0-9_]+) *,.*/\2/p' "$1" | sort -u | paste -sd'|')
  [ -n "$suites" ] || { echo "check.sh: $1 defines no tests" >&2; return 1; }
  echo "^($suites)\\."
}

targets=()
names=()   # ctest name patterns, from test files
labels=()  # ctest labels, one per area
for path in "${paths[@]}"; do
  path=${path#./}; path=${path%/}
  [ -e "$path" ] || { echo "check.sh: no such path: $path" >&2; exit 2; }
  found=$(areas_of_source "$path") || exit 2
  read -r -a found <<<"$found"
  for area in "${found[@]}"; do
    case $area in
      scripts) ;;                         # the source checks need no build
      pictures) targets+=(quorvane) ;;    # the README's pictures need the program
      *) targets+=("test_$area") ;;
    esac
  done
  if [ -f "$path" ] && [[ $path == tests/*_test.cpp ]]; then
    pattern=$(suites_of_file "$path") || exit 2
    names+=("$pattern")
  else
    labels+=("${found[@]}")
  fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQV_BUILD_BENCH=OFF ${QV_CHECK_OPTIONS:-} >/dev/null
fi
jobs=$(nproc)
run_ctest() { ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@" "${ctest_extra[@]}"; }
if [ ${#paths[@]} -eq 0 ]; then
  cmake --build "$build" -j"$jobs"
  run_ctest
  exit
fi
if [ ${#targets[@]} -gt 0 ]; then  # the script checks need no build
  mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)
  cmake --build "$build" -j"$jobs" --target "${targets[@]}"
fi

status=0
if [ ${#names[@]} -gt 0 ]; then
  run_ctest -R "$(printf '%s\n' "${names[@]}" | paste -sd'|')" || status=$?
fi
if [ ${#labels[@]} -gt 0 ]; then
  run_ctest -L "^($(printf '%s\n' "${labels[@]}" | sort -u | paste -sd'|'))\$" || status=$?
fi
exit $status
