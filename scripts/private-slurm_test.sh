#!/usr/bin/env bash
# The private cluster of scripts/private-slurm.sh end to end: a job submitted to it runs in its
# directory, writes its output file and ends COMPLETED with its exit code, and a failing one ends
# FAILED with its own. Exits with 77 (skipped) when the tests run without the cluster, and fails
# instead when CI is set, where the cluster must be there.
set -euo pipefail

if [ -z "${SLURM_CONF:-}" ]; then
  if [ -n "${CI:-}" ]; then
    echo "FAIL: CI must have the private cluster (SLURM_CONF unset)" >&2
    exit 1
  fi
  echo "skipped: no private cluster (SLURM_CONF unset); scripts/test.sh starts one, as does:" \
    "bash scripts/private-slurm.sh run ctest ..."
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for program in sbatch scontrol; do
  command -v "$program" >/dev/null || fail "$program is missing (scripts/install-deps.sh)"
done

work=$(mktemp -d)
jobs=()
# A job left behind by a failed check is cancelled.
trap 'for j in "${jobs[@]}"; do scancel "$j" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# Submits COMMAND with its output in FILE and echoes the job's id.
submit() {
  local command=$1 file=$2 id
  id=$(sbatch --parsable --chdir="$work" --output="$file" --wrap="$command") ||
    fail "sbatch of '$command' failed"
  [[ "$id" =~ ^[0-9]+$ ]] || fail "sbatch gave '$id' for a job id"
  echo "$id"
}

# Waits (30 s at most) for job ID to end and echoes its "STATE EXITCODE".
wait_end() {
  local id=$1 i info state code
  for ((i = 0; i < 300; i++)); do
    info=$(scontrol -o show job "$id") || fail "scontrol show job $id failed"
    state=$(grep -o 'JobState=[A-Z_]*' <<<"$info" | cut -d= -f2)
    code=$(grep -o ' ExitCode=[0-9:]*' <<<"$info" | cut -d= -f2)
    case "$state" in
      PENDING | CONFIGURING | RUNNING | COMPLETING) sleep 0.1 ;;
      *)
        echo "$state $code"
        return 0
        ;;
    esac
  done
  fail "job $id did not end within 30 s (state $state)"
}

ok=$(submit 'echo "in $(pwd)"' "$work/ok.log")
jobs+=("$ok")
bad=$(submit 'echo failing; exit 3' "$work/bad.log")
jobs+=("$bad")
[ "$(wait_end "$ok")" = "COMPLETED 0:0" ] || fail "job $ok ended $(wait_end "$ok"), not COMPLETED 0:0"
[ "$(wait_end "$bad")" = "FAILED 3:0" ] || fail "job $bad ended $(wait_end "$bad"), not FAILED 3:0"
[ "$(cat "$work/ok.log")" = "in $work" ] || fail "job $ok wrote '$(cat "$work/ok.log")'"
[ "$(cat "$work/bad.log")" = "failing" ] || fail "job $bad wrote '$(cat "$work/bad.log")'"
echo "ok: jobs $ok and $bad ran on the private cluster"
