#!/usr/bin/env bash
# Installs the dependencies, builds, and starts the agent on the default root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/bin/timekeep ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/bin/timekeep "$@"
  fi
  exec build/bin/timekeep --headless "$@"
fi
echo "Built programs:"
ls -1 build/bin
