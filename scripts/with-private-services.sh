#!/usr/bin/env bash
# Runs a command (the tests) with the private services the tests use, each started for it and
# stopped by its pid after: a print spooler (scripts/private-cups.sh), a session bus
# (scripts/private-dbus.sh) and a one-node Slurm cluster (scripts/private-slurm.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/private-cups.sh run bash scripts/private-dbus.sh run \
  bash scripts/private-slurm.sh run "$@"
