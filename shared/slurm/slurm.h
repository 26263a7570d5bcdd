#pragma once
// A Slurm cluster as the job runner and the run history's readers use it: sbatch's argument vector
// for a run, the state of a Slurm job read from "scontrol -o show job ID" or of many from one
// squeue, how an ended job ended in a run's terms, and the client programs run with their output
// captured (never through a shell). Nothing here logs; callers decide what the user is told.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ClusterSubmission {
    std::string command;    // the user's, given to sbatch's --wrap as it is
    std::string directory;  // --chdir; empty: the caller's own
    std::string output;     // --output (and the errors too)
    std::string jobName;    // --job-name
    std::string partition;  // empty: the cluster's default
    int cpus = 0;           // --cpus-per-task; 0: the cluster's default
    std::string memory;     // --mem, as "512M"; empty: the cluster's default
    int timeoutSeconds = 0; // --time, rounded up to whole minutes; 0: none
};

// The arguments of "sbatch" (without the program's name) for submission; --parsable, so that
// its output is the job's id, and --export=ALL, so that the job gets sbatch's own environment.
std::vector<std::string> sbatchArguments(const ClusterSubmission& submission);

// The job id of sbatch --parsable's output ("1234" or "1234;cluster", with its line end);
// nullopt for anything else.
std::optional<long> parseSubmittedJob(std::string_view output);

// A Slurm job as scontrol shows it.
struct ClusterJobState {
    std::string state; // JobState: PENDING, RUNNING, COMPLETED, FAILED, CANCELLED, TIMEOUT, ...
    int exitCode = 0;  // ExitCode's status
    int signal = 0;    // ExitCode's signal
    std::string reason;
    std::int64_t endTime = 0; // when it ended, in seconds since the epoch; 0: not known
    bool pending() const { return state == "PENDING"; }
    // Whether Slurm is done with the job (no state of a job that waits, runs or ends).
    bool ended() const;
};
// The state of "scontrol -o show job" output (one line of KEY=VALUE fields); nullopt when it
// has no JobState.
std::optional<ClusterJobState> parseJobState(std::string_view output);

// The arguments of "squeue" that show jobs ids in any state, one line each, as parseQueuedJobs
// reads them; run with SLURM_TIME_FORMAT=%s, so that its times are seconds since the epoch.
std::vector<std::string> squeueArguments(const std::vector<std::int64_t>& ids);
// The jobs of that output ("1|FAILED|768|1799003538|NonZeroExitCode|": id, state, raw wait
// status, end time, reason), by id; a line that does not read so is left out, as squeue leaves
// out a job it no longer knows. An end time that is not a number ("N/A" while it waits) is 0.
std::map<std::int64_t, ClusterJobState> parseQueuedJobs(std::string_view output);

// How a job's command ended, in a run's terms: the runner's own shell or a Slurm job.
struct CommandEnd {
    enum class Kind { Exited, Signalled, TimedOut, Stopped, Failed } kind = Kind::Failed;
    int code = 0;      // Exited: the exit status; Signalled: the signal
    std::string error; // Failed: why it could not start ("cluster: node failed")
};
// The end of Slurm job id, ended in state. A cancelled or preempted job was stopped, unless
// cancelledAtTimeout: its runner cancelled it at the run's time limit, so it timed out.
CommandEnd clusterJobEnd(std::int64_t id, const ClusterJobState& state, bool cancelledAtTimeout);

// What a client program said and how it ended.
struct CommandOutput {
    bool started = false;
    int status = -1; // its exit status; -1 when it was killed or could not be waited for
    std::string out;
    std::string err;
    std::string error; // why it could not be started
    // The last line it wrote on stderr without "sbatch: error: " and the like, or error.
    std::string message() const;
};
// Runs program (found on PATH) with arguments and environment (nullptr: this process's), stdin
// from /dev/null, and waits for it by its id only, ending it with SIGKILL after limit.
CommandOutput runClusterCommand(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>* environment,
                                std::chrono::milliseconds limit);

// The states of Slurm jobs ids, as one squeue within limit says them: a job Slurm no longer knows
// is left out, and so is every one when Slurm cannot be asked (squeue fails when it knows none).
std::map<std::int64_t, ClusterJobState> queuedJobStates(const std::vector<std::int64_t>& ids,
                                                        std::chrono::milliseconds limit);

// Cancels Slurm job id with scancel, as runClusterCommand runs it.
CommandOutput cancelClusterJob(std::int64_t id, std::chrono::milliseconds limit);

} // namespace qv
