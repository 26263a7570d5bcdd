#!/usr/bin/env bash
# A private CUPS print spooler for the printing tests, apart from any system one: its own cupsd
# with its own configuration, spool, cache, state and logs under one directory, reached only
# through its Unix socket (no TCP port, no systemd).
#
#   private-cups.sh start DIR      lays it out in DIR (absent or empty), starts cupsd and adds the
#                                  queues; prints the lines to export (also kept in DIR/env)
#   private-cups.sh stop DIR       stops that cupsd and waits until it has gone
#   private-cups.sh run CMD [ARG]  runs CMD with a private spooler in a temporary directory and
#                                  ends with CMD's exit status; without a spooler (cupsd missing
#                                  or refusing) CMD runs all the same, and tests that print skip
#
# The exported variables:
#   CUPS_SERVER=DIR/cups.sock           where lp, lpstat and Qt's CUPS plugin find the spooler
#   QVBATCH_TEST_PRINT_DIR=DIR/output   where the printed PDFs land
#
# Two queues, both with cups-filters' Generic PDF Printer driver, so a test can tell them apart,
# each with its own default paper:
#   qvbatch-test     "qvbatch test printer"     Letter (the driver's own default)
#   qvbatch-second   "qvbatch second printer"   A4
#
# Where a job's PDF lands: QVBATCH_TEST_PRINT_DIR/QUEUE/ID-TITLE.pdf, one file per job, where ID
# is the job's number (the N of "request id is QUEUE-N") and TITLE its title (QPrinter's
# docName, lp's -t) with every byte other than A-Z a-z 0-9 . _ - made "_" and cut at 64 bytes.
# The file appears whole (written beside it, then renamed), so a test waits for its name and
# then reads it. The queues do not use CUPS's file: device because it writes every job over the
# one file it names: jobs from tests running side by side would overwrite each other. A small
# backend of this spooler's own, pdfdir://DIRECTORY, keeps one file per job instead.
set -euo pipefail

me=private-cups
pdf_driver=lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd
# NAME:DESCRIPTION:PAPER
queues=("qvbatch-test:qvbatch test printer:Letter" "qvbatch-second:qvbatch second printer:A4")

# shellcheck source=scripts/private-service.sh
source "$(dirname "$0")/private-service.sh"

# cupsd and lpadmin live in sbin, which a user's PATH may leave out.
find_program() {
  PATH="$PATH:/usr/sbin:/sbin" command -v "$1" || true
}

# The cupsd whose process id DIR/cupsd.pid holds, when it still runs from DIR's configuration.
running_pid() { pid_running "$1" cupsd "$1/conf/cupsd.conf"; }

# cupsd saves its state before it ends: a second or two.
stop_service() { stop_pid_file "$1" cupsd "$1/conf/cupsd.conf" 15; }

write_config() {
  local dir=$1 user group
  if [ "$(id -u)" -eq 0 ]; then
    # cupsd runs no filter or backend as root.
    user=lp group=lp
  else
    user=$(id -un) group=$(id -gn)
  fi
  cat >"$dir/conf/cupsd.conf" <<EOF
Listen $dir/cups.sock
LogLevel info
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultShared No
<Location />
  Order allow,deny
  Allow all
</Location>
# Anyone who reaches the socket may do anything: the spooler is the tests' own.
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  cat >"$dir/conf/cups-files.conf" <<EOF
ServerRoot $dir/conf
ServerBin $dir/bin
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/state/printcap
User $user
Group $group
SystemGroup root
EOF
}

