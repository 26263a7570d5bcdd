#pragma once
// The names of the Batch desktop object class and its object id scheme: what the class library,
// qvbatch, the record store (which hands out the ids) and the installer (which makes the folder
// and the template) agree on, without linking the class library.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr const char* kBatchClassName = "Batch";
inline constexpr const char* kBatchLibraryName = "batch.dll";
inline constexpr const char* kBatchFolderId = "<QV_FOLDER>";

// Object data keys of a job object.
inline constexpr const char* kJobNameKey = "name";
inline constexpr const char* kJobCommandKey = "command";
inline constexpr const char* kJobDirectoryKey = "dir";
// The job's own time of day, as it was given with its next run: the rules that keep a time of day
// come back to it after a clock change moved one run. A job without it keeps the wall-clock time
// of its previous run.
inline constexpr const char* kJobTimeKey = "time";

// The crontab entry a job was imported from: its schedule and command, one blank between them.
// An import finds the jobs it made before by it, whatever was changed in them since.
inline constexpr const char* kJobCrontabKey = "crontab";

// A time of day in seconds after midnight as the "time" value: "HH:MM", or "HH:MM:SS" when the
// seconds are not 0.
std::string jobTimeText(int secondsAfterMidnight);
// The seconds after midnight of a "time" value (00:00 to 23:59:59); nullopt for anything else.
std::optional<int> parseJobTime(std::string_view text);

// The times of day of a job that runs several times a day, beside its own time of day: "HH:MM"
// values (as "time" holds them), ascending, separated by commas ("07:00,19:00"). A job without it
// runs at its own time of day alone.
inline constexpr const char* kJobTimesKey = "times";
inline constexpr std::size_t kMostJobTimes = 48;
// The "times" value of seconds after midnight, sorted and without repeats.
std::string jobTimesText(std::vector<int> times);
// The seconds after midnight of a "times" value (or of "--times"), ascending and without repeats;
// nullopt for an empty list, a bad time or more than kMostJobTimes.
std::optional<std::vector<int>> parseJobTimes(std::string_view text);

// How long a run may go before its runner ends it: "none", or a whole number followed by s, m, h,
// d or w ("30s", "10m", "2h", "1d", "2w").
inline constexpr const char* kJobTimeoutKey = "timeout";
// The seconds of a "timeout" value (0 for "none"); nullopt for anything else, a length of 0 or
// one past a year included.
std::optional<int> parseRunTimeout(std::string_view text);

// Whether a run may start while the job's previous run still goes: "allow", or "skip" (the
// default: the start is passed over and recorded as skipped).
inline constexpr const char* kJobOverlapKey = "overlap";
inline constexpr const char* kOverlapAllow = "allow";
inline constexpr const char* kOverlapSkip = "skip";

// The job's own environment, put over the one a run inherits: "NAME=value" entries, each ended
// by a NUL (a value may hold anything else). A job without it adds nothing.
inline constexpr const char* kJobEnvironmentKey = "env";
// Whether name can be a variable's: a letter or '_', then letters, digits and '_'.
bool isEnvironmentName(std::string_view name);
// The entries of an "env" value, in order; a damaged entry (no name before its '=') is left out.
std::vector<std::string> parseJobEnvironment(std::string_view stored);
// The "env" value of entries.
std::string jobEnvironmentText(const std::vector<std::string>& entries);
// entries with each of changes ("NAME=value" sets NAME, "NAME=" removes it) applied in order; a
// set variable keeps its place, a new one goes to the end.
std::vector<std::string> changedEnvironment(std::vector<std::string> entries,
                                            const std::vector<std::string>& changes);

// The command run through the shell after a run that failed (after its last attempt), with the
// kFailure* variables below in its environment, for at most kOnFailureTimeout.
inline constexpr const char* kJobOnFailureKey = "on-failure";
inline constexpr std::chrono::seconds kOnFailureTimeout{60};
inline constexpr const char* kFailureJobVariable = "QVBATCH_JOB";
inline constexpr const char* kFailureNameVariable = "QVBATCH_NAME";
inline constexpr const char* kFailureResultVariable = "QVBATCH_RESULT";
inline constexpr const char* kFailureExitVariable = "QVBATCH_EXIT";
inline constexpr const char* kFailureOutputVariable = "QVBATCH_OUTPUT";
inline constexpr const char* kFailureRootVariable = "QVBATCH_ROOT";

// How many times a failed run is started again by its runner ("0": never, at most kMostRetries),
// and after how long: a "timeout" value, "none" for at once (kDefaultRetryDelay when unset).
inline constexpr const char* kJobRetryKey = "retry";
inline constexpr const char* kJobRetryDelayKey = "retry-delay";
inline constexpr const char* kDefaultRetryDelay = "1m";
inline constexpr int kMostRetries = 100;

// Which ends of the job's runs the agent tells the desktop of with a notice: "failure" (the
// default: after the last attempt of a run that failed), "always" (every run's end) or "never".
inline constexpr const char* kJobNotifyKey = "notify";
inline constexpr const char* kNotifyFailure = "failure";
inline constexpr const char* kNotifyAlways = "always";
inline constexpr const char* kNotifyNever = "never";
bool isNotifyValue(std::string_view text);

// Where the job's command runs: "local" (the default: on this machine, by its runner) or "slurm"
// or "slurm:PARTITION" (handed to a Slurm cluster with sbatch, in its default partition or the one
// named), with the resources it asks the cluster for: "cpus" a whole number, "memory" a size.
inline constexpr const char* kJobPlaceKey = "on";
inline constexpr const char* kPlaceLocal = "local";
inline constexpr const char* kPlaceSlurm = "slurm";
inline constexpr const char* kJobCpusKey = "cpus";
inline constexpr const char* kJobMemoryKey = "memory";
inline constexpr int kMostCpus = 4096;
struct JobPlace {
    bool cluster = false;
    std::string partition; // empty: the cluster's default
};
// The place of an "on" value; nullopt for anything else, a partition name not of letters,
// digits, '_', '-' and '.' (at most 64, not starting with '-') included.
std::optional<JobPlace> parseJobPlace(std::string_view text);
// Whether text is a "memory" value: 1 to 9 digits, not all 0, then K, M, G or T ("512M", "4G").
bool isMemorySize(std::string_view text);

// The output file of one attempt of a run, in the job output folder: "N.YYYYMMDD-HHMMSS.PID.log"
// (its start in local time, the runner's process id, ".A" before ".log" after the first attempt).
std::string runOutputName(int number, std::int64_t start, long runner, int attempt);

// Every process of a run is started with this variable set to the run's id in the run history
// (none when the history could not be written): what a run leaves behind when its runner is
// killed is known by it.
inline constexpr const char* kRunVariable = "QVBATCH_RUN";
// The grace a run's processes get between SIGTERM and SIGKILL when the run is ended.
inline constexpr std::chrono::seconds kRunKillGrace{10};

// "<5BATCHZZ>" for record 5.
std::string batchObjectId(int number);
// The record number named by a job object id, nullopt when id is no such id.
std::optional<int> recordNumberOfObjectId(std::string_view id);

} // namespace qv
