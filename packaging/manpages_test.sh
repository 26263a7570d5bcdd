#!/usr/bin/env bash
# Each program's manual page renders without a warning and names every option its --help lists
# (qvbatch's page also every command), so a new option cannot ship undocumented.
# Usage: manpages_test.sh BUILD_DIR MAN_DIR
set -euo pipefail
build=$1
pages=$2
command -v groff >/dev/null || { echo "groff (groff-base) is not installed"; exit 77; }
export TZ=UTC QVBATCH_ROOT
QVBATCH_ROOT=$(mktemp -d)
trap 'rm -rf "$QVBATCH_ROOT"' EXIT

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The page as a terminal shows it, one paragraph a line: nothing is hyphenated or broken apart.
render() { groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou "$1"; }

for program in timekeep qvbatch log qv_view workplan qv_help qvinst; do
  page=$pages/$program.1
  [ -f "$page" ] || { fail "$program has no manual page $page"; continue; }
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: groff warns: $warnings"
  text=$(render "$page")
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$page has no section $section"
  done
  help=$("$build/bin/$program" --help) || fail "$program --help ended with $?"
  # Every long option (--help itself, which not every text lists); log's /I too.
  options=$({ echo --help; grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z0-9-]*|(^| )/I' <<<"$help" |
    sed -E 's/^[^-/]+//' || true; } | sort -u)
  # Every command of qvbatch: "qvbatch WORD" and "qvbatch calendar WORD" at a line's start.
  if [ "$program" = qvbatch ]; then
    options+=$'\n'$(sed -nE 's/^ *qvbatch (calendar [a-z]+|[a-z][a-z-]*).*/\1/p' <<<"$help" |
      sort -u)
  fi
  while IFS= read -r option; do
    [ -n "$option" ] || continue
    grep -qE -- "(^|[^[:alnum:]-])${option}([^[:alnum:]-]|\$)" <<<"$text" ||
      fail "$page does not name $option, which $program --help lists"
  done <<<"$options"
done
[ "$failed" = 0 ] && echo "every manual page renders cleanly and names its program's options"
exit "$failed"
