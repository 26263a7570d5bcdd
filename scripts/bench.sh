#!/usr/bin/env bash
# Builds the benchmarks in Release into ./build-bench, apart from the everyday build, and runs
# each one. Arguments go to every benchmark: --benchmark_min_time=0.05 for a quick run,
# --benchmark_filter=REGEX for some of them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVBATCH_WERROR=ON >/dev/null
cmake --build build-bench -j4 --target benchmarks
for benchmark in build-bench/bench/*_bench; do
  echo "== ${benchmark##*/}"
  "$benchmark" "$@"
done
