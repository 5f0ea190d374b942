#!/usr/bin/env bash
# A long seeded power-cut campaign: runs every power-cut test of the reliability suite SEEDS times,
# each time at POINTS cut points per writer drawn from a new seed, and prints held / failed per
# writer over all of them. Exits 1 when any cut point failed.
#   reliability/power_cut_campaign.sh [SEEDS] [POINTS] [BUILD_DIR]
# e.g. 20 seeds of 150 points: 3,000 cut points per writer (needs root or fusermount3). Seeds run
# QM_POWER_CUT_JOBS at a time (default 4).
set -euo pipefail
seeds=${1:-10}
points=${2:-100}
build=$(realpath "${3:-$(dirname "$0")/../build/default}")
tests="$build/bin/reliability_tests"
[ -x "$tests" ] || { echo "power_cut_campaign: build the default preset first ($tests)" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
first=$(( ${QM_POWER_CUT_FIRST_SEED:-1} ))
run_seed() {
  # Each run starts in a folder of its own, as any directory must do.
  local dir
  dir=$(mktemp -d)
  (cd "$dir" && QM_POWER_CUT_SEED=$1 QM_POWER_CUT_POINTS=$points \
    "$tests" --gtest_filter='PowerCut.*' --gtest_brief=1 2>&1 || true) |
    grep -E '^power cut: |FAILED  \]' >"$log.$1" || true
  rm -rf "$dir"
}
jobs_at_once=${QM_POWER_CUT_JOBS:-4}
for ((seed = first; seed < first + seeds; seed++)); do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n; done
  run_seed "$seed" &
done
wait
for ((seed = first; seed < first + seeds; seed++)); do cat "$log.$seed" >>"$log"; rm -f "$log.$seed"; done
awk -F': ' '
  /^power cut: / {
    split($3, words, " "); held[$2] += words[1]; failed[$2] += words[3]
  }
  END {
    bad = 0
    for (w in held) { printf "%-32s %6d held %6d failed\n", w, held[w], failed[w]; if (failed[w] > 0) bad = 1 }
    exit bad
  }' "$log" | sort
status=${PIPESTATUS[0]}
if grep -q 'FAILED  \]' "$log"; then
  echo "power_cut_campaign: some tests failed:"; grep 'FAILED  \]' "$log" | sort -u; exit 1
fi
exit "$status"
