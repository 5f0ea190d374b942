#!/usr/bin/env bash
# Runs each test binary of a build whole, shuffled, once per seed, from a fresh temporary
# directory: a binary must pass as a developer or an IDE runs it, not only one test per process
# as CTest runs it. Usage: scripts/test_whole.sh [build directory]; QM_TEST_SEEDS overrides the
# seeds (default: 1 and one drawn now, printed so that a failure can be repeated).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
seeds=${QM_TEST_SEEDS:-"1 $((RANDOM * 32768 + RANDOM + 1))"}
status=0
for binary in "$build"/bin/*_tests; do
  for seed in $seeds; do
    dir=$(mktemp -d)
    log="$dir.log"
    if (cd "$dir" && "$binary" --gtest_shuffle --gtest_random_seed="$seed" >"$log" 2>&1); then
      echo "passed whole: $(basename "$binary") (seed $seed)"
    else
      echo "FAILED whole: $(basename "$binary") (seed $seed); its failures:"
      grep -E '^\[  FAILED  \]' "$log" || tail -n 40 "$log"
      status=1
    fi
    rm -rf "$dir" "$log"
  done
done
exit $status
