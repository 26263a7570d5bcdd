#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test, with a private print spooler for the
# printing tests (scripts/private-cups.sh) and a private session bus for the notice tests
# (scripts/private-dbus.sh) and a private one-node Slurm cluster for the cluster tests
# (scripts/private-slurm.sh), all stopped when they end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash scripts/with-private-services.sh \
  ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
