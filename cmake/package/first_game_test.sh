#!/usr/bin/env bash
# The first-game guide's test (CTest label "guide"): first_game_test.sh SOURCE_DIR
# Runs every ```sh block of docs/first-game.md in order, in one shell, in an empty folder, with
# QUILLMERE naming the source tree, and checks that each line of a ```text block appears in the
# output of the sh block before it. The commands come from the guide itself, so a change to one
# that breaks the other fails here.
set -euo pipefail
export QUILLMERE
QUILLMERE="$(cd "$1" && pwd)"
guide="$QUILLMERE/docs/first-game.md"
work="$(mktemp -d "${TMPDIR:-/tmp}/quillmere-first-game.XXXXXX")"
blocks="$work/.blocks"
mkdir "$blocks"
cleanup() {
  # A server a failed block left running.
  local jobs_left
  jobs_left="$(jobs -p)"
  [ -z "$jobs_left" ] || kill $jobs_left 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "first-game guide: $*" >&2; exit 1; }

# Each fenced block becomes blocks/NNN.sh or blocks/NNN.text, numbered in the guide's order.
awk -v dir="$blocks" '
  /^```(sh|text)$/ { kind = substr($0, 4); n++; file = sprintf("%s/%03d.%s", dir, n, kind); next }
  /^```/ { if (file != "") close(file); file = ""; next }
  file != "" { print > file }
' "$guide"
ls "$blocks"/*.sh >/dev/null 2>&1 || fail "no sh blocks in $guide"

cd "$work"
last_output=""
for block in "$blocks"/*; do
  case "$block" in
  *.sh)
    echo "first-game guide: running $(basename "$block")"
    last_output="$block.out"
    # shellcheck disable=SC1090
    if ! source "$block" >"$last_output" 2>&1; then
      cat "$last_output" >&2
      fail "the commands of $(basename "$block") failed:"$'\n'"$(cat "$block")"
    fi
    ;;
  *.text)
    [ -n "$last_output" ] || fail "an output block comes before any command"
    while IFS= read -r line; do
      [ -z "$line" ] && continue
      grep -qF -- "$line" "$last_output" ||
        { cat "$last_output" >&2; fail "the output shown in the guide is not there: $line"; }
    done <"$block"
    ;;
  esac
done
echo "first-game guide: every command ran and showed what the guide shows"
