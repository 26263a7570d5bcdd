#!/usr/bin/env bash
# A private session bus for the tests of desktop notices, apart from any bus of the user's: its
# own dbus-daemon on a Unix socket in one directory, stopped by its process id.
#
#   private-dbus.sh start DIR      starts dbus-daemon --session on DIR/bus (DIR absent or empty);
#                                  prints the lines to export (also kept in DIR/env)
#   private-dbus.sh stop DIR       stops that dbus-daemon and waits until it has gone
#   private-dbus.sh run CMD [ARG]  runs CMD with a private bus in a temporary directory and ends
#                                  with CMD's exit status; without one (dbus-daemon missing or
#                                  refusing) CMD runs all the same, and the notice tests skip
#                                  (or fail, when CI is set)
#
# The exported variables:
#   DBUS_SESSION_BUS_ADDRESS=unix:path=DIR/bus   the bus the agents and the tests' server use
#   QVBATCH_TEST_SESSION_BUS=unix:path=DIR/bus   the same, for a test to tell the private bus
#                                                from one the user's session left set
set -euo pipefail

me=private-dbus

# shellcheck source=scripts/private-service.sh
source "$(dirname "$0")/private-service.sh"

# The dbus-daemon whose process id DIR/dbus.pid holds, while it still runs with DIR's
# configuration.
running_pid() { pid_running "$1" dbus "$1/session.conf"; }

stop_service() { stop_pid_file "$1" dbus "$1/session.conf" 10; }

start() {
  local dir=$1 daemon address
  daemon=$(command -v dbus-daemon || true)
  [ -n "$daemon" ] ||
    die "cannot start: dbus-daemon is not installed (scripts/install-deps.sh installs dbus)"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  [ -z "$(ls -A "$dir")" ] || die "cannot start: $dir is not empty (remove it first)"
  # A Unix socket's path holds at most 107 bytes.
  [ ${#dir} -le 100 ] || die "cannot start: the socket path $dir/bus is longer than 107 bytes"
  # The session configuration, listening on the directory's socket only; no services are
  # started on demand, so a name nobody owns stays unowned.
  cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # --print-address: the line comes once the bus listens, so nothing waits on a guess.
  "$daemon" --config-file="$dir/session.conf" --nofork --print-address=3 \
    3>"$dir/address" </dev/null >>"$dir/daemon.log" 2>&1 &
  echo $! >"$dir/dbus.pid"
  for ((i = 0; i < 100; i++)); do
    [ -s "$dir/address" ] && break
    running_pid "$dir" >/dev/null ||
      die "cannot start: dbus-daemon ended at once: $(tail -n 1 "$dir/daemon.log" 2>/dev/null)"
    sleep 0.1
  done
  address=$(head -n 1 "$dir/address")
  [ -n "$address" ] || { stop_service "$dir"; die "cannot start: dbus-daemon gave no address"; }
  {
    printf 'export DBUS_SESSION_BUS_ADDRESS=%q\n' "$address"
    printf 'export QVBATCH_TEST_SESSION_BUS=%q\n' "$address"
  } >"$dir/env"
  cat "$dir/env"
}

service_up() {
  echo "$me: a private session bus answers on $DBUS_SESSION_BUS_ADDRESS"
}

service_down() {
  unset DBUS_SESSION_BUS_ADDRESS QVBATCH_TEST_SESSION_BUS
  echo "$me: running without a session bus: the notice tests skip"
}

service_main "$@"
