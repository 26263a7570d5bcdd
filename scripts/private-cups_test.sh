#!/usr/bin/env bash
# The private print spooler of scripts/private-cups.sh end to end: a page printed to each of its
# queues lands, whole and with ink on it, as a one-page PDF named by its job in that queue's own
# directory. Exits with 77 (skipped) when the tests run without the spooler.
set -euo pipefail

if [ -z "${CUPS_SERVER:-}" ] || [ -z "${QVBATCH_TEST_PRINT_DIR:-}" ]; then
  echo "skipped: no private print spooler (CUPS_SERVER or QVBATCH_TEST_PRINT_DIR unset);" \
    "scripts/test.sh starts one, as does: bash scripts/private-cups.sh run ctest ..."
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for program in lp lpstat pdfinfo pdftoppm; do
  command -v "$program" >/dev/null || fail "$program is missing (scripts/install-deps.sh)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'qvbatch private spooler check\n%s\n' "################################" >"$work/page.txt"

# Prints the page to QUEUE with TITLE and echoes the job's number.
submit() {
  local queue=$1 title=$2 out
  out=$(lp -d "$queue" -t "$title" "$work/page.txt") || fail "lp -d $queue failed"
  [[ "$out" =~ ^request\ id\ is\ $queue-([0-9]+)\  ]] || fail "lp -d $queue said: $out"
  echo "${BASH_REMATCH[1]}"
}

# The darkest gray (0 black, 255 white) of the PDF's first page.
darkest_gray() {
  local w h
  pdftoppm -gray -r 30 -singlefile "$1" "$work/page"
  { read -r _ && read -r w h; } <"$work/page.pgm"
  tail -c "$((w * h))" "$work/page.pgm" | od -An -v -tu1 |
    awk '{ for (i = 1; i <= NF; i++) if (min == "" || $i < min) min = $i } END { print min }'
}

# The job's line in lpstat -o for jobs in STATE (completed, all), or nothing.
job_line() {
  local queue=$1 id=$2 which=$3 jobs
  jobs=$(lpstat -W "$which" -o "$queue") || fail "lpstat -o $queue failed"
  grep "^$queue-$id " <<<"$jobs" || true
}

# Waits (30 s at most) for job ID of QUEUE to land as FILE and checks it.
check_landed() {
  local queue=$1 id=$2 file=$3 title=$4 i info gray
  for ((i = 0; i < 300; i++)); do
    [ -f "$file" ] && [ -n "$(job_line "$queue" "$id" completed)" ] && break
    sleep 0.1
  done
  [ -f "$file" ] || fail "job $id of $queue did not land as $file within 30 s" \
    "(lpstat: $(job_line "$queue" "$id" all))"
  [ -n "$(job_line "$queue" "$id" completed)" ] ||
    fail "job $id of $queue landed but is not completed"
  info=$(pdfinfo "$file") || fail "pdfinfo cannot read $file"
  grep -qx 'Pages: *1' <<<"$info" || fail "$file is not one page: $(grep Pages <<<"$info")"
  grep -qx "Title: *$title" <<<"$info" || fail "$file is not titled $title"
  gray=$(darkest_gray "$file") || fail "pdftoppm cannot render $file"
  [ "$gray" -lt 128 ] || fail "$file has a blank page (darkest gray $gray)"
  echo "ok: job $id of $queue as $file (1 page, darkest gray $gray)"
}

for queue in "qvbatch-test:qvbatch test printer" "qvbatch-second:qvbatch second printer"; do
  grep -qx "\s*Description: ${queue#*:}" <<<"$(lpstat -l -p "${queue%%:*}")" ||
    fail "no queue ${queue%%:*} described as \"${queue#*:}\""
done
[ "$(lpstat -d)" = "system default destination: qvbatch-test" ] ||
  fail "qvbatch-test is not the default printer: $(lpstat -d 2>&1)"

# Titles are kept in the file names with every byte but A-Z a-z 0-9 . _ - made "_".
first_title="private-cups check $$ one"
second_title="private-cups check $$ two"
first=$(submit qvbatch-test "$first_title")
second=$(submit qvbatch-second "$second_title")
first_file="$QVBATCH_TEST_PRINT_DIR/qvbatch-test/$first-private-cups_check_$$_one.pdf"
second_file="$QVBATCH_TEST_PRINT_DIR/qvbatch-second/$second-private-cups_check_$$_two.pdf"
check_landed qvbatch-test "$first" "$first_file" "$first_title"
check_landed qvbatch-second "$second" "$second_file" "$second_title"

# Each queue keeps to its own directory.
for stray in "$QVBATCH_TEST_PRINT_DIR/qvbatch-second/$first-"* \
  "$QVBATCH_TEST_PRINT_DIR/qvbatch-test/$second-"*; do
  [ ! -e "$stray" ] || fail "$stray landed in the other queue's directory"
done