# The system's programs for filters, drivers and the rest, with one backend of our own:
# pdfdir://DIRECTORY keeps each job's PDF as DIRECTORY/ID-TITLE.pdf.
write_server_bin() {
  local dir=$1 system_bin=/usr/lib/cups sub
  mkdir -p "$dir/bin/backend"
  for sub in cgi-bin daemon driver filter monitor notifier; do
    [ -d "$system_bin/$sub" ] && ln -s "$system_bin/$sub" "$dir/bin/$sub"
  done
  cat >"$dir/bin/backend/pdfdir" <<'EOF'
#!/bin/sh
# Keeps each job's PDF in the directory of the device URI pdfdir://DIRECTORY as ID-TITLE.pdf,
# written beside it first so that the name appears only with the whole file.
set -eu
if [ $# -eq 0 ]; then
  echo 'direct pdfdir "Unknown" "One PDF file for each job in a directory"'
  exit 0
fi
dir=${DEVICE_URI#pdfdir://}
title=$(printf '%s' "$3" | tr -c 'A-Za-z0-9._-' '_' | cut -c1-64)
unfinished="$dir/.$1.unfinished"
umask 022
if [ $# -ge 6 ]; then cat -- "$6"; else cat; fi >"$unfinished"
mv -f -- "$unfinished" "$dir/$1-$title.pdf"
echo "INFO: $dir/$1-$title.pdf" >&2
EOF
  # Run as the User of cups-files.conf: cupsd runs a backend as root when others cannot run it.
  chmod 0755 "$dir/bin/backend/pdfdir"
}

# lpstat -r exits with 0 either way: only its words tell.
answers() {
  [ "$("$1" -h "$2" -r 2>/dev/null)" = "scheduler is running" ]
}

start() {
  local dir=$1 cupsd lpadmin lpstat sock pid i err name queue info paper
  cupsd=$(find_program cupsd)
  lpadmin=$(find_program lpadmin)
  lpstat=$(find_program lpstat)
  [ -n "$cupsd" ] ||
    die "cannot start: cupsd is not installed (scripts/install-deps.sh installs cups)"
  if [ -z "$lpadmin" ] || [ -z "$lpstat" ]; then
    die "cannot start: lpadmin or lpstat is missing (scripts/install-deps.sh installs cups)"
  fi

  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  [ -z "$(ls -A "$dir")" ] || die "cannot start: $dir is not empty (remove it first)"
  sock=$dir/cups.sock
  # A Unix socket's path holds at most 107 bytes.
  [ ${#sock} -le 107 ] || die "cannot start: the socket path $sock is longer than 107 bytes"

  mkdir -p "$dir"/{conf,spool/tmp,cache,state,log,output}
  write_config "$dir"
  write_server_bin "$dir"
  for queue in "${queues[@]}"; do
    mkdir -p "$dir/output/${queue%%:*}"
  done
  # The backend runs as the User of cups-files.conf: it must reach DIR and write the output.
  chmod 0755 "$dir" "$dir/output"
  if [ "$(id -u)" -eq 0 ]; then
    chown lp:lp "$dir"/output/*
  fi

  "$cupsd" -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" \
    </dev/null >>"$dir/log/cupsd.out" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/cupsd.pid"

  for ((i = 0; i < 100; i++)); do
    answers "$lpstat" "$sock" && break
    if ! kill -0 "$pid" 2>/dev/null; then
      err=$(cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null | grep -v '^$' || true)
      err=${err##*$'\n'}
      rm -f "$dir/cupsd.pid"
      die "cannot start: cupsd ended at once${err:+: $err} (logs in $dir/log)"
    fi
    sleep 0.1
  done
  if ! answers "$lpstat" "$sock"; then
    stop_service "$dir"
    die "cannot start: cupsd did not answer on $sock within 10 s (logs in $dir/log)"
  fi

  for queue in "${queues[@]}"; do
    IFS=: read -r name info paper <<<"$queue"
    # abort-job: a failing job ends at once, where a retried one would only time a test out.
    # PageSize sets the driver's default paper, which the queue then reports.
    err=$("$lpadmin" -h "$sock" -p "$name" -D "$info" -v "pdfdir://$dir/output/$name" \
      -m "$pdf_driver" -o printer-error-policy=abort-job -o "PageSize=$paper" -E 2>&1 \
      >/dev/null) || true
    err=$(grep -v 'Printer drivers are deprecated' <<<"$err" || true)
    if ! grep -q "^$name accepting" <<<"$("$lpstat" -h "$sock" -a "$name" 2>/dev/null)"; then
      stop_service "$dir"
      die "cannot start: adding the queue $name failed${err:+: $err} (is cups-filters installed?)"
    fi
  done

  # The default printer, for a test that prints where QPrinter prints unless told otherwise.
  "$lpadmin" -h "$sock" -d "${queues[0]%%:*}" ||
    { stop_service "$dir"; die "cannot start: making ${queues[0]%%:*} the default failed"; }

  {
    printf 'export CUPS_SERVER=%q\n' "$sock"
    printf 'export QVBATCH_TEST_PRINT_DIR=%q\n' "$dir/output"
  } >"$dir/env"
  cat "$dir/env"
}

service_up() {
  echo "$me: a private print spooler answers on $CUPS_SERVER"
}

service_down() {
  unset CUPS_SERVER QVBATCH_TEST_PRINT_DIR
  echo "$me: running without a print spooler: the printing tests skip"
}

service_main "$@"
