#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers), writes seed corpora with
# the project's own routines, replays the inputs that once failed (fuzz/regressions/<target>/),
# and runs each target for a bounded time. Fails when a target crashes, leaks past its memory
# limit or times out on one input.
#   ./scripts/fuzz.sh                                  # 20 s a target, as CI runs it
#   QM_FUZZ_SECONDS=600 ./scripts/fuzz.sh             # the longer local run, every target
#   QM_FUZZ_SECONDS=3600 ./scripts/fuzz.sh bundle_fuzz # one target, after changing its parser
#   QM_FUZZ_BUILD=build/mine ./scripts/fuzz.sh        # another build directory
# The corpus in <build>/corpus/<target>/ grows from run to run, so repeated long runs go deeper.
# A failing input is written to <build>/crashes/<target>-crash-*; replay it with
# `<build>/bin/<target> FILE`, fix the fault, and keep the file in fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${QM_FUZZ_SECONDS:-20}"
build="${QM_FUZZ_BUILD:-build/fuzz}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target qm_fuzz
corpus="$build/corpus"
crashes="$build/crashes"
rm -rf "$crashes"
mkdir -p "$crashes"
"$build/bin/make_seeds" "$corpus"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in "$build"/bin/*_fuzz; do targets+=("$(basename "$target")"); done
fi
failed=0
for name in "${targets[@]}"; do
  target="$build/bin/$name"
  mkdir -p "$corpus/$name"
  limits=(-rss_limit_mb=2048 -timeout=10 -artifact_prefix="$crashes/$name-")
  log="$crashes/$name.log"
  if [ -d "fuzz/regressions/$name" ]; then
    if ! "$target" "${limits[@]}" fuzz/regressions/"$name"/* >"$log" 2>&1; then
      echo "== $name: a kept regression input fails again" >&2
      tail -40 "$log" >&2
      failed=1
      continue
    fi
  fi
  if "$target" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    "$corpus/$name" >"$log" 2>&1; then
    runs=$(grep -Eo '^stat::number_of_executed_units: [0-9]+' "$log" | grep -Eo '[0-9]+$' || true)
    echo "== $name: ${runs:-?} executions in ${seconds}s, no failure"
  else
    echo "== $name: FAILED" >&2
    grep -E "ERROR|SUMMARY|Test unit written" "$log" >&2 || tail -40 "$log" >&2
    failed=1
  fi
done
exit "$failed"
