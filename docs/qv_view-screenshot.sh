#!/usr/bin/env bash
# Makes docs/qv_view.png: the log viewer with a few hundred entries, with a plain window frame,
# on a virtual display; docs/qv_view-job.png, its Job dialog; docs/qv_view-print.png, its
# printing options (run it through scripts/private-cups.sh run, so that there are queues to
# list); docs/qv_view-properties.png, the first queue's job properties; and
# docs/qv_view-report.png, the first page of the report the viewer prints, made
# with qv_view --list --pdf. On the way it checks that the window opens at its default place and
# that the place and size it is closed with are the ones it opens with next time. Needs a build
# (build/bin/qv_view and log, or BUILD_DIR) and xvfb, twm, xfonts-base, imagemagick, xdotool and
# poppler-utils.
source "$(dirname "$0")/screenshot-session.sh" 1024x768
title="Quorvane Software, Log Viewer 5.0"
# Every program of the run works in a fresh root of its own.
export QVBATCH_ROOT="$work/root"
logs="$work/logs"
mkdir -p "$logs"
# Three hundred entries from September to December, as the agent's jobs would have written them,
# then two written now by log itself.
python3 - "$logs/batchlog.dat" <<'PY'
import datetime, sys
jobs = [("BACKUP", "started"), ("BACKUP", "ended with exit code 0"), ("REPORT", "mailed to the team"),
        ("CLEANUP", "removed 14 files"), ("SYNC", "ended with exit code 1")]
start = datetime.datetime(2026, 9, 15, 6, 0)
lines = []
for i in range(300):
    when = start + datetime.timedelta(hours=7 * i, minutes=13 * i % 60, seconds=i % 60)
    job, message = jobs[i % len(jobs)]
    stamp = when.strftime("%a %b %d %H:%M:%S %Y")
    lines.append((stamp + " " * 6 + job.ljust(20) + message).ljust(200))
lines += [" " * 200] * (2000 - len(lines))
with open(sys.argv[1], "w") as log:
    log.write(str(len([l for l in lines if l.strip()]) + 1).ljust(200) + "\n")
    log.writelines(line + "\n" for line in lines)
PY
(cd "$logs" && "$build/bin/log" qv_view "the screenshot's log is ready" >/dev/null &&
  "$build/bin/log" NIGHTLY "ended with exit code 0" >/dev/null)

viewer() { start_window "$title" env DPATH="$logs" "$build/bin/qv_view"; }

# First start: the frame's bottom-left corner at the screen's, 400 by 600 with its frame.
viewer
read -r x y w h < <(placement)
frame_bottom=$((y + h + 1)) # twm's border below the client
[[ $x -le 2 && $frame_bottom -ge 766 && $frame_bottom -le 768 && $h -lt 600 && $w -lt 400 ]] ||
  fail "first start at $x,$y ${w}x$h, not 400 by 600 in the bottom-left corner"

# Moved and sized by the user, closed with its frame, started again: the same place and size.
DISPLAY="$display" xdotool windowsize "$window" 840 560 windowmove "$window" 60 40
sleep 1
before="$(placement)"
close_window "$window"
poll window_closed || fail "the window did not close"
viewer
after="$(placement)"
[[ "$before" == "$after" ]] || fail "closed at ($before), opened again at ($after)"
echo "place and size kept over a restart: $after"

shoot docs/qv_view.png

# Show Only, Job: the dialog that offers every job of the log.
DISPLAY="$display" xdotool windowfocus "$window" key --delay 300 alt+h j
poll env DISPLAY="$display" xdotool search --name "Dialog Title"
sleep 1
shoot docs/qv_view-job.png

# File, Print: the printing options over the spooler's queues. First a job is chosen with the
# keys, which ends the dialog. Keys sent before a window has the focus are lost: each step is
# tried again until it shows.
dialog="$(DISPLAY="$display" xdotool search --name "Dialog Title" | head -1)"
choose_job() {
  DISPLAY="$display" xdotool windowfocus "$dialog" key Down
  sleep 0.5
  ! DISPLAY="$display" xdotool search --name "Dialog Title"
}
poll choose_job
open_print() {
  DISPLAY="$display" xdotool windowfocus "$window" key --delay 300 alt+f p
  sleep 0.5
  DISPLAY="$display" xdotool search --name "Printing Options"
}
poll open_print
sleep 1
shoot docs/qv_view-print.png

# Job properties of the queue selected (the first): its own settings, no other printer.
options="$(DISPLAY="$display" xdotool search --name "Printing Options" | head -1)"
open_properties() {
  DISPLAY="$display" xdotool windowfocus "$options" key --delay 200 Tab Tab Tab space
  sleep 0.5
  DISPLAY="$display" xdotool search --name "Job properties"
}
poll open_properties
sleep 1
shoot docs/qv_view-properties.png

# The report's first page, as File, Print would print it.
DPATH="$logs" "$build/bin/qv_view" --list --pdf "$work/report.pdf"
pdftoppm -r 60 -f 1 -l 1 -png "$work/report.pdf" "$work/report"
convert "$work/report-1.png" -bordercolor gray -border 1 docs/qv_view-report.png
echo "wrote docs/qv_view-report.png"
