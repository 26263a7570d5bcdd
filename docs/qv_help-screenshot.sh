#!/usr/bin/env bash
# Makes docs/qv_help.png: the help viewer after following the contents' link to "Calendars", with
# a plain window frame, on a virtual display. Needs a build (build/bin/qv_help, or BUILD_DIR) and
# xvfb, twm, xfonts-base, imagemagick and xdotool.
source "$(dirname "$0")/screenshot-session.sh" 800x600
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
shoot docs/qv_help.png
