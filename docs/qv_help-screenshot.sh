#!/usr/bin/env bash
# Makes docs/qv_help.png: the help viewer after following the contents' link to "Calendars", with
# a plain window frame, on a virtual display. Needs a build (build/bin/qv_help, or BUILD_DIR) and
# xvfb, twm, xfonts-base, imagemagick and xdotool.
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

Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
poll env DISPLAY="$display" import -window root "$work/probe.png"
DISPLAY="$display" twm -f "$work/twmrc" >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY="$display" QVBATCH_ROOT="$work/root" "$build/bin/qv_help" >/dev/null 2>&1 &
pids+=($!)
poll env DISPLAY="$display" xdotool search --name "qvbatch User's Guide"
window="$(DISPLAY="$display" xdotool search --name "qvbatch User's Guide" | head -1)"
# twm knows no maximised state: the window is given the screen below its title bar.
DISPLAY="$display" xdotool windowsize "$window" 796 560 windowmove "$window" 0 20
sleep 1
# The seventh link of the contents is "Calendars": Tab moves from link to link.
DISPLAY="$display" xdotool windowfocus "$window" key --delay 150 Tab Tab Tab Tab Tab Tab Tab Return
sleep 1
DISPLAY="$display" import -window root "$work/screen.png"
convert "$work/screen.png" -trim +repage docs/qv_help.png
echo "wrote docs/qv_help.png"
