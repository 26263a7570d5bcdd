#!/usr/bin/env bash
# Runs the built tests again under other time zones: with TZ exported, and (as root, where mount
# namespaces work) with TZ unset under a private /etc/localtime. The tests pin their own zone, so
# both runs must pass exactly as the plain one does. Each run has the private services of its own
# (scripts/with-private-services.sh), as in scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
with_services() { bash scripts/with-private-services.sh "$@"; }
run_tests() { with_services ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300; }

echo "== tests with TZ=Europe/Berlin exported"
TZ=Europe/Berlin run_tests

if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  echo "== tests with TZ unset and /etc/localtime at Asia/Tokyo"
  # /etc/localtime is a link into the zone files: binding over it would change the UTC file
  # itself. A private copy of /etc with its own link is bound over /etc instead.
  private=$(mktemp -d)
  trap 'rm -rf "$private"' EXIT
  cp -a /etc "$private/etc"
  ln -sfn /usr/share/zoneinfo/Asia/Tokyo "$private/etc/localtime"
  with_services env -u TZ PRIVATE_ETC="$private/etc" unshare --mount bash -c '
    set -e
    mount --make-rprivate /
    mount --bind "$PRIVATE_ETC" /etc
    [ "$(date +%Z)" = JST ]
    [ "$(TZ=UTC date +%Z)" = UTC ]
    ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300'
else
  echo "== skipped the private /etc/localtime run (needs root and mount namespaces)"
fi
