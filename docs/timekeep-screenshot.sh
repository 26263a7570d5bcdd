#!/usr/bin/env bash
# Makes docs/timekeep.png: the agent window, with a plain window frame, on a virtual display.
# Needs a build (build/bin/timekeep, or BUILD_DIR) and xvfb, twm, xfonts-base and imagemagick.
source "$(dirname "$0")/screenshot-session.sh" 480x300
# A fresh root, so the picture shows the defaults (interval 20).
DISPLAY="$display" QVBATCH_ROOT="$work/root" "$build/bin/timekeep" >/dev/null 2>&1 &
pids+=($!)
# import waits for a window it cannot find, hence the timeout.
poll env DISPLAY="$display" timeout 5 import -window "Batch Agent V6.0" "$work/probe.png"
sleep 2 # the first scan replaces "Sleeping" with its time
shoot docs/timekeep.png
