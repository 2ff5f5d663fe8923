#!/usr/bin/env bash
# The layer's include rules that cross folders (compat/README.md, "Which
# part may include which"):
# - a display back end, each folder under compat/src/display/, includes
#   display/display.h, os/quiet_send.h (the send that keeps SIGPIPE away,
#   which the automation channel shares with the layer's sockets), the
#   headers of its own folder, the public headers in compat/include and
#   system headers; what back ends share (display/shared/, which keeps
#   the same rule); the automation back end the protocol's headers too;
#   nothing else of the layer;
# - the protocol, compat/src/protocol/, is plain C++ that the Win32 driver
#   and test support build with MinGW too: it includes its own headers,
#   system headers and windows.h, nothing else of the layer;
# - of the layer, only the automation back end and the start-up (main)
#   include the protocol.
# Each include is found as the build finds it (beside the file for the
# quoted form, then in compat/src and compat/include), so a relative path
# such as "../../user32/window.h" or <core/thread_record.h> is caught too;
# a quoted name found nowhere in the tree is reported, as only the system
# would have it and the system's headers are included in <>.
#
#   scripts/check_seam.sh [ROOT]    ROOT: the repository (default: this one)
#
# Prints each include that breaks a rule as file:line: include and exits 1;
# exits 0 with a one-line summary otherwise.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
src=$root/compat/src
public=$root/compat/include
if [ ! -d "$src/display" ]; then
  echo "check_seam: no compat/src/display under $root" >&2
  exit 2
fi
src=$(realpath -m "$src")
public=$(realpath -m "$public")
shopt -s nullglob

# Where the build finds an include's file; nothing for a system header.
resolve() {  # resolve FILE FORM NAME
  local candidates=("$src/$3" "$public/$3") c
  [ "$2" = '"' ] && candidates=("$(dirname "$1")/$3" "${candidates[@]}")
  for c in "${candidates[@]}"; do
    if [ -f "$c" ]; then
      case $c in */./* | */../*) realpath -m "$c" ;; *) echo "$c" ;; esac
      return
    fi
  done
}

# Whether a file of FOLDER (compat/src's folder it sits in, a back end's
# folder for a back end) may include what FORM and RESOLVED say.
allowed() {  # allowed FOLDER FORM RESOLVED
  local folder=$1 form=$2 found=$3
  [ -z "$found" ] && { [ "$form" = '<' ]; return; }
  case $folder in
    "$src"/display/*)
      case $found in
        "$public"/* | "$src/display/display.h" | "$src/os/quiet_send.h" | "$folder"/*) return 0 ;;
        "$src"/display/shared/*) return 0 ;;
        "$src"/protocol/*) [ "$folder" = "$src/display/automation" ]; return ;;
      esac
      return 1 ;;
    "$src"/protocol)
      case $found in "$public/windows.h" | "$folder"/*) return 0 ;; esac
      return 1 ;;
    "$src"/main) return 0 ;;
  esac
  case $found in "$src"/protocol/*) return 1 ;; esac
}

# The folder whose rule a file keeps: a back end's for a file under it.
folder_of() {  # folder_of FILE
  local dir rel
  dir=$(dirname "$1")
  rel=${dir#"$src"/}
  case $rel in
    "$dir") echo "$dir" ;;
    display/*) rel=${rel#display/}; echo "$src/display/${rel%%/*}" ;;
    *) echo "$src/${rel%%/*}" ;;
  esac
}

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
files=0 includes=0 crossings=0
while IFS= read -r -d '' file; do
  folder=$(folder_of "$file")
  files=$((files + 1))
  number=0
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ $line =~ $include_re ]] || continue
    includes=$((includes + 1))
    form=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
    allowed "$folder" "$form" "$(resolve "$file" "$form" "$name")" && continue
    crossings=$((crossings + 1))
    echo "${file#"$root"/}:$number: ${line#"${line%%[![:space:]]*}"}"
  done <"$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \
           -o -name '*.inc' \) -print0 | sort -z)

if [ "$crossings" -gt 0 ]; then
  echo "check_seam: $crossings include(s) break the layer's include rules: a back end includes" \
    "display/display.h, os/quiet_send.h, display/shared, its own folder's headers, compat/include" \
    "and system headers only (the automation back end the protocol's too); the protocol includes its own" \
    "headers, windows.h and system headers only; only main and the automation back end include" \
    "the protocol" >&2
  exit 1
fi
echo "check_seam: $files layer files, $includes includes, all within the layer's include rules"
