# The test stages' set-up, builds and test runs, shared by scripts/test.sh,
# scripts/test_windows.sh and scripts/soak.sh. Sourced, from the
# repository's folder, by scripts that run with `set -euo pipefail`.
#
#   Linux stages: plain (build-test), asan (build-asan), tsan (build-tsan),
#   and tsa (build-tsa): everything built with clang's thread-safety
#   analysis, where a finding fails the build.
#   aarch64 stage (build-aarch64): the program and the in-process suites
#   cross-built for 64-bit Arm, the suites run under qemu-user.
#   Windows stage: quorvane.exe's tests (build-win-tests) and the scenarios
#   against it (build-e2e-wine), under Wine in a prefix of their own.

QV_JOBS=$(nproc)

# Cleanup run however the script ends (a failure, Ctrl-C, a kill), in the
# order the steps were added. A signal ends the script through its EXIT trap.
QV_ON_EXIT=()
qv_on_exit() {  # qv_on_exit COMMAND
  if [ ${#QV_ON_EXIT[@]} -eq 0 ]; then
    trap 'qv_run_exit_steps' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
  fi
  QV_ON_EXIT+=("$1")
}
qv_run_exit_steps() {
  local step
  for step in "${QV_ON_EXIT[@]}"; do eval "$step" || true; done
}

# ---- Linux stages ----

# ---- locales ----
#
# The locales the tests run under, as /etc/locale.gen lists them: the
# terminal tests and the input decoder's fuzz target run in zh_CN.GBK, the
# Windows stage runs Wine in zh_CN.UTF-8 (ANSI code page 936). C.UTF-8,
# which the terminal tests also use, comes with the C library.
QV_LOCALE_ENTRIES=("zh_CN.GBK GBK" "zh_CN.UTF-8 UTF-8")

# The locales each stage's tests run under (a stage of none needs none).
qv_stage_locales() {  # qv_stage_locales plain|asan|tsan|tsa|aarch64|fuzz|wine
  case $1 in
    plain | asan | tsan | fuzz) echo C.UTF-8 zh_CN.GBK ;;
    wine) echo zh_CN.UTF-8 ;;
    tsa | aarch64) ;;
    *) echo "unknown stage: $1" >&2; return 1 ;;
  esac
}

# True when the C library has locale NAME. `locale -a` lists names with the
# character set as the library normalises it (zh_CN.gbk, C.utf8), so both
# sides are compared in that form: lower case, with no punctuation.
qv_locale_key() { tr '[:upper:]' '[:lower:]' | tr -d -- '-_.@'; }
qv_has_locale() {  # qv_has_locale NAME
  local key installed
  key=$(qv_locale_key <<<"$1")
  installed=$(locale -a 2>/dev/null | qv_locale_key)
  grep -qxF -- "$key" <<<"$installed"
}

# Fails, naming each missing one, unless every locale given is installed.
qv_require_locales() {  # qv_require_locales NAME...
  local name missing=()
  for name in "$@"; do
    qv_has_locale "$name" || missing+=("$name")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "FAIL: the tests need the locale(s) ${missing[*]}, not installed here: list each in" \
    "/etc/locale.gen and run locale-gen (qv_locales in scripts/lib/stages.sh does so)" >&2
  return 1
}

# Fails, naming them, unless the locales a stage's tests run under are all
# installed: called before the stage runs its tests.
qv_require_stage_locales() {  # qv_require_stage_locales STAGE
  local locales
  locales=$(qv_stage_locales "$1") || return 1
  # shellcheck disable=SC2086  # a list of names
  qv_require_locales $locales
}

# Registers QV_LOCALE_ENTRIES in /etc/locale.gen and makes them with
# locale-gen. Debian's locale-gen rebuilds the locale archive from that file
# alone, dropping every other locale, and the locales package runs it on
# each install, upgrade or reconfiguration (taking its choices from the
# file), so a locale made only with localedef is gone after the next run.
qv_locales() {
  local sudo="" entry pattern names=() generate=false
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  for entry in "${QV_LOCALE_ENTRIES[@]}"; do
    names+=("${entry%% *}")
    pattern=${entry//./\\.}
    if ! grep -qx -- "$pattern *" /etc/locale.gen 2>/dev/null; then
      if grep -qx -- "# *$pattern *" /etc/locale.gen 2>/dev/null; then
        $sudo sed -i "s/^# *\($pattern\) *\$/\1/" /etc/locale.gen
      else
        echo "$entry" | $sudo tee -a /etc/locale.gen >/dev/null
      fi
      generate=true
    fi
    qv_has_locale "${entry%% *}" || generate=true
  done
  if $generate; then
    echo "-- locale-gen: ${names[*]}"
    $sudo locale-gen >/dev/null
  fi
  qv_require_locales "${names[@]}"
}

# ---- Linux stages ----

qv_install_linux_deps() {
  bash scripts/install_deps.sh g++ cmake make libgtest-dev libbenchmark-dev clang-14 \
    libclang-rt-14-dev binutils-mingw-w64-i686 libncurses-dev tmux locales clang-format-14 python3
  qv_locales
}

# The release packages (scripts/package.sh); with "check", what
# scripts/test_packages.sh needs besides: lintian, and tmux to start the
# installed program.
qv_package_deps() {  # qv_package_deps [check]
  local check=()
  [ "${1:-}" = check ] && check=(lintian tmux unzip)
  bash scripts/install_deps.sh cmake make g++ libncurses-dev binutils-mingw-w64-i686 \
    g++-mingw-w64-i686-posix dpkg-dev zip "${check[@]}"
}

# The sanitizers' settings: a finding ends the test with a failure.
qv_export_sanitizer_options() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
}

