#!/usr/bin/env bash
# The display seam's rule (compat/README.md, "Which part may include
# which"): a display back end, each folder under compat/src/display/,
# includes display/display.h, os/quiet_send.h (the send that keeps SIGPIPE
# away, which the automation channel shares with the layer's sockets), the
# headers of its own folder, the public headers in compat/include and
# system headers; nothing else of the layer.
# Each include is found as the build finds it (beside the file for the
# quoted form, then in compat/src and compat/include), so a relative path
# such as "../../user32/window.h" or <core/thread_record.h> is caught too;
# a quoted name found nowhere in the tree is reported, as only the system
# would have it and the system's headers are included in <>.
#
#   scripts/check_seam.sh [ROOT]    ROOT: the repository (default: this one)
#
# Prints each include that crosses the seam as file:line: include and
# exits 1; exits 0 with a one-line summary otherwise.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
src=$root/compat/src
public=$root/compat/include
if [ ! -d "$src/display" ]; then
  echo "check_seam: no compat/src/display under $root" >&2
  exit 2
fi
shopt -s nullglob

# Where the build finds an include's file; nothing for a system header.
resolve() {  # resolve FILE FORM NAME
  local candidates=("$src/$3" "$public/$3") c
  [ "$2" = '"' ] && candidates=("$(dirname "$1")/$3" "${candidates[@]}")
  for c in "${candidates[@]}"; do
    if [ -f "$c" ]; then
      realpath -m "$c"
      return
    fi
  done
}

allowed() {  # allowed BACKEND_FOLDER FORM RESOLVED
  local folder=$1 form=$2 found=$3
  [ -z "$found" ] && { [ "$form" = '<' ]; return; }
  case $found in
    "$public"/* | "$src/display/display.h" | "$src/os/quiet_send.h" | "$folder"/*) return 0 ;;
  esac
  return 1
}

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
files=0 includes=0 crossings=0
for folder in "$src"/display/*/; do
  folder=$(realpath -m "$folder")
  while IFS= read -r -d '' file; do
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
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \
             -o -name '*.inc' \) -print0 | sort -z)
done

if [ "$crossings" -gt 0 ]; then
  echo "check_seam: $crossings include(s) cross the display seam: a back end includes" \
    "display/display.h, os/quiet_send.h, its own folder's headers, compat/include and system" \
    "headers only" >&2
  exit 1
fi
echo "check_seam: $files back-end files, $includes includes, all through the display seam"
