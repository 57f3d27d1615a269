#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang++ with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one for a bounded time from its
# seed corpus in tests/fuzz/corpus/<target>/, then replays the seed corpus and
# the regression inputs (tests/fuzz/regress/<target>/) through CTest.
#
# Usage: bash scripts/fuzz.sh [seconds per target]   (default 45, or FUZZ_SECONDS)
# A finding (crash, sanitizer report, hang over 10 s, leak) is saved as
# build/fuzz/findings/<target>-crash-... and makes the script exit 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-45}}
build=${FUZZ_BUILD_DIR:-build/fuzz}
bash scripts/deps.sh clang libclang-rt-14-dev
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_targets

findings="$build/findings"
mkdir -p "$findings"
status=0
printf '%-14s %8s %10s %8s %8s %s\n' target seconds runs exec/s cov result
for seeds in tests/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  exe="$build/tests/fuzz/$target"
  if [ ! -x "$exe" ]; then
    printf '%-14s not built (its library is missing)\n' "$target"
    continue
  fi
  work=$(mktemp -d)
  log="$findings/$target.log"
  result=ok
  # -close_fd_mask=3: the programs' own output goes nowhere; libFuzzer and the
  # sanitizers still report on their own copy of standard error.
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work" "$seeds" >"$log" 2>&1; then
    result="FINDING (see $log)"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-14s %8s %10s %8s %8s %s\n' "$target" "$seconds" "${runs:-?}" "${rate:-?}" "${cov:-?}" "$result"
  rm -rf "$work"
done

echo "== replay of the seed corpus and the regression inputs =="
ctest --test-dir "$build" -R '^FuzzReplay\.' --output-on-failure || status=1
exit $status
