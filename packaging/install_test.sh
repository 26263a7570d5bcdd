#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses the programs from there, with the build tree
# on no search path: the help, a new log, a job made with the installed qvbatch and started by a
# headless agent, whose class library and runner must come from the prefix, and the agent's
# window from its window part in the prefix.
# Usage: install_test.sh BUILD_DIR [with-icons]
set -euo pipefail
build=$1
icons=${2:-}

scratch=$(mktemp -d)
agent=""
cleanup() {
  if [ -n "$agent" ]; then kill "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Nothing points back into the build, and nothing reaches a real home or system root.
unset QVBATCH_BIN_DIR QVBATCH_DATA_DIR QVBATCH_BOOT_DRIVE BOOKSHELF DPATH XDG_DATA_HOME
for drive in $(env | sed -n 's/^\(QVBATCH_DRIVE_[A-Za-z]\)=.*/\1/p'); do unset "$drive"; done
export HOME=$scratch/home QVBATCH_ROOT=$scratch/root TZ=UTC PATH=/usr/bin:/bin
mkdir -p "$HOME"

for file in bin/timekeep bin/qvbatch bin/log bin/qv_view bin/qv_help bin/workplan \
    lib/qvbatch/batch.dll lib/qvbatch/notices-bus.so lib/qvbatch/icalendar.so \
    lib/qvbatch/timekeep-window \
    lib/qvbatch/qv_view-window \
    share/qvbatch/qvbatch.inf share/qvbatch/timekeep.ico share/qvbatch/book1.ico \
    share/qvbatch/scroll.ico share/applications/qvbatch-timekeep.desktop \
    share/applications/qvbatch-qv_view.desktop share/applications/qvbatch-qv_help.desktop \
    share/applications/qvbatch-workplan.desktop \
    lib/systemd/user/timekeep.service bin/qvinst lib/qvbatch/install/batch.dll \
    lib/qvbatch/install/notices-bus.so lib/qvbatch/install/icalendar.so \
    lib/qvbatch/install/timekeep lib/qvbatch/install/timekeep-window \
    lib/qvbatch/install/qv_view-window \
    lib/qvbatch/install/qvbatch.inf \
    share/man/man1/timekeep.1.gz share/man/man1/qvbatch.1.gz share/man/man1/log.1.gz \
    share/man/man1/qv_view.1.gz share/man/man1/workplan.1.gz share/man/man1/qv_help.1.gz \
    share/man/man1/qvinst.1.gz share/bash-completion/completions/qvbatch \
    share/bash-completion/completions/qv_view share/bash-completion/completions/timekeep \
    share/bash-completion/completions/workplan share/doc/qvbatch/copyright \
    share/doc/qvbatch/changelog.gz; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
for module in batch.dll notices-bus.so icalendar.so; do
  [ ! -e "$prefix/bin/$module" ] || fail "$module was installed among the programs"
done
for part in timekeep-window qv_view-window; do
  [ ! -e "$prefix/bin/$part" ] || fail "the window part $part was installed among the programs"
done
if [ "$icons" = with-icons ]; then
  for icon in qvbatch-timekeep qvbatch-qv_view qvbatch-qv_help; do
    for size in 16 32 48; do
      image=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
      [ "$(head -c 4 "$image" 2>/dev/null | tail -c 3)" = PNG ] || fail "$image is no PNG image"
    done
  done
fi

# The unit starts the installed agent and names the installed book.
unit=$prefix/lib/systemd/user/timekeep.service
grep -qx "ExecStart=$prefix/bin/timekeep --headless" "$unit" || fail "ExecStart in $(cat "$unit")"
grep -qx "Documentation=file://$prefix/share/qvbatch/qvbatch.inf" "$unit" || fail "Documentation"

help=$("$prefix/bin/qvbatch" --help) || fail "qvbatch --help ended with $?"
[[ $help == "Usage: qvbatch "* ]] || fail "qvbatch --help said: $help"

work=$scratch/work
mkdir -p "$work"
"$prefix/bin/log" "/I$work/batchlog.dat" || fail "log /I"
[ "$(stat -c %s "$work/batchlog.dat")" = 402201 ] || fail "log /I made no empty log"

number=$("$prefix/bin/qvbatch" new --name hello --dir "$work" \
  --command "'$prefix/bin/log' hello 'said hello' >/dev/null")
[ "$number" = 1 ] || fail "qvbatch new said $number"
library=$(sqlite3 "$QVBATCH_ROOT/desktop.db" "SELECT library FROM classes WHERE name = 'Batch'")
[ "$library" = "$prefix/lib/qvbatch/batch.dll" ] || fail "the class was registered from $library"

# The installed qvbatch reads an iCalendar file with its module from the prefix's lib/qvbatch.
printf '%s\r\n' BEGIN:VCALENDAR VERSION:2.0 PRODID:-//qvbatch//install//EN BEGIN:VEVENT UID:1 \
  'DTSTART;VALUE=DATE:20301225' END:VEVENT END:VCALENDAR >"$scratch/holidays.ics"
imported=$("$prefix/bin/qvbatch" calendar import Default "$scratch/holidays.ics") ||
  fail "calendar import ended with $?"
[[ $imported == "imported 1 event: 1 one-day mark,"* ]] || fail "calendar import said: $imported"

# The agent finds the runner through the class library's place alone: qvbatch is on no PATH.
"$prefix/bin/timekeep" --headless --interval 1 2>"$scratch/agent.err" &
agent=$!
for _ in $(seq 600); do
  grep -q "timekeep: job 1 ended" "$scratch/agent.err" && break
  kill -0 "$agent" 2>/dev/null || break
  sleep 0.1
done
grep -q "timekeep: job 1 ended, exit status 0" "$scratch/agent.err" ||
  fail "the job did not run: $(cat "$scratch/agent.err")"
kill -TERM "$agent"
wait "$agent" || fail "the agent ended with $?"
agent=""

# Without --headless the installed agent becomes its installed window part in the same process,
# which scans the root as its agent.
QT_QPA_PLATFORM=offscreen "$prefix/bin/timekeep" 2>"$scratch/window.err" &
agent=$!
for _ in $(seq 600); do
  [[ $("$prefix/bin/qvbatch" status) == "agent: running, process $agent, "* ]] && break
  kill -0 "$agent" 2>/dev/null || break
  sleep 0.1
done
[[ $("$prefix/bin/qvbatch" status) == "agent: running, process $agent, "* ]] ||
  fail "the window's agent does not run: $(cat "$scratch/window.err")"
[ "$(readlink "/proc/$agent/exe")" = "$prefix/lib/qvbatch/timekeep-window" ] ||
  fail "the window runs from $(readlink "/proc/$agent/exe")"
kill -TERM "$agent"
wait "$agent" 2>/dev/null || true
agent=""

# The job's own entry, and the runner's, as the installed viewer lists them.
list=$(cd "$work" && "$prefix/bin/qv_view" --list)
grep -q "hello *said hello" <<<"$list" || fail "no entry of the job in: $list"
grep -q "hello *ended, exit status 0" <<<"$list" || fail "no entry of the runner in: $list"
# Its report comes from the viewer's window part in the prefix.
(cd "$work" && "$prefix/bin/qv_view" --list --pdf "$scratch/report.pdf") ||
  fail "the installed viewer wrote no report"
[ "$(head -c 5 "$scratch/report.pdf")" = "%PDF-" ] || fail "the report is no PDF"
[ ! -e "$HOME/.local/share/qvbatch" ] || fail "a program used the default system root"
echo "installed into a prefix: the programs, the class library and the runner work from there"
