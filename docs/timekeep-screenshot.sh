#!/usr/bin/env bash
# Makes docs/timekeep.png: the agent window, with a plain window frame, on a virtual display.
# Needs a build (build/bin/timekeep, or BUILD_DIR) and xvfb, twm, xfonts-base and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Runs "$@" once a second until it succeeds, for at most 30 seconds.
poll() {
  for _ in $(seq 30); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 1
  done
  echo "timed out: $*" >&2
  return 1
}

cat >"$work/twmrc" <<'TWM'
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
UsePPosition "on"
RandomPlacement
NoGrabServer
BorderWidth 1
Color { TitleBackground "rgb:40/60/a0" TitleForeground "white" BorderColor "rgb:20/30/50" }
TWM

Xvfb "$display" -screen 0 480x300x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
poll env DISPLAY="$display" import -window root "$work/probe.png"
DISPLAY="$display" twm -f "$work/twmrc" >/dev/null 2>&1 &
pids+=($!)
sleep 1
# A fresh root, so the picture shows the defaults (interval 20).
DISPLAY="$display" QVBATCH_ROOT="$work/root" "$build/bin/timekeep" >/dev/null 2>&1 &
pids+=($!)
# import waits for a window it cannot find, hence the timeout.
poll env DISPLAY="$display" timeout 5 import -window "Batch Agent V6.0" "$work/probe.png"
sleep 2 # the first scan replaces "Sleeping" with its time
DISPLAY="$display" import -window root "$work/screen.png"
# The framed window, cut out of the empty screen around it.
convert "$work/screen.png" -trim +repage docs/timekeep.png
echo "wrote docs/timekeep.png"
