#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers), writes seed corpora with
# the project's own routines, and runs each target for a bounded time.
#   QM_FUZZ_SECONDS=600 ./scripts/fuzz.sh     # a longer local run
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${QM_FUZZ_SECONDS:-20}"
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"
corpus=build/fuzz/corpus
./build/fuzz/bin/make_seeds "$corpus"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
for target in build/fuzz/bin/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "$corpus/$name" build/fuzz/crashes
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix=build/fuzz/crashes/ \
    "$corpus/$name" 2>&1 | grep -E "^Done|ERROR|SUMMARY|crash-" || true
  if ls build/fuzz/crashes/crash-* >/dev/null 2>&1; then
    echo "fuzz target $name found a crash" >&2
    exit 1
  fi
done
