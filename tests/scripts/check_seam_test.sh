#!/usr/bin/env bash
# scripts/check_seam.sh on a small tree of its own: each row puts one
# include into a file of a folder of the layer (a back end's, the
# protocol's, another part's) and says whether the check lets it pass.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_seam.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

for f in compat/include/windows.h compat/include/compat_seams.h compat/src/display/display.h \
         compat/src/display/terminal/tty.h compat/src/display/automation/automation_server.h \
         compat/src/protocol/wire_text.h \
         compat/src/core/thread_record.h compat/src/user32/window.h compat/src/display/hub.h \
         compat/src/os/quiet_send.h compat/src/os/host.h compat/src/protocol/dotted_quad.h \
         compat/src/display/shared/locale_text.h; do
  mkdir -p "$tree/$(dirname "$f")"
  : >"$tree/$f"
done

# folder under compat/src | the include | pass or fail
rows=(
  'display/terminal|#include "display/display.h"|pass'
  'display/terminal|#include "../display.h"|pass'
  'display/terminal|#include "display/terminal/tty.h"|pass'
  'display/terminal|#include "tty.h"|pass'
  'display/terminal|#include <windows.h>|pass'
  'display/terminal|#include "compat_seams.h"|pass'
  'display/terminal|#include <poll.h>|pass'
  'display/terminal|#include "core/thread_record.h"|fail'
  'display/terminal|#  include   "user32/window.h"  // for the queue|fail'
  'display/terminal|#include "../../user32/window.h"|fail'
  'display/terminal|#include <core/thread_record.h>|fail'
  'display/terminal|#include "display/hub.h"|fail'
  'display/terminal|#include "curses.h"|fail'
  'display/automation|#include "display/terminal/tty.h"|fail'
  'display/automation|#include "../terminal/tty.h"|fail'
  'display/automation|#include "automation_server.h"|pass'
  'display/automation|#include "protocol/wire_text.h"|pass'
  'display/automation|#include "../../protocol/wire_text.h"|pass'
  'display/terminal|#include "protocol/wire_text.h"|fail'
  'main|#include "protocol/dotted_quad.h"|pass'
  'user32|#include "protocol/dotted_quad.h"|fail'
  'display|#include "../protocol/dotted_quad.h"|fail'
  'protocol|#include "wire_text.h"|pass'
  'protocol|#include "protocol/dotted_quad.h"|pass'
  'protocol|#include <windows.h>|pass'
  'protocol|#include <string>|pass'
  'protocol|#include "compat_seams.h"|fail'
  'protocol|#include "core/thread_record.h"|fail'
  'protocol|#include "../display/display.h"|fail'
  'display/automation|#include "os/quiet_send.h"|pass'
  'display/automation|#include "../../os/quiet_send.h"|pass'
  'display/automation|#include "os/host.h"|fail'
  'display/batch|#include "display/shared/locale_text.h"|pass'
  'display/terminal|#include "../shared/locale_text.h"|pass'
  'display/shared|#include "locale_text.h"|pass'
  'display/shared|#include "display/terminal/tty.h"|fail'
  'display/shared|#include "core/thread_record.h"|fail'
)

failures=0
for row in "${rows[@]}"; do
  IFS='|' read -r folder include expect <<<"$row"
  file=compat/src/$folder/probe.cpp
  mkdir -p "$tree/compat/src/$folder"
  printf '// a back end\n%s\n' "$include" >"$tree/$file"
  rc=0
  out=$(bash "$check" "$tree" 2>&1) || rc=$?
  rm "$tree/$file"
  if [ "$expect" = pass ] && [ "$rc" -eq 0 ]; then continue; fi
  if [ "$expect" = fail ] && [ "$rc" -eq 1 ] && grep -qxF "$file:2: $include" <<<"$out"; then continue; fi
  echo "FAIL: $folder: '$include' should $expect; exit $rc, said:"
  echo "$out"
  failures=$((failures + 1))
done
[ "$failures" -eq 0 ] && echo "${#rows[@]} rows passed"
exit $((failures > 0))
