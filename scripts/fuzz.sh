#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) as libFuzzer programs with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-fuzz, and runs each one, or the one named, for SECONDS
# (default 300), one after the other on one core.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET]   (targets: the fuzz/*.cpp names but fuzzinput, replay_main)
# Inputs that fail (crash, broken promise, timeout, leak, out of memory) are copied into
# fuzz/corpus/TARGET/regressions; inputs that reach new code stay in build-fuzz/corpus/TARGET for
# the next run. Ends with executions, coverage and findings per target; exits 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
only="${2:-}"

bash scripts/install-deps.sh clang libclang-rt-14-dev  # libclang-rt: libFuzzer and the sanitizers

targets=()
for source in fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  case "$name" in fuzzinput|replay_main) continue ;; esac
  if [ -z "$only" ] || [ "$only" = "$name" ]; then targets+=("$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no target named $only" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQVBATCH_FUZZ=ON >/dev/null
cmake --build build-fuzz -j 1 --target "${targets[@]/#/fuzz_}"

summary=()
failed=0
for target in "${targets[@]}"; do
  work="build-fuzz/corpus/$target"
  artifacts="build-fuzz/artifacts/$target"
  log="build-fuzz/fuzz-$target.log"
  regressions="fuzz/corpus/$target/regressions"
  mkdir -p "$work" "$artifacts" "$regressions"
  echo "== $target: $seconds s"
  # One process (one core); a single input taking 10 s counts as a hang.
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "fuzz/corpus/$target/seed" "$regressions" >"$log" 2>&1 || status=$?
  findings=0
  for artifact in "$artifacts"/*; do
    [ -e "$artifact" ] || continue
    cp "$artifact" "$regressions/"
    rm "$artifact"
    findings=$((findings + 1))
  done
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    grep -m 3 -E 'ERROR|broken promise|runtime error' "$log" || true
    echo "   full output: $log"
  fi
  summary+=("$(printf '%-12s executions %-10s %-20s findings %s' "$target" "${runs:-?}" \
      "${coverage:-cov: ?}" "$findings")")
done
printf '%s\n' "${summary[@]}"
exit "$failed"
