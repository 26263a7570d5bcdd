#!/usr/bin/env bash
# Makes docs/workplan-calendar.png: the setup notebook's calendar page with a few marked days
# (red for one day, green for every year) and the month holding the keyboard focus, and
# docs/workplan-workdays.png, its workdays page, with a plain window frame on a virtual display. On the way it checks that the window opens at its
# default place (50, 50 from the screen's lower left, 450 by 400 with its frame) and that the
# place and size it is closed with are the ones it opens with next time, without growing by the
# frame. Needs a build (build/bin/workplan and qvbatch, or BUILD_DIR) and xvfb, twm, xfonts-base,
# imagemagick and xdotool.
source "$(dirname "$0")/screenshot-session.sh" 800x600
title="Plandor Setup"
export QVBATCH_ROOT="$work/root"

# This month's marks, made the way a shell user makes them.
month="$(date +%Y-%m)"
"$build/bin/qvbatch" calendar add Holidays
"$build/bin/qvbatch" calendar mark Default "$month-08"
"$build/bin/qvbatch" calendar mark Default "$month-24" --yearly
"$build/bin/qvbatch" calendar mark Default "$month-25" --yearly
"$build/bin/qvbatch" calendar mark Default "$month-25"
"$build/bin/qvbatch" calendar mark Default "$month-28"

notebook() { start_window "$title" "$build/bin/workplan"; }

# First start: the frame 450 by 400 with its bottom-left corner 50, 50 from the screen's.
notebook
read -r x y w h < <(placement)
frame_bottom=$((y + h + 1)) # twm's border below the client
[[ $x -ge 50 && $x -le 52 && $frame_bottom -ge 548 && $frame_bottom -le 550 && $w -lt 450 &&
  $w -ge 440 && $h -lt 400 && $h -ge 360 ]] ||
  fail "first start at $x,$y ${w}x$h, not 450 by 400 at 50, 50 from the bottom left"

# Moved and sized by the user, closed with its frame, started again: the same place and size,
# twice, so that a frame that grew by its margins at each start would show.
DISPLAY="$display" xdotool windowsize "$window" 520 440 windowmove "$window" 140 60
sleep 1
before="$(placement)"
for run in 1 2; do
  close_window "$window"
  poll window_closed || fail "the window did not close"
  notebook
  after="$(placement)"
  [[ "$before" == "$after" ]] || fail "closed at ($before), opened again at ($after) in run $run"
done
echo "place and size kept over two restarts: $after"

# Tab takes the keyboard into the month: its first day framed where the keys work.
DISPLAY="$display" xdotool windowfocus "$window" key Tab
sleep 0.5
shoot docs/workplan-calendar.png

# The workdays page: its tab on the right, the second from the top.
show_workdays() {
  DISPLAY="$display" xdotool windowfocus "$window" key ctrl+Tab
  sleep 0.5
  DISPLAY="$display" import -window "$window" "$work/page.png"
}
show_workdays || fail "the workdays page did not open"
sleep 1
shoot docs/workplan-workdays.png
