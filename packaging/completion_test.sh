#!/usr/bin/env bash
# The bash completions, sourced as bash-completion sources them and called with prepared words,
# offer the commands, options and values they should: the jobs and calendars of a test root as
# the built qvbatch lists them, and the queues that lpstat -e names.
# Usage: completion_test.sh BUILD_DIR COMPLETION_DIR
set -euo pipefail
build=$1
scripts=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TZ=UTC QVBATCH_ROOT=$scratch/root HOME=$scratch/home
mkdir -p "$HOME" "$scratch/stub"
# The queues of a print spooler, without one.
printf '#!/bin/sh\nprintf "office-laser\\nPDF\\n"\n' >"$scratch/stub/lpstat"
chmod +x "$scratch/stub/lpstat"
export PATH=$build/bin:$scratch/stub:$PATH

qvbatch new --name backup --command true --dir "$scratch" >/dev/null
qvbatch new --name "beta two" --command true --dir "$scratch" >/dev/null
qvbatch new --name report --command true --dir "$scratch" --hold >/dev/null
qvbatch calendar add Holidays
qvbatch calendar add "Works Council"

# Prints what the completion of the command (the first word) offers for the last word, sorted,
# one per line.
offered() {
  bash -c '
    program=$1
    . "$2/$program"
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    "_$program" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' completion "$1" "$scripts" "$@" | sed '/^$/d' | sort
}

failed=0
# Each case: its name | the words, the last the one being completed, separated by ":" | what
# is offered, separated by ";".
cases=(
  "commands by their start|qvbatch:st|status;stop"
  "every job by number|qvbatch:show:|1;2;3"
  "a job's name becomes its number|qvbatch:hold:rep|3"
  "a name with a blank|qvbatch:open:beta t|2"
  "a number that is no job's|qvbatch:why:7|"
  "options of set after its job|qvbatch:set:1:--re|--repeat;--retry;--retry-delay"
  "the rules of --repeat|qvbatch:new:--repeat:wo|workday-before-month-end;workday-of-month"
  "calendar names for --calendar, quoted|qvbatch:set:2:--calendar:|Holidays;Works\\ Council"
  "calendar names after a calendar command|qvbatch:calendar:delete:W|Works\\ Council"
  "the calendar commands|qvbatch:calendar:|add;clear;delete;import;list;mark;show"
  "no name after calendar add|qvbatch:calendar:add:|"
  "the last of several weekdays|qvbatch:new:--skip:sat,s|sat,sat;sat,sun"
  "jobs and none for --after|qvbatch:new:--after:|1;2;3;none"
  "nothing for a free value|qvbatch:new:--name:|"
  "list's options|qvbatch:list:--|--json;--now"
  "history's options|qvbatch:history:--|--json;--keep;--limit"
  "status takes --json|qvbatch:status:|--json"
  "import-crontab's option|qvbatch:import-crontab:--|--dry-run"
  "the queues for --queue|qv_view:--list:--print:--queue:|PDF;office-laser"
  "a queue by its start|qv_view:--list:--print:--queue:off|office-laser"
  "paper sizes|qv_view:--list:--pdf:r.pdf:--paper:L|Legal;Letter"
  "the months of --month|qv_view:--list:--month:ju|jul;jun"
  "the agent's options|timekeep:--h|--headless;--help"
  "workplan's calendars|workplan:H|Holidays"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name words expected <<<"$entry"
  IFS=':' read -r -a list <<<"$words"
  # A last word that is empty is dropped by read: it is the word being completed.
  [[ $words == *: ]] && list+=("")
  got=$(offered "${list[@]}" | paste -sd';')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $name (${list[*]}): offered \"$got\", expected \"$expected\"" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "the completions offered what each of ${#cases[@]} cases expects"
exit "$failed"
