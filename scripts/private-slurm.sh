#!/usr/bin/env bash
# A private one-node Slurm cluster for the cluster tests, apart from any system one: its own
# munged, slurmctld and slurmd with their configuration, state, spool and logs under one
# directory, on ports of their own, no systemd; stopped by their process ids.
#
#   private-slurm.sh start DIR      lays it out in DIR (absent or empty), starts the daemons and
#                                   waits until the node takes jobs; prints the lines to export
#                                   (also kept in DIR/env)
#   private-slurm.sh stop DIR       cancels the cluster's jobs, stops the daemons and waits until
#                                   they have gone
#   private-slurm.sh run CMD [ARG]  runs CMD with a private cluster in a temporary directory and
#                                   ends with CMD's exit status; without one (Slurm missing or
#                                   refusing) CMD runs all the same, and the cluster tests skip
#                                   (or fail, when CI is set)
#
# The exported variables:
#   SLURM_CONF=DIR/slurm.conf           where sbatch, scontrol and scancel find the cluster
#   QVBATCH_TEST_SLURM_PARTITION=NAME   the cluster's one partition (its default)
#   QVBATCH_TEST_SLURM_CPUS=2           the CPUs its node offers
#
# The node offers 2 CPUs and 1000 MB whatever the machine has, so that a test can fill it.
set -euo pipefail

me=private-slurm
partition=qvtest
node_cpus=2
node_memory=1000

# shellcheck source=scripts/private-service.sh
source "$(dirname "$0")/private-service.sh"

# The daemons live in sbin, which a user's PATH may leave out.
find_program() {
  PATH="$PATH:/usr/sbin:/sbin" command -v "$1" || true
}

# The daemon NAME whose process id DIR/NAME.pid holds, while it still runs with DIR's
# configuration.
running_pid() { pid_running "$1" "$2" "$1/"; }

stop_daemon() { stop_pid_file "$1" "$2" "$1/" 10; }

# Two ports nobody listens on now, one a line.
free_ports() {
  python3 - <<'EOF'
import socket
held = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
    print(s.getsockname()[1])
EOF
}

write_config() {
  local dir=$1 host=$2 user=$3 ctld_port=$4 slurmd_port=$5
  cat >"$dir/slurm.conf" <<EOF
ClusterName=qvbatchtest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=$user
SlurmdUser=$user
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.real.pid
SlurmdPidFile=$dir/slurmd.real.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
# No cgroups and no database on these machines.
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.txt
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
# A job starts as soon as it can, not at the next scheduling pass seconds later.
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
# A finished job stays visible to scontrol for this long, so that its follower reads its end.
MinJobAge=300
ReturnToService=2
KillWait=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$node_cpus RealMemory=$node_memory State=UNKNOWN
PartitionName=$partition Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

# The node is idle (or busy) and takes jobs.
node_ready() {
  local state
  state=$(SLURM_CONF=$1/slurm.conf sinfo -h -p "$partition" -o '%t' 2>/dev/null) || return 1
  [[ "$state" =~ ^(idle|mix|alloc)$ ]]
}

last_log_line() {
  grep -v '^$' "$1" 2>/dev/null | tail -n 1 || true
}

start() {
  local dir=$1 munged slurmctld slurmd host user ports i pid name
  munged=$(find_program munged)
  slurmctld=$(find_program slurmctld)
  slurmd=$(find_program slurmd)
  if [ -z "$munged" ] || [ -z "$slurmctld" ] || [ -z "$slurmd" ] ||
    ! command -v sbatch >/dev/null || ! command -v sinfo >/dev/null; then
    die "cannot start: Slurm or munge is not installed" \
      "(scripts/install-deps.sh installs slurmctld slurmd slurm-client munge)"
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  [ -z "$(ls -A "$dir")" ] || die "cannot start: $dir is not empty (remove it first)"
  # A Unix socket's path holds at most 107 bytes.
  [ ${#dir} -le 90 ] || die "cannot start: the directory $dir is too long for munge's socket"
  # munged refuses a key or socket folder that others can write.
  chmod 0755 "$dir"
  mkdir -p "$dir"/{munge,state,spool,log}
  chmod 0700 "$dir/munge" "$dir/state" "$dir/spool"
  host=$(hostname -s)
  user=$(id -un)
  mapfile -t ports < <(free_ports)
  [ ${#ports[@]} -eq 2 ] || die "cannot start: no free ports found"
  write_config "$dir" "$host" "$user" "${ports[0]}" "${ports[1]}"

  head -c 1024 /dev/urandom >"$dir/munge/munge.key"
  chmod 0400 "$dir/munge/munge.key"
  "$munged" -F -f --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.real.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/munged.seed" </dev/null >>"$dir/log/munged.out" 2>&1 &
  echo $! >"$dir/munged.pid"
  for ((i = 0; i < 100; i++)); do
    [ -S "$dir/munge/munge.socket" ] && break
    running_pid "$dir" munged >/dev/null ||
      die "cannot start: munged ended at once: $(last_log_line "$dir/log/munged.log")"
    sleep 0.1
  done
  [ -S "$dir/munge/munge.socket" ] ||
    { stop_service "$dir"; die "cannot start: munged made no socket within 10 s"; }

  # -i: a state folder wiped at each start holds no old jobs to recover.
  "$slurmctld" -D -i -f "$dir/slurm.conf" </dev/null >>"$dir/log/slurmctld.out" 2>&1 &
  echo $! >"$dir/slurmctld.pid"
  "$slurmd" -D -f "$dir/slurm.conf" -N "$host" </dev/null >>"$dir/log/slurmd.out" 2>&1 &
  echo $! >"$dir/slurmd.pid"
  for ((i = 0; i < 300; i++)); do
    node_ready "$dir" && break
    for name in slurmctld slurmd; do
      if ! running_pid "$dir" "$name" >/dev/null; then
        pid=$(last_log_line "$dir/log/$name.log")
        stop_service "$dir"
        die "cannot start: $name ended at once: $pid (logs in $dir/log)"
      fi
    done
    sleep 0.1
  done
  node_ready "$dir" ||
    { stop_service "$dir"; die "cannot start: the node took no jobs within 30 s (logs in $dir/log)"; }
  {
    printf 'export SLURM_CONF=%q\n' "$dir/slurm.conf"
    printf 'export QVBATCH_TEST_SLURM_PARTITION=%q\n' "$partition"
    printf 'export QVBATCH_TEST_SLURM_CPUS=%q\n' "$node_cpus"
  } >"$dir/env"
  cat "$dir/env"
}

# slurmstepd outlives slurmd: the jobs are cancelled first, and waited for.
cancel_jobs() {
  local dir=$1 i
  running_pid "$dir" slurmctld >/dev/null || return 0
  SLURM_CONF=$dir/slurm.conf scancel --full --user="$(id -un)" 2>/dev/null || true
  for ((i = 0; i < 150; i++)); do
    [ -z "$(SLURM_CONF=$dir/slurm.conf squeue -h -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  echo "$me: jobs were still there 15 s after their cancel" >&2
}

stop_service() {
  local dir=$1
  cancel_jobs "$dir"
  stop_daemon "$dir" slurmd
  stop_daemon "$dir" slurmctld
  stop_daemon "$dir" munged
}

service_up() {
  echo "$me: a private cluster takes jobs (SLURM_CONF=$SLURM_CONF)"
}

service_down() {
  unset SLURM_CONF QVBATCH_TEST_SLURM_PARTITION QVBATCH_TEST_SLURM_CPUS
  echo "$me: running without a cluster: the cluster tests skip"
}

service_main "$@"
