/*
 * Talks to Slurm through its command line tools: builds argument lists, runs a tool as a child
 * process and turns its printed text into job states and a final result. A submission goes out as
 * sbatch arguments, and the job number is parsed back from what sbatch printed. That number then
 * selects the jobs to query or cancel. Parsed states are meant to pass the ended() test before
 * being mapped to a CommandEnd, since a state still in progress would come out as an error. The
 * parsers do no I/O, and no state is kept between calls.
 */
#include "shared/slurm/slurm.h"

#include "platform/spawnactions.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv {
namespace {

// text as a whole decimal number of type T; nullopt for anything else (blanks, a "+", a suffix).
template <typename T> std::optional<T> wholeNumber(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use without reporting an error, so "12K"
    // yields 12 and only the end comparison refuses it. Overflow arrives as an error code. A
    // leading '-' is accepted, so callers that need a positive number test the sign themselves.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The value of " KEY=" in a line of blank-separated fields, up to the next blank.
std::optional<std::string_view> fieldValue(std::string_view line, std::string_view key) {
    for (std::size_t at = 0; (at = line.find(key, at)) != std::string_view::npos; ++at) {
        // The key must begin a field and be followed at once by '='. Searching "ExitCode" in
        // "DerivedExitCode=0:0 ExitCode=1:0" first hits after the 'd', is skipped, and the second
        // hit gives "1:0".
        const bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\n';
        if (!starts || line.substr(at + key.size(), 1) != "=")
            continue;
        std::string_view value = line.substr(at + key.size() + 1);
        return value.substr(0, value.find_first_of(" \n"));
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> sbatchArguments(const ClusterSubmission& submission) {
    // --parsable reduces the answer to the bare number that parseSubmittedJob expects. Empty or
    // zero settings below add no option, which leaves the choice to the cluster's defaults.
    std::vector<std::string> arguments{"--parsable", "--export=ALL",
                                       "--job-name=" + submission.jobName,
                                       "--output=" + submission.output};
    if (!submission.directory.empty())
        arguments.push_back("--chdir=" + submission.directory);
    if (!submission.partition.empty())
        arguments.push_back("--partition=" + submission.partition);
    if (submission.cpus > 0)
        arguments.push_back("--cpus-per-task=" + std::to_string(submission.cpus));
    if (!submission.memory.empty())
        arguments.push_back("--mem=" + submission.memory);
    // sbatch reads a bare number as minutes, so seconds are rounded up: 60 gives 119 / 60 = 1 and
    // 61 gives 120 / 60 = 2. Rounding down would turn 30 seconds into 0, which Slurm takes as no
    // limit.
    if (submission.timeoutSeconds > 0)
        arguments.push_back("--time=" + std::to_string((submission.timeoutSeconds + 59) / 60));
    // Last, and one word: sbatch wraps it in a script of its own for /bin/sh.
    arguments.push_back("--wrap=" + submission.command);
    return arguments;
}

// Accepts "1234" or "1234;cluster", both giving 1234. The line end has to go first because
// wholeNumber refuses trailing characters.
std::optional<long> parseSubmittedJob(std::string_view output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.remove_suffix(1);
    const std::optional<long> id = wholeNumber<long>(output.substr(0, output.find(';')));
    if (!id || *id <= 0)
        return std::nullopt;
    return id;
}

// Lists the states in progress rather than the final ones, so an unfamiliar or empty state counts
// as ended and a caller waiting on it does not wait forever.
bool ClusterJobState::ended() const {
    constexpr std::array<std::string_view, 9> going{"PENDING",    "CONFIGURING", "RUNNING",
                                                    "COMPLETING", "SUSPENDED",   "REQUEUED",
                                                    "RESIZING",   "SIGNALING",   "STAGE_OUT"};
    return std::find(going.begin(), going.end(), state) == going.end();
}

std::optional<ClusterJobState> parseJobState(std::string_view output) {
    // JobState is the one required field; without it there is no result. The others keep their
    // defaults when absent.
    const auto state = fieldValue(output, "JobState");
    if (!state || state->empty())
        return std::nullopt;
    ClusterJobState job;
    job.state = std::string(*state);
    if (const auto code = fieldValue(output, "ExitCode")) {
        // The pair is exit code, then signal: "1:0" is exit code 1, "0:9" is signal 9. A part that
        // is not a number reads as 0.
        const std::size_t colon = code->find(':');
        job.exitCode = wholeNumber<int>(code->substr(0, colon)).value_or(0);
        if (colon != std::string_view::npos)
            job.signal = wholeNumber<int>(code->substr(colon + 1)).value_or(0);
    }
    if (const auto reason = fieldValue(output, "Reason"); reason && *reason != "None")
        job.reason = std::string(*reason);
    return job;
}

std::vector<std::string> squeueArguments(const std::vector<std::int64_t>& ids) {
    // Ids 12 and 13 become "12,13". All states are requested because squeue otherwise leaves out
    // jobs that have finished.
    std::string list;
    for (const std::int64_t id : ids)
        list += (list.empty() ? "" : ",") + std::to_string(id);
    // No width after each field's ':', so that nothing is padded or cut: '|' ends each field.
    return {"--jobs=" + list, "--states=all", "--noheader",
            "--Format=JobID:|,State:|,exit_code:|,EndTime:|,Reason:|"};
}

std::map<std::int64_t, ClusterJobState> parseQueuedJobs(std::string_view output) {
    std::map<std::int64_t, ClusterJobState> jobs;
    while (!output.empty()) {
        const std::size_t lineEnd = output.find('\n');
        std::string_view line = output.substr(0, lineEnd);
        // Consumed before the line is examined, so each continue below still moves on to the next
        // line.
        output.remove_prefix(lineEnd == std::string_view::npos ? output.size() : lineEnd + 1);
        std::array<std::string_view, 4> fields;
        bool complete = true;
        // Cuts four fields off the front: "7|FAILED|256|1700000000|None|" leaves "None|" in line.
        // Splitting from the front lets a reason contain '|' itself.
        for (std::string_view& field : fields) {
            const std::size_t bar = line.find('|');
            if (bar == std::string_view::npos) {
                complete = false;
                break;
            }
            field = line.substr(0, bar);
            line.remove_prefix(bar + 1);
        }
        // The reason is the rest, which ends with its own '|'.
        if (!complete || line.empty() || line.back() != '|')
            continue;
        line.remove_suffix(1);
        const std::optional<std::int64_t> id = wholeNumber<std::int64_t>(fields[0]);
        const std::optional<int> status = wholeNumber<int>(fields[2]);
        // A malformed line is dropped by itself; its job is then missing from the map while the
        // others are kept.
        if (!id || *id <= 0 || !status || *status < 0 || fields[1].empty())
            continue;
        ClusterJobState job;
        job.state = std::string(fields[1]);
        // This field is decoded as a wait status, unlike the pair in parseJobState: 256 gives exit
        // code 1, and 9 gives signal 9.
        job.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : 0;
        job.signal = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
        if (line != "None")
            job.reason = std::string(line);
        // "N/A" while it waits, "NONE" for no limit: not known.
        job.endTime = std::max<std::int64_t>(wholeNumber<std::int64_t>(fields[3]).value_or(0), 0);
        jobs[*id] = std::move(job);
    }
    return jobs;
}

// Names are compared exactly. The cancelled state looks the same whoever cancelled the job, so the
// caller's flag decides between TimedOut and Stopped. For node failures and unlisted states, kind
// keeps its default and error carries the text.
CommandEnd clusterJobEnd(std::int64_t id, const ClusterJobState& state, bool cancelledAtTimeout) {
    using Kind = CommandEnd::Kind;
    CommandEnd end;
    const std::string& name = state.state;
    if (name == "COMPLETED" || name == "FAILED" || name == "OUT_OF_MEMORY") {
        // A signal takes precedence over the exit code, which is then not reported.
        end.kind = state.signal != 0 ? Kind::Signalled : Kind::Exited;
        end.code = state.signal != 0 ? state.signal : state.exitCode;
    } else if (name == "CANCELLED" || name == "PREEMPTED") {
        end.kind = cancelledAtTimeout ? Kind::TimedOut : Kind::Stopped;
    } else if (name == "TIMEOUT" || name == "DEADLINE") {
        end.kind = Kind::TimedOut;
    } else if (name == "NODE_FAIL" || name == "BOOT_FAIL") {
        end.error = "cluster: node failed";
    } else {
        end.error = "cluster: slurm job " + std::to_string(id) + " ended " + name;
    }
    return end;
}

std::string CommandOutput::message() const {
    if (!started)
        return error;
    // Only the last line of the error text is used, cut after "error: " and "fatal: ". The sample
    // below becomes "Batch job submission failed: Invalid partition name specified".
    std::string_view text = err;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    text = text.substr(
        text.find_last_of('\n') == std::string_view::npos ? 0 : text.find_last_of('\n') + 1);
    // "sbatch: error: Batch job submission failed: Invalid partition name specified"
    for (std::string_view prefix : {"error: ", "fatal: "})
        if (const std::size_t at = text.find(prefix); at != std::string_view::npos)
            text.remove_prefix(at + prefix.size());
    if (text.empty())
        return "exit status " + std::to_string(status);
    return std::string(text);
}

// Blocks the caller while the child runs. If it could not be started, started stays false and
// error says why. Otherwise status is the exit code, or -1 when the child was killed at the limit
// or died by a signal. A null environment passes on this process's own.
CommandOutput runClusterCommand(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>* environment,
                                std::chrono::milliseconds limit) {
    CommandOutput result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of other children, which could otherwise hold a
    // write end open and delay end of file. The dup2 copies made for the child don't carry the
    // flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    UniqueFd outRead(outPipe[0]);
    UniqueFd outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    UniqueFd errRead(errPipe[0]);
    UniqueFd errWrite(errPipe[1]);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), STDERR_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointer vectors own no text, so words and envWords must stay alive and unchanged until
    // the spawn call returns.
    std::vector<char*> argv = wordPointers(words);
    std::vector<std::string> envWords = environment ? *environment : std::vector<std::string>();
    std::vector<char*> envp = wordPointers(envWords);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(),
                                       environment ? envp.data() : environ);
    if (spawned != 0) {
        result.error = spawned == ENOENT
                           ? program + " is not on PATH"
                           : "cannot start " + program + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    // The parent has to give up its write ends, or the reads would not see end of file after the
    // child exits.
    outWrite.reset();
    errWrite.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 2> watched{pollfd{outRead.get(), POLLIN, 0},
                                  pollfd{errRead.get(), POLLIN, 0}};
    std::array<std::string*, 2> into{&result.out, &result.err};
    bool killed = false;
    // Both pipes are drained together, since a child blocked on one full pipe would never finish
    // the other. A descriptor set to -1 is ignored by poll, and the loop ends when both are.
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        const int ready = ::poll(watched.data(), watched.size(),
                                 killed ? 1000 : static_cast<int>(std::max<long>(left.count(), 1)));
        if (ready < 0 && errno != EINTR)
            break;
        // After the kill, leftover output is still collected, but one silent second ends the wait:
        // a descendant of the child may hold the pipe open.
        if (ready == 0 && killed)
            break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only a hang-up,
            // and the read returning 0 is what retires the descriptor.
            if (watched[i].fd < 0 || watched[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0)
                into[i]->append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                watched[i].fd = -1;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed child reports -1. The note is appended last so that message(), which takes the last
    // line, can show it; a limit of 5000 ms reads "5 s".
    result.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (killed)
        result.err += "no answer within " + std::to_string(limit.count() / 1000) + " s\n";
    return result;
}

// Returns an empty map when squeue fails as well, so an absent id does not show that its job has
// ended.
std::map<std::int64_t, ClusterJobState> queuedJobStates(const std::vector<std::int64_t>& ids,
                                                        std::chrono::milliseconds limit) {
    if (ids.empty())
        return {};
    // parseQueuedJobs needs end times as plain epoch seconds, which "%s" produces; a formatted
    // date would read as 0. An inherited setting is removed first so that it can't compete with
    // this one.
    constexpr std::string_view kTimeFormat = "SLURM_TIME_FORMAT=";
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!std::string_view(*variable).starts_with(kTimeFormat))
            environment.emplace_back(*variable);
    environment.push_back(std::string(kTimeFormat) + "%s");
    const CommandOutput shown =
        runClusterCommand("squeue", squeueArguments(ids), &environment, limit);
    return shown.status == 0 ? parseQueuedJobs(shown.out)
                             : std::map<std::int64_t, ClusterJobState>();
}

// The result tells how scancel itself fared. The job's own end has to be observed through a later
// state query.
CommandOutput cancelClusterJob(std::int64_t id, std::chrono::milliseconds limit) {
    return runClusterCommand("scancel", {std::to_string(id)}, nullptr, limit);
}

} // namespace qv
