#!/usr/bin/env bash
# Makes docs/qvinst.png, the installer's dialog as it opens, and docs/qvinst-complete.png, the
# same after Install with its last box, on a virtual display, installing into a fresh root.
# Needs a build (build/bin/qvinst and build/installset, or BUILD_DIR) and xvfb, twm, xfonts-base,
# xdotool and imagemagick. A 1280x1024 screen: its foot is where the dialog's template puts it.
source "$(dirname "$0")/screenshot-session.sh" 1280x1024
DISPLAY="$display" QVBATCH_ROOT="$work/root" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config" env -C "$build/installset" "$build/bin/qvinst" >/dev/null 2>&1 &
pids+=($!)
# import waits for a window it cannot find, hence the timeout.
poll env DISPLAY="$display" timeout 5 import -window "Quorvane Software Installation" \
  "$work/probe.png"
sleep 1
# The whole frame on the screen, title bar and status lines included.
dialog="$(DISPLAY="$display" xdotool search --name "Quorvane Software Installation" | head -1)"
frame_bottom="$(DISPLAY="$display" xwininfo -frame -id "$dialog" |
  awk '/Absolute upper-left Y/ {y=$NF} /Height:/ {h=$NF} END {print y + h}')"
[ "$frame_bottom" -le 1024 ] || fail "the dialog's frame ends at $frame_bottom, below the screen"
echo "dialog frame ends at y=$frame_bottom of 1024"
shoot docs/qvinst.png

# Enter presses Install; the pass ends with its notice over the dialog.
DISPLAY="$display" xdotool mousemove --window "$dialog" 40 40 click 1 sleep 0.3 key Return
poll env DISPLAY="$display" timeout 5 import -window "Installation Complete" "$work/probe.png"
sleep 1
shoot docs/qvinst-complete.png
