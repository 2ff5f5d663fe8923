#!/usr/bin/env bash
# scripts/check_seam.sh on a small tree of its own: each row puts one
# include into a back end's file and says whether the check lets it pass.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_seam.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

for f in compat/include/windows.h compat/include/compat_seams.h compat/src/display/display.h \
         compat/src/display/terminal/tty.h compat/src/display/automation/wire_text.h \
         compat/src/core/thread_record.h compat/src/user32/window.h compat/src/display/hub.h \
         compat/src/os/quiet_send.h compat/src/os/host.h; do
  mkdir -p "$tree/$(dirname "$f")"
  : >"$tree/$f"
done

# back end | the include | pass or fail
rows=(
  'terminal|#include "display/display.h"|pass'
  'terminal|#include "../display.h"|pass'
  'terminal|#include "display/terminal/tty.h"|pass'
  'terminal|#include "tty.h"|pass'
  'terminal|#include <windows.h>|pass'
  'terminal|#include "compat_seams.h"|pass'
  'terminal|#include <poll.h>|pass'
  'terminal|#include "core/thread_record.h"|fail'
  'terminal|#  include   "user32/window.h"  // for the queue|fail'
  'terminal|#include "../../user32/window.h"|fail'
  'terminal|#include <core/thread_record.h>|fail'
  'terminal|#include "display/hub.h"|fail'
  'terminal|#include "curses.h"|fail'
  'automation|#include "display/terminal/tty.h"|fail'
  'automation|#include "../terminal/tty.h"|fail'
  'automation|#include "wire_text.h"|pass'
  'automation|#include "os/quiet_send.h"|pass'
  'automation|#include "../../os/quiet_send.h"|pass'
  'automation|#include "os/host.h"|fail'
)

failures=0
for row in "${rows[@]}"; do
  IFS='|' read -r backend include expect <<<"$row"
  file=compat/src/display/$backend/probe.cpp
  printf '// a back end\n%s\n' "$include" >"$tree/$file"
  rc=0
  out=$(bash "$check" "$tree" 2>&1) || rc=$?
  rm "$tree/$file"
  if [ "$expect" = pass ] && [ "$rc" -eq 0 ]; then continue; fi
  if [ "$expect" = fail ] && [ "$rc" -eq 1 ] && grep -qxF "$file:2: $include" <<<"$out"; then continue; fi
  echo "FAIL: $backend: '$include' should $expect; exit $rc, said:"
  echo "$out"
  failures=$((failures + 1))
done
[ "$failures" -eq 0 ] && echo "${#rows[@]} rows passed"
exit $((failures > 0))
