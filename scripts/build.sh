#!/usr/bin/env bash
# Configures and builds everything into ./build (programs in build/bin), warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DQVBATCH_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
