#!/usr/bin/env bash
# scripts/pictures.sh's terminal pictures, made with the program of the
# build named, on copies of the README: each capture lands between its own
# markers and shows what it should, the rest of the README stays as it
# was, a second run replaces the pictures in place, a README without its
# markers is refused and left alone, and nothing of a run stays behind.
#   bash tests/scripts/pictures_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
for tool in tmux python3; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed, and scripts/pictures.sh takes the terminal pictures with it"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runs' own temporary folders go here, to be seen if one stays.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

end='<!-- pictures: end -->'
block() {  # block FILE MARKER: the lines between the marker and its end
  awk -v m="$2" -v e="$end" '$0 == m { on = 1; next } on && $0 == e { exit } on' "$1"
}
outside() {  # outside FILE: the lines outside the pictures
  awk -v e="$end" '/^<!-- pictures: terminal .* -->$/ { print; on = 1; next } $0 == e { on = 0 } !on' "$1"
}
pictures() {  # pictures README: runs the script, its output in $work/out
  bash "$root/scripts/pictures.sh" --only terminal --no-build --terminal-build "$build" \
    --readme "$1" >"$work/out" 2>&1
}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cp "$root/README.md" "$work/README.md"
pictures "$work/README.md" || { cat "$work/out"; fail "the first run failed"; }
cp "$work/README.md" "$work/first.md"

# the picture's marker | a line or part of one it shows
rows=(
  '<!-- pictures: terminal main window -->|┌ Quorvane '
  '<!-- pictures: terminal main window -->|║192.0.2.*'
  '<!-- pictures: terminal main window -->|Shift-F10'  # the key hints, in either language
  '<!-- pictures: terminal results window -->|┌ 检查结果 '
  '<!-- pictures: terminal results window -->|│ip 1.2.3.4   不在黑名单   中国 北京'
  '<!-- pictures: terminal results window -->|│ip 10.0.0.1   在黑名单中   局域网 对方和您在同一内部网'
  '<!-- pictures: terminal results window -->| 1-24/259 '
)
for row in "${rows[@]}"; do
  IFS='|' read -r marker shows <<<"$row"
  picture=$(block "$work/README.md" "$marker")
  grep -qF -- "$shows" <<<"$picture" || fail "$marker does not show '$shows'; it holds:"$'\n'"$picture"
done
for marker in '<!-- pictures: terminal main window -->' '<!-- pictures: terminal results window -->'; do
  picture=$(block "$work/README.md" "$marker")
  if [ "$(head -1 <<<"$picture")" != '```text' ] || [ "$(tail -1 <<<"$picture")" != '```' ]; then
    fail "$marker: the picture is not one fenced block"
  fi
done
diff <(outside "$root/README.md") <(outside "$work/README.md") >"$work/diff" ||
  { fail "the README changed outside the pictures:"; cat "$work/diff"; }

pictures "$work/README.md" || { cat "$work/out"; fail "the second run failed"; }
cmp -s "$work/first.md" "$work/README.md" ||
  { fail "a second run changed the README:"; diff "$work/first.md" "$work/README.md" || true; }

# Without one of its markers, the README is refused before anything runs.
grep -vxF '<!-- pictures: terminal results window -->' "$work/first.md" >"$work/unmarked.md"
cp "$work/unmarked.md" "$work/unmarked-before.md"
if pictures "$work/unmarked.md"; then
  fail "a README without the results window's marker was taken"
else
  grep -q 'terminal results window' "$work/out" || fail "the refusal does not name the marker: $(cat "$work/out")"
fi
cmp -s "$work/unmarked-before.md" "$work/unmarked.md" || fail "a refused README was changed"

left=$(ls -A "$TMPDIR")
[ -z "$left" ] || fail "the runs left in the temporary folder: $left"
if pgrep -af -- "$work" >"$work/processes"; then
  fail "processes of the runs are still there:"$'\n'"$(cat "$work/processes")"
fi

[ "$failures" -eq 0 ] && echo "${#rows[@]} rows and the README's checks passed"
exit $((failures > 0))
