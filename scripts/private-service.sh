# What the tests' private services (private-cups.sh, private-dbus.sh, private-slurm.sh) share:
# their messages, stopping a daemon by its process id, and their start, stop and run commands.
# Sourced by each after it has set `me` and defined:
#   start DIR          lays the service out in DIR (absent or empty), starts it and writes the
#                      lines to export to DIR/env
#   stop_service DIR   stops what start started and waits until it has gone
#   service_up         says where the service answers, once DIR/env is sourced
#   service_down       unsets the exported variables (a user's own service must not get the
#                      tests' work) and says the tests run without it

die() {
  echo "$me: $*" >&2
  exit 1
}

usage() {
  echo "usage: $me.sh start DIR | stop DIR | run COMMAND [ARG...]" >&2
  exit 2
}

# The process whose id DIR/NAME.pid holds, while its command line still names MARK (a reused
# process id is left alone). An ended process that nobody reaped yet has no command line, so it
# counts as gone.
pid_running() {
  local dir=$1 name=$2 mark=$3 pid
  [ -f "$dir/$name.pid" ] || return 1
  pid=$(<"$dir/$name.pid")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "$mark" || return 1
  echo "$pid"
}

# Stops that process: SIGTERM, SIGKILL when it is still there after SECONDS; returns once it has
# gone.
stop_pid_file() {
  local dir=$1 name=$2 mark=$3 seconds=$4 pid i
  pid=$(pid_running "$dir" "$name" "$mark") || { rm -f "$dir/$name.pid"; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < seconds * 10; i++)); do
    pid_running "$dir" "$name" "$mark" >/dev/null || break
    sleep 0.1
  done
  if pid_running "$dir" "$name" "$mark" >/dev/null; then
    echo "$me: $name $pid did not end on SIGTERM within $seconds s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    while pid_running "$dir" "$name" "$mark" >/dev/null; do sleep 0.1; done
  fi
  rm -f "$dir/$name.pid"
}

stop() {
  local dir=$1
  [ -d "$dir" ] || die "stop: no directory $dir"
  dir=$(cd "$dir" && pwd -P)
  stop_service "$dir"
}

run_dir=""
end_run() {
  local status=$?
  stop_service "$run_dir"
  rm -rf "$run_dir"
  exit "$status"
}

run() {
  run_dir=$(mktemp -d "${TMPDIR:-/tmp}/qvbatch-${me#private-}.XXXXXX")
  run_dir=$(cd "$run_dir" && pwd -P)
  trap end_run EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # A process of its own, so that start ends at its first failure (errexit is off in a test).
  if bash "$0" start "$run_dir" >/dev/null; then
    # shellcheck disable=SC1091
    source "$run_dir/env"
    service_up
  else
    # start said why.
    service_down
  fi
  "$@"
}

service_main() {
  case "${1:-}" in
    start | stop)
      [ $# -eq 2 ] || usage
      "$1" "$2"
      ;;
    run)
      [ $# -ge 2 ] || usage
      shift
      run "$@"
      ;;
    *) usage ;;
  esac
}
