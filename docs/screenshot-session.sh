# The part every window's screenshot script shares, sourced by docs/*-screenshot.sh: a virtual
# display of SIZE (WIDTHxHEIGHT) with twm drawing plain frames, a work folder, and poll; all of it
# goes when the script ends. Sets build (BUILD_DIR, or build), work and display, and runs in the
# project's folder. Needs xvfb, twm, xfonts-base and imagemagick.
# Usage: source docs/screenshot-session.sh SIZE
# start_window TITLE COMMAND... starts a window program and waits for its window: sets window and
# window_pid. placement prints that window's client place and size (x y width height);
# window_closed succeeds once its program has ended.
# close_window WINDOW asks a window to close, as a user closing it with its frame would.
# shoot FILE writes the screen to FILE, cut down to the windows on it.
# fail MESSAGE ends the script with MESSAGE.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="$(realpath "${BUILD_DIR:-build}")"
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
DecorateTransients
BorderWidth 1
Color { TitleBackground "rgb:40/60/a0" TitleForeground "white" BorderColor "rgb:20/30/50" }
# F12 closes the window under the pointer the way its close button would (WM_DELETE_WINDOW).
"F12" = : window : f.delete
TWM

Xvfb "$display" -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
poll env DISPLAY="$display" import -window root "$work/probe.png"
DISPLAY="$display" twm -f "$work/twmrc" >/dev/null 2>&1 &
pids+=($!)
sleep 1

start_window() {
  local title=$1
  shift
  DISPLAY="$display" "$@" >>"$work/window.out" 2>&1 &
  pids+=($!)
  window_pid=$!
  poll env DISPLAY="$display" xdotool search --name "$title"
  window="$(DISPLAY="$display" xdotool search --name "$title" | head -1)"
  sleep 1
}
# As X reports them.
placement() {
  DISPLAY="$display" xwininfo -id "$window" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
         /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
window_closed() { ! kill -0 "$window_pid" 2>/dev/null; }

close_window() {
  DISPLAY="$display" xdotool mousemove --window "$1" 20 20 sleep 0.3 key F12
}

shoot() {
  DISPLAY="$display" import -window root "$work/screen.png"
  convert "$work/screen.png" -trim +repage "$1"
  echo "wrote $1"
}

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}
