#!/usr/bin/env bash
# Runs the built tests again under other time zones: with TZ exported, and (as root, where mount
# namespaces work) with TZ unset under a private /etc/localtime. The tests pin their own zone, so
# both runs must pass exactly as the plain one does.
set -euo pipefail
cd "$(dirname "$0")/.."
run_tests() { ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300; }

echo "== tests with TZ=Europe/Berlin exported"
TZ=Europe/Berlin run_tests

if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  echo "== tests with TZ unset and /etc/localtime at Asia/Tokyo"
  env -u TZ unshare --mount bash -c '
    set -e
    mount --bind /usr/share/zoneinfo/Asia/Tokyo /etc/localtime
    [ "$(date +%Z)" = JST ]
    ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300'
else
  echo "== skipped the private /etc/localtime run (needs root and mount namespaces)"
fi