# CI builds the project's own code with -Werror (QV_WERROR): a build that
# warns fails. People building by hand get warnings as warnings.
QV_CI_OPTIONS=(-DQV_WERROR=ON)

qv_configure() {  # qv_configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DQV_BUILD_BENCH=OFF "${QV_CI_OPTIONS[@]}" "$@" >/dev/null
}
qv_build() {  # qv_build DIR [cmake options...]
  qv_configure "$@"
  cmake --build "$1" -j"$QV_JOBS"
}

qv_stage_dir() {  # qv_stage_dir STAGE: the build folder of a Linux stage
  case $1 in
    plain) echo build-test ;;
    asan) echo build-asan ;;
    tsan) echo build-tsan ;;
    tsa) echo build-tsa ;;
    aarch64) echo build-aarch64 ;;
    *) echo "unknown stage: $1" >&2; return 1 ;;
  esac
}

qv_build_stage() {  # qv_build_stage plain|asan|tsan|tsa|aarch64
  case $1 in
    plain) qv_build build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=ON ;;
    asan) qv_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined ;;
    tsan) qv_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread ;;
    tsa) qv_build build-tsa -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
           -DQV_THREAD_SAFETY=ON ;;
    aarch64) qv_build build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TERMINAL_DISPLAY=OFF -DQV_POSIX_HOST=ON ;;
    *) echo "unknown stage: $1" >&2; return 1 ;;
  esac
}

qv_ctest_stage() {  # qv_ctest_stage plain|asan|tsan|aarch64 [ctest options...]
  local dir
  dir=$(qv_stage_dir "$1") || return 1
  qv_require_stage_locales "$1" || return 1
  shift
  ctest --test-dir "$dir" --output-on-failure -j"$QV_JOBS" "$@"
}

# ---- the aarch64 stage: cross-built, run under qemu-user ----
#
# Builds quorvane and the engine, location-database, blacklist, layer and ui
# suites for 64-bit Arm (cmake/aarch64-linux-gnu.cmake) and runs the suites
# under qemu-aarch64 through ctest. Left out:
#   - the end-to-end scenarios and the terminal tests: they start the
#     program as a process of their own, which under qemu-user without a
#     binfmt registration (none here, and CI may not make one) cannot run;
#   - the terminal back end (ncursesw for arm64 is not installed); the
#     program is built with the automation back end alone.
# The layer is built with QV_POSIX_HOST=ON: the x86 stages run Linux's own
# host calls (eventfd, ...), this one the POSIX fallbacks (the pipe wake
# channel, ...), so each variant runs on one build without a second.

qv_aarch64_packages() {  # the cross compiler, qemu-user, and the arm64 runtime qemu runs on
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
  bash scripts/install_deps.sh cmake make g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user \
    googletest binutils-mingw-w64-i686 libc6:arm64 libstdc++6:arm64
}

# ---- the Windows stage, under Wine ----

qv_wine_packages() {  # the cross compiler, Wine, Xvfb and the locales (zh_CN.UTF-8)
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  bash scripts/install_deps.sh cmake make g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
    googletest wine wine32 xvfb xauth locales fonts-wqy-microhei
  qv_locales
}

# A Wine prefix of its own for this run (unless WINEPREFIX names one),
# 32-bit like the program, made once and removed on exit; Wine's own
# prompts (Mono, Gecko) are turned off.
qv_wine_prefix() {
  if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$(mktemp -d /tmp/qv-wine.XXXXXX)
    qv_on_exit 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"'
  fi
  export WINEPREFIX
  export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
  echo "-- Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
}

qv_build_win_tests() {  # the engine's tests, built for Windows
  cmake -S . -B build-win-tests -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF "${QV_CI_OPTIONS[@]}" >/dev/null
  cmake --build build-win-tests -j"$QV_JOBS"
}

# Runs a command under Xvfb with Wine's server and its own processes
# (services, the desktop) already running, their output on /dev/null. Left to
# the tests, the first Wine process of a run would start them, and they would
# keep that test's output pipe open until the last test ended: ctest counts
# the whole run against that one test and times it out on a slow machine.
qv_under_wine_display() {  # command [args...]
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    status=0
    "$@" || status=$?
    wineserver -k 2>/dev/null || true
    exit $status' qv-wine "$@"
}

qv_ctest_win_tests() {  # [ctest options...]
  qv_require_stage_locales wine || return 1
  qv_under_wine_display ctest --test-dir build-win-tests --output-on-failure -j"$QV_JOBS" "$@"
}

qv_build_e2e_wine() {  # the scenarios against build-win-tests' quorvane.exe
  cmake -S . -B build-e2e-wine -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF \
    "${QV_CI_OPTIONS[@]}" -DQV_WIN32_BUILD_DIR="$PWD/build-win-tests" >/dev/null
  cmake --build build-e2e-wine -j"$QV_JOBS" --target test_e2e_wine
}

qv_ctest_e2e_wine() {  # [ctest options...]
  qv_require_stage_locales wine || return 1
  qv_under_wine_display ctest --test-dir build-e2e-wine -L wine --output-on-failure "$@"
}
