#!/usr/bin/env bash
# Builds the benchmarks in Release into ./build-bench, apart from the everyday build, and runs
# each one. Arguments go to every benchmark: --benchmark_min_time=0.05 for a quick run,
# --benchmark_filter=REGEX for some of them. cluster_bench runs inside a private Slurm cluster of
# its own (scripts/private-slurm.sh run), started for it and stopped after it, so that the
# others run as before, without one; it refuses, and this script ends with its failure after the
# rest, where no cluster can start.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVBATCH_WERROR=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target benchmarks
status=0
for benchmark in build-bench/bench/*_bench; do
  echo "== ${benchmark##*/}"
  case ${benchmark##*/} in
    cluster_bench) bash scripts/private-slurm.sh run "$benchmark" "$@" || status=$? ;;
    *) "$benchmark" "$@" ;;
  esac
done
exit "$status"
