#!/usr/bin/env bash
# The C and C++ sources follow .clang-format (the program's own code in
# src/, include/ and res/ follows the file there). Names each file that
# clang-format would change and exits 1; `clang-format -i FILE` fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
command -v "$format" >/dev/null || { echo "check_format.sh: $format is not installed" >&2; exit 2; }
bad=0
files=0
while IFS= read -r file; do
  files=$((files + 1))
  if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "$file: not formatted as .clang-format says"
    bad=$((bad + 1))
  fi
done < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "$bad" -gt 0 ]; then
  echo "check_format.sh: $bad of $files files need clang-format -i" >&2
  exit 1
fi
echo "check_format.sh: $files files formatted"
