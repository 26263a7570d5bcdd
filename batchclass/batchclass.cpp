#include "batchclass/batchclass.h"

#include "batchclass/joboptions.h"
#include "platform/ascii.h"
#include "platform/bootenv.h"
#include "platform/diskspace.h"
#include "platform/localtime.h"
#include "platform/paths.h"
#include "platform/processtree.h"
#include "platform/root.h"
#include "platform/spawnactions.h"
#include "platform/uniquefd.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/runhistory/runhistory.h"
#include "shared/slurm/slurm.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv {

namespace {

bool isTemplate(const DesktopObject& object) {
    const auto items = parseSetupString(object.setup);
    if (!items)
        return false;
    for (const SetupItem& item : *items)
        if (equalsIgnoringAsciiCase(item.key, "TEMPLATE") &&
            equalsIgnoringAsciiCase(item.value, "YES"))
            return true;
    return false;
}

// How the job's shell, or its Slurm job, ended, as its runner saw it.
struct ShellEnd : CommandEnd {
    bool stopAsked = false; // the runner was asked to stop meanwhile, however the shell ended
};

using SteadyClock = std::chrono::steady_clock;

// Makes the calling process the reaper of every orphan below it for its scope, so that no process
// of a run escapes it by losing its parent, in a session of its own or not.
class ChildSubreaper {
public:
    ChildSubreaper() : m_previous(setChildSubreaper(true)) {}
    ~ChildSubreaper() { setChildSubreaper(m_previous); }
    ChildSubreaper(const ChildSubreaper&) = delete;
    ChildSubreaper& operator=(const ChildSubreaper&) = delete;

private:
    bool m_previous;
};

// Blocks the signals a runner waits for on this thread and takes them through a signalfd: those
// that ask it to stop, and SIGCHLD for the end of any process of its run. The runner is
// single-threaded, so a process-directed one waits here.
class RunnerSignals {
public:
    RunnerSignals() {
        m_stops = stopSignals();
        sigset_t taken = m_stops;
        sigaddset(&taken, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &taken, &m_previous);
        m_fd.reset(::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    ~RunnerSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    RunnerSignals(const RunnerSignals&) = delete;
    RunnerSignals& operator=(const RunnerSignals&) = delete;

    // The signals that ask a runner to stop: the job's processes take them as usual.
    const sigset_t& stops() const { return m_stops; }

    // Waits until a signal comes or until deadline (max(): no limit); true when one asked to stop.
    bool waitUntil(SteadyClock::time_point deadline) {
        int timeoutMs = -1;
        if (deadline != SteadyClock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            timeoutMs = static_cast<int>(
                std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
        }
        pollfd watched{m_fd.get(), POLLIN, 0};
        if (::poll(&watched, 1, timeoutMs) <= 0)
            return false;
        bool stopAsked = false;
        signalfd_siginfo info{};
        while (::read(m_fd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            stopAsked = stopAsked || info.ssi_signo != SIGCHLD;
        return stopAsked;
    }

private:
    sigset_t m_stops{};
    sigset_t m_previous{};
    UniqueFd m_fd;
};

// This process's environment with each of entries ("NAME=value") in place of what it has of NAME;
// of two entries for one name, the later counts.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    const auto givenAfter = [&](auto from, std::string_view entry) {
        return std::any_of(from, entries.end(), [&](const std::string& given) {
            return nameOf(given) == nameOf(entry);
        });
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!givenAfter(entries.begin(), *entry))
            environment.emplace_back(*entry);
    for (auto entry = entries.begin(); entry != entries.end(); ++entry)
        if (!givenAfter(entry + 1, *entry))
            environment.push_back(*entry);
    return environment;
}

// Reaps every child of this process that has ended, noting the shell's wait status when it is
// among them; false once no child is left.
bool reapEndedChildren(pid_t shell, std::optional<int>& shellStatus) {
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped == shell)
            shellStatus = status;
        if (reaped > 0 || (reaped < 0 && errno == EINTR))
            continue;
        return reaped == 0;
    }
}

// Sends signal to every process of the run: the shell's group while the shell is not reaped (its
// id is taken until then), and every living process below this one.
void signalRun(pid_t shell, bool shellReaped, int signal) {
    if (!shellReaped)
        ::killpg(shell, signal);
    signalProcesses(descendantsOf(::getpid(), listProcesses()), signal);
}

// Runs command through /bin/sh -c in a process group of its own, with stdin from /dev/null,
// stdout and stderr on output and environment's entries in its environment, and waits for every
// process of the run: this process and everything below it becomes the run, orphans included,
// so it must have no other children. When the run is still going after timeout (zero: none), when
// this process is asked to stop, or when the shell exits leaving processes behind, every process
// of the run gets SIGTERM, and SIGKILL kRunKillGrace later for whatever of it is left. It returns
// once no process of the run is left.
ShellEnd superviseShell(const std::string& command, const std::filesystem::path& directory,
                        int output, std::chrono::seconds timeout,
                        const std::vector<std::string>& environment) {
    const ChildSubreaper reaper;
    RunnerSignals signals;
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), output, STDERR_FILENO);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &signals.stops());
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
    std::vector<std::string> entries = environmentWith(environment);
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int failure =
        posix_spawn(&pid, shell.c_str(), actions.get(), &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    ShellEnd end;
    if (failure != 0) {
        end.error = startFailureText(failure, {shell, dashC, text}, entries);
        return end;
    }

    const auto deadline =
        timeout.count() > 0 ? SteadyClock::now() + timeout : SteadyClock::time_point::max();
    std::optional<ShellEnd::Kind> endedAs; // TimedOut or Stopped, when the run was ended so
    std::optional<int> shellStatus;
    enum class Phase { Running, Terminating, Killing } phase = Phase::Running;
    SteadyClock::time_point killAt = SteadyClock::time_point::max();
    bool stopAsked = false;
    while (reapEndedChildren(pid, shellStatus)) {
        const auto now = SteadyClock::now();
        if (phase == Phase::Running && (stopAsked || now >= deadline || shellStatus)) {
            if (!shellStatus)
                endedAs = stopAsked ? ShellEnd::Kind::Stopped : ShellEnd::Kind::TimedOut;
            signalRun(pid, shellStatus.has_value(), SIGTERM);
            phase = Phase::Terminating;
            killAt = now + kRunKillGrace;
        } else if (phase != Phase::Running && now >= killAt) {
            // Again at every end while killing: a process forked as the last SIGKILL went out.
            signalRun(pid, shellStatus.has_value(), SIGKILL);
            phase = Phase::Killing;
        }
        stopAsked =
            signals.waitUntil(phase == Phase::Running       ? deadline
                              : phase == Phase::Terminating ? killAt
                                                            : SteadyClock::time_point::max());
        end.stopAsked = end.stopAsked || stopAsked;
    }
    if (endedAs) {
        end.kind = *endedAs;
        return end;
    }
    const int status = shellStatus.value_or(0);
    end.kind = WIFSIGNALED(status) ? ShellEnd::Kind::Signalled : ShellEnd::Kind::Exited;
    end.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    return end;
}

// The runs of a job whose output is kept; older runs' files go when a new run starts.
constexpr std::size_t kKeptRunOutputs = 10;

// Removes all but the newest kKeptRunOutputs run files of job number (their names sort by start).
void pruneRunOutputs(const std::filesystem::path& folder, int number) {
    const std::string prefix = std::to_string(number) + ".";
    const std::string link = prefix + "log";
    std::vector<std::string> runs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".log") && name != link)
            runs.push_back(name);
    }
    if (runs.size() <= kKeptRunOutputs)
        return;
    std::sort(runs.begin(), runs.end());
    for (std::size_t i = 0; i + kKeptRunOutputs < runs.size(); ++i)
        std::filesystem::remove(folder / runs[i], ec);
}

// The run's own output file (its path in file), opened for the job's standard output and error,
// with the job's output/N.log pointed at it; invalid, with the reason in error, when either cannot
// be done. Each
// run has a file of its own, so a run never writes into another run's (or another job's) output.
UniqueFd openOutputFile(int number, TimeValue start, int attempt, std::filesystem::path& file,
                        std::string& error) {
    const std::filesystem::path link = jobOutputPath(number);
    const std::filesystem::path folder = link.parent_path();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder.string() + ": " + fileErrorText(errno, folder);
        return UniqueFd();
    }
    // As the root's other folders: one that others may write could have the link or the files
    // swapped under the run.
    if (!isPrivateToUser(folder, "700", &error))
        return UniqueFd();
    const std::string name = runOutputName(number, start, ::getpid(), attempt);
    file = folder / name;
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        error = file.string() + ": " + fileErrorText(errno, file);
        return fd;
    }
    // Swapped in whole, so a reader of N.log never finds it missing.
    const std::filesystem::path newLink = folder / ("." + name + ".link");
    if (::symlink(name.c_str(), newLink.c_str()) != 0 ||
        ::rename(newLink.c_str(), link.c_str()) != 0) {
        error = link.string() + ": " + fileErrorText(errno, link);
        ::unlink(newLink.c_str());
        return UniqueFd();
    }
    pruneRunOutputs(folder, number);
    return fd;
}

// The run's end as the history keeps it.
std::pair<RunResult, int> historyResultOf(const RunReport& report) {
    switch (report.end) {
    case RunEnd::Exited:
        return {RunResult::Exited, report.exitStatus};
    case RunEnd::Signalled:
        return {RunResult::Signalled, report.exitStatus - 128};
    case RunEnd::TimedOut:
        return {RunResult::TimedOut, 0};
    case RunEnd::Stopped:
        return {RunResult::Stopped, 0};
    case RunEnd::Skipped:
        return {RunResult::Skipped, 0};
    case RunEnd::Failed:
        break;
    }
    return {RunResult::CouldNotStart, 0};
}

// One entry in BATCHLOG.DAT, when one is found in the job's directory or on PATH.
void logRunEnd(const JobObject& job, const std::filesystem::path& directory, const Clock& clock,
               RunReport& report) {
    report.logFile = findLogFile(directory, "PATH");
    if (report.logFile)
        report.logged =
            static_cast<bool>(appendLogEntry(*report.logFile, job.name, report.message, clock));
}

// A start skipped while the object's run goes: said in the log once for that run, at its first
// skip, not once per start it keeps back.
void logSkip(const JobObject& job, const std::filesystem::path& directory, const Clock& clock,
             int skips, RunReport& report) {
    report.message = "skipped: " + std::string(kStillRunning);
    if (skips == 1)
        logRunEnd(job, directory, clock, report);
}

// The lock that a run of the object holds while the run history cannot be used. nullopt when
// another run holds it; an invalid descriptor when it cannot be had at all (the run goes on: a
// lock that cannot be made never keeps a job from running).
std::optional<UniqueFd> lockObjectRuns(ObjectHandle handle) {
    const std::filesystem::path folder = systemRootPath() / "running";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return UniqueFd();
    const std::filesystem::path file = folder / ("object-" + std::to_string(handle) + ".lock");
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return UniqueFd();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? std::nullopt : std::optional(UniqueFd());
    return fd;
}

// The job's working directory as a path of this system; empty for none.
std::filesystem::path jobDirectory(const JobObject& job) {
    return job.directory.empty() ? std::filesystem::path() : translatePath(job.directory);
}

bool overlapAllowed(Desktop& desktop, ObjectHandle handle) {
    return queryObjectValue(desktop, handle, kJobOverlapKey).value_or(kOverlapSkip) ==
           kOverlapAllow;
}

// How the job's runs go, from its object's data; values that do not parse count as unset.
struct RunSettings {
    std::string timeoutText;
    std::chrono::seconds timeout{0}; // 0: none
    std::vector<std::string> environment;
    std::string onFailure; // empty: none
    int attempts = 1;      // the first and its retries
    std::chrono::seconds retryDelay{0};
    JobPlace place;
    int cpus = 0;       // 0: the cluster's default
    std::string memory; // empty: the cluster's default
};

RunSettings readRunSettings(Desktop& desktop, ObjectHandle handle) {
    const auto value = [&](const char* key) { return queryObjectValue(desktop, handle, key); };
    RunSettings settings;
    settings.timeoutText = value(kJobTimeoutKey).value_or("none");
    settings.timeout = std::chrono::seconds(parseRunTimeout(settings.timeoutText).value_or(0));
    settings.environment = parseJobEnvironment(value(kJobEnvironmentKey).value_or(""));
    settings.onFailure = value(kJobOnFailureKey).value_or("");
    settings.attempts =
        1 + parseNumber(value(kJobRetryKey).value_or("0"), 0, kMostRetries).value_or(0);
    settings.retryDelay =
        std::chrono::seconds(parseRunTimeout(value(kJobRetryDelayKey).value_or(kDefaultRetryDelay))
                                 .value_or(*parseRunTimeout(kDefaultRetryDelay)));
    settings.place = parseJobPlace(value(kJobPlaceKey).value_or(kPlaceLocal)).value_or(JobPlace{});
    settings.cpus = parseNumber(value(kJobCpusKey).value_or("0"), 0, kMostCpus).value_or(0);
    settings.memory = value(kJobMemoryKey).value_or("");
    if (!isMemorySize(settings.memory))
        settings.memory.clear();
    return settings;
}

// The end of a supervised shell in the report's terms; error gets why it could not start.
void reportShellEnd(const ShellEnd& ended, const std::string& timeoutText, RunReport& report,
                    std::string& error) {
    switch (ended.kind) {
    case ShellEnd::Kind::Exited:
        report.end = RunEnd::Exited;
        report.exitStatus = ended.code;
        report.message = "ended, exit status " + std::to_string(ended.code);
        return;
    case ShellEnd::Kind::Signalled:
        report.end = RunEnd::Signalled;
        report.exitStatus = 128 + ended.code;
        report.message = "ended by signal " + std::to_string(ended.code);
        return;
    case ShellEnd::Kind::TimedOut:
        report.end = RunEnd::TimedOut;
        report.exitStatus = kTimedOutStatus;
        report.message = "timed out after " + timeoutText;
        return;
    case ShellEnd::Kind::Stopped:
        report.end = RunEnd::Stopped;
        report.exitStatus = 128 + SIGTERM;
        report.message = "stopped";
        return;
    case ShellEnd::Kind::Failed:
        break;
    }
    error = ended.error;
    report.end = RunEnd::Failed;
    report.exitStatus = 127;
    report.message = "could not start: " + error;
}

// How often a runner asks the cluster how its job goes.
constexpr std::chrono::milliseconds kClusterPollInterval{200};
// The longest a client program of the cluster may take to answer.
constexpr std::chrono::seconds kClusterCommandLimit{60};
// How long a job the controller no longer knows (it forgot it, or restarted without it) is asked
// after before the run is given up.
constexpr std::chrono::seconds kClusterJobForgotten{30};

// Hands command to the Slurm cluster with sbatch (its output in output, environment over the
// runner's own), follows the Slurm job with scontrol until it ends, and tells how it ended; noted
// gets the Slurm job's id and each new state it is seen in. The job is cancelled at the run's
// timeout and when the runner is asked to stop.
ShellEnd superviseClusterJob(const JobObject& job, const std::filesystem::path& directory,
                             const std::filesystem::path& output, const RunSettings& settings,
                             const std::vector<std::string>& environment,
                             const std::function<void(long, const std::string&)>& noted) {
    RunnerSignals signals;
    ShellEnd ended;
    ClusterSubmission submission;
    submission.command = job.command;
    submission.directory = directory.string();
    submission.output = output.string();
    submission.jobName =
        "qvbatch job " + std::to_string(job.number) + " of " + systemRootPath().string();
    submission.partition = settings.place.partition;
    submission.cpus = settings.cpus;
    submission.memory = settings.memory;
    submission.timeoutSeconds = static_cast<int>(settings.timeout.count());
    const std::vector<std::string> env = environmentWith(environment);
    const CommandOutput submitted =
        runClusterCommand("sbatch", sbatchArguments(submission), &env, kClusterCommandLimit);
    const std::optional<long> id =
        submitted.status == 0 ? parseSubmittedJob(submitted.out) : std::nullopt;
    if (!id) {
        ended.error = "sbatch: " + (submitted.status == 0 ? "no job id in \"" + submitted.out + "\""
                                                          : submitted.message());
        return ended;
    }
    std::string seen = "PENDING";
    noted(*id, seen);
    const auto timeoutAt = settings.timeout.count() > 0 ? SteadyClock::now() + settings.timeout
                                                        : SteadyClock::time_point::max();
    enum class Cancel { None, Stop, Timeout } cancel = Cancel::None;
    // A cancel scancel refused (a controller that did not answer, say) is asked again at each
    // look until it is taken: the run must not go on to the job's own time limit.
    bool cancelTaken = false;
    const auto cancelJob = [&](Cancel why) {
        cancel = why;
        cancelTaken = cancelClusterJob(*id, kClusterCommandLimit).status == 0;
    };
    auto lastKnown = SteadyClock::now();
    for (;;) {
        const CommandOutput shown = runClusterCommand(
            "scontrol", {"-o", "show", "job", std::to_string(*id)}, nullptr, kClusterCommandLimit);
        const std::optional<ClusterJobState> state = parseJobState(shown.out);
        if (state) {
            lastKnown = SteadyClock::now();
            if (state->state != seen && !state->ended()) {
                seen = state->state;
                noted(*id, seen);
            }
        }
        if (state && state->ended()) {
            static_cast<CommandEnd&>(ended) = clusterJobEnd(*id, *state, cancel == Cancel::Timeout);
            return ended;
        }
        if (!state && SteadyClock::now() - lastKnown > kClusterJobForgotten) {
            ended.error = "cluster: slurm job " + std::to_string(*id) +
                          " is no longer known: " + shown.message();
            return ended;
        }
        if (cancel == Cancel::None && SteadyClock::now() >= timeoutAt)
            cancelJob(Cancel::Timeout);
        else if (cancel != Cancel::None && !cancelTaken)
            cancelJob(cancel);
        const auto nextPoll = SteadyClock::now() + kClusterPollInterval;
        const auto wakeAt = cancel == Cancel::None ? std::min(nextPoll, timeoutAt) : nextPoll;
        // The end of each client program wakes the wait too: only the interval or a stop ends it.
        bool stopAsked = false;
        while (!stopAsked && SteadyClock::now() < wakeAt)
            stopAsked = signals.waitUntil(wakeAt);
        if (stopAsked) {
            ended.stopAsked = true;
            if (cancel == Cancel::None)
                cancelJob(Cancel::Stop);
        }
    }
}

struct Attempt {
    std::filesystem::path output; // its output file; empty when it has none
    std::string error;            // why it could not start
    bool stopAsked = false;
};

// One start of the job's command, in an output file of its own, supervised to its end; report
// gets how it ended.
Attempt runAttempt(const JobObject& job, const std::filesystem::path& directory,
                   const RunSettings& settings, TimeValue start, int attempt,
                   std::optional<std::int64_t> runId, RunHistory* history, RunReport& report) {
    Attempt ran;
    const UniqueFd output = openOutputFile(job.number, start, attempt, ran.output, ran.error);
    if (!output.valid())
        ran.output.clear();
    std::error_code ec;
    if (output.valid() && !directory.empty() && !std::filesystem::is_directory(directory, ec)) {
        ran.error = directory.string() + ": no such directory";
    } else if (output.valid()) {
        std::vector<std::string> environment = settings.environment;
        if (runId)
            environment.push_back(std::string(kRunVariable) + "=" + std::to_string(*runId));
        const auto noted = [&](long clusterJob, const std::string& state) {
            if (runId && history && !history->setClusterJob(*runId, clusterJob, state))
                report.historyError = history->lastError();
        };
        const ShellEnd ended =
            settings.place.cluster
                ? superviseClusterJob(job, directory, ran.output, settings, environment, noted)
                : superviseShell(job.command, directory, output.get(), settings.timeout,
                                 environment);
        ran.stopAsked = ended.stopAsked;
        reportShellEnd(ended, settings.timeoutText, report, ran.error);
    }
    if (!ran.error.empty()) {
        report.end = RunEnd::Failed;
        report.exitStatus = 127;
        report.message = "could not start: " + ran.error;
        // The run's output file tells why, for whoever looks there first.
        if (output.valid()) {
            const std::string line = report.message + "\n";
            (void)!::write(output.get(), line.data(), line.size());
        }
    }
    return ran;
}

// Waits out the delay before a run's next attempt on the runner's signals; true when it was asked
// to stop meanwhile.
bool stopAskedWithin(std::chrono::seconds delay) {
    RunnerSignals signals;
    const auto deadline = SteadyClock::now() + delay;
    do {
        if (signals.waitUntil(deadline))
            return true;
    } while (SteadyClock::now() < deadline);
    return false;
}

// The most of what the on-failure command wrote that goes into the run's output file.
constexpr std::size_t kOnFailureOutputKept = 64 * 1024;

// Runs the job's on-failure command as a run's command is run (in the job's directory, or the
// root when that is gone), with the failed run told in its variables, and ended after limit. What
// it writes is added to the end of the run's output file once it has ended: never while it may
// still read that file. How it ended, as history shows it.
std::string runOnFailure(const JobObject& job, const std::filesystem::path& directory,
                         const RunSettings& settings, const RunReport& failed,
                         const std::string& startError, std::optional<std::int64_t> runId,
                         std::chrono::seconds limit) {
    const auto [result, code] = historyResultOf(failed);
    RunRecord run;
    run.result = result;
    run.code = code;
    run.reason = startError;
    std::vector<std::string> environment = settings.environment;
    if (runId)
        environment.push_back(std::string(kRunVariable) + "=" + std::to_string(*runId));
    environment.push_back(std::string(kFailureJobVariable) + "=" + std::to_string(job.number));
    environment.push_back(std::string(kFailureNameVariable) + "=" + job.name);
    environment.push_back(std::string(kFailureResultVariable) + "=" + runResultText(run, true));
    environment.push_back(std::string(kFailureExitVariable) + "=" +
                          std::to_string(failed.exitStatus));
    environment.push_back(std::string(kFailureOutputVariable) + "=" +
                          (failed.output ? failed.output->string() : std::string()));
    environment.push_back(std::string(kFailureRootVariable) + "=" + systemRootPath().string());
    std::error_code ec;
    const std::filesystem::path where =
        !directory.empty() && std::filesystem::is_directory(directory, ec) ? directory
                                                                           : systemRootPath();
    UniqueFd captured(::open(jobOutputPath(job.number).parent_path().c_str(),
                             O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!captured.valid())
        captured.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const ShellEnd ended =
        superviseShell(settings.onFailure, where, captured.get(), limit, environment);
    RunReport own;
    std::string error;
    reportShellEnd(ended, std::to_string(limit.count()) + "s", own, error);
    const auto [ownResult, ownCode] = historyResultOf(own);
    RunRecord ownRun;
    ownRun.result = ownResult;
    ownRun.code = ownCode;
    ownRun.reason = error;
    // "exit 0" rather than history's "ok": a command beside the run, whose status is the news.
    const std::string ownText = ownResult == RunResult::Exited ? "exit " + std::to_string(ownCode)
                                                               : runResultText(ownRun, true);

    char buffer[8192];
    const off_t written = ::lseek(captured.get(), 0, SEEK_END);
    if (failed.output && written > 0 && ::lseek(captured.get(), 0, SEEK_SET) == 0) {
        const UniqueFd output(
            ::open(failed.output->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        const std::string heading = "--- on-failure command (" + ownText + ") ---\n";
        if (output.valid() && ::write(output.get(), heading.data(), heading.size()) > 0) {
            std::size_t left = kOnFailureOutputKept;
            ssize_t got = 0;
            while (left > 0 &&
                   (got = ::read(captured.get(), buffer, std::min(left, sizeof buffer))) > 0 &&
                   ::write(output.get(), buffer, static_cast<std::size_t>(got)) == got)
                left -= static_cast<std::size_t>(got);
        }
    }
    return ownText;
}

} // namespace

std::string jobObjectTitle(std::int32_t nextRunTime, std::string_view name) {
    const auto fields = nextRunTime != 0 ? toLocalTime(nextRunTime) : std::nullopt;
    char when[32] = "----/--/--\r\n--/--/--";
    if (fields)
        std::snprintf(when, sizeof when, "%04d/%02d/%02d\r\n%02d/%02d/%02d", fields->year,
                      fields->month + 1, fields->day, fields->hour, fields->minute, fields->second);
    return std::string(when) + "\r\n" + std::string(name);
}

std::optional<JobObject> readJobObject(Desktop& desktop, ObjectHandle handle) {
    const auto object = queryObjectInfo(desktop, handle);
    if (!object || object->className != kBatchClassName || isTemplate(*object))
        return std::nullopt;
    const auto number = recordNumberOfObjectId(object->objectId);
    if (!number)
        return std::nullopt;
    constexpr std::array<std::string_view, 3> keys{kJobCommandKey, kJobNameKey, kJobDirectoryKey};
    auto values = queryObjectValues(desktop, handle, keys);
    if (!values[0])
        return std::nullopt;
    return JobObject{handle, *number, std::move(values[1]).value_or(""), std::move(*values[0]),
                     std::move(values[2]).value_or("")};
}

std::optional<JobObject> jobObjectOfRecord(Desktop& desktop, int number, const JobRecord& record) {
    if (record.objectHandle() == 0)
        return std::nullopt;
    auto job = readJobObject(desktop, record.objectHandle());
    if (!job || job->number != number)
        return std::nullopt;
    return job;
}

bool refreshJobObject(Desktop& desktop, Profile& profile, ObjectHandle handle) {
    const auto job = readJobObject(desktop, handle);
    if (!job)
        return false;
    JobRecord record;
    initJobRecord(record);
    if (readJobRecord(profile, job->number, record) != Lookup::Found ||
        record.objectHandle() != handle)
        return false;
    return setObjectTitle(desktop, handle, jobObjectTitle(record.nextRunTime(), job->name));
}

JobStart startJobRunner(Desktop& desktop, ObjectHandle handle,
                        const std::filesystem::path& runnerProgram, RunHistory* history,
                        const Clock& clock) {
    JobStart start;
    const auto job = readJobObject(desktop, handle);
    if (!job) {
        start.session.error = "no job object with handle " + std::to_string(handle);
        return start;
    }
    const std::string runObject = std::string(kRunnerCommand) + " " + std::to_string(handle);
    // The run is claimed here, before its runner exists, so that no start coming after this one
    // (the agent's next pass comes sooner than a runner is up) can take it for not running. A
    // history that cannot be used leaves the claim to the runner.
    const TimeValue now = clock.now();
    std::optional<RunClaim> claim =
        history ? history->claimRun(job->number, handle, now, 0,
                                    overlapAllowed(desktop, handle) ? "" : kStillRunning)
                : std::nullopt;
    if (!claim) {
        // Without room for the run's row there is none for its output either: nothing starts,
        // and the starter is told why.
        if (history && saysNoSpace(history->lastError())) {
            start.session.error = history->lastError();
            return start;
        }
        start.session = startSession(runnerProgram.string(), runObject);
        return start;
    }
    if (claim->skipped()) {
        start.skips = claim->skips;
        RunReport report;
        logSkip(*job, jobDirectory(*job), clock, start.skips, report);
        return start;
    }
    RunLock& lock = *claim->lock;
    start.session = startSessionHanding(
        runnerProgram.string(),
        runObject + " " + kClaimedRunOption + " " + std::to_string(lock.id()), lock.fd());
    if (!start.session.started()) {
        (void)history->finishRun(lock.id(), clock.now(), RunResult::CouldNotStart, 0,
                                 start.session.error);
        return start;
    }
    (void)history->setRunner(lock.id(), start.session.pid);
    lock.handOver();
    return start;
}

bool ensureBatchClassRegistered(Desktop& desktop, const std::filesystem::path& library,
                                std::string* error) {
    // A registration whose library is gone (a build tree removed after installing, say) would
    // fail every job's start: it is replaced. One whose library is there is kept.
    std::error_code ec;
    if (const auto registered = registeredClassLibrary(desktop, kBatchClassName);
        registered && std::filesystem::is_regular_file(*registered, ec))
        return true;
    if (WinRegisterObjectClass(desktop, kBatchClassName, library))
        return true;
    if (error)
        *error = desktop.lastError();
    return false;
}

std::filesystem::path jobOutputPath(int number) {
    return systemRootPath() / "output" / (std::to_string(number) + ".log");
}

RunReport runJobObject(Desktop& desktop, Profile& profile, ObjectHandle handle, const Clock& clock,
                       std::optional<std::int64_t> claimedRun,
                       std::chrono::seconds onFailureLimit) {
    std::string error;
    const auto history = RunHistory::openSystemHistory(clock, &error);
    return runJobObject(desktop, profile, history.get(), error, handle, clock, claimedRun,
                        onFailureLimit);
}

RunReport runJobObject(Desktop& desktop, Profile& profile, RunHistory* history,
                       const std::string& historyError, ObjectHandle handle, const Clock& clock,
                       std::optional<std::int64_t> claimedRun,
                       std::chrono::seconds onFailureLimit) {
    RunReport report;
    // The run's row, claimed by its starter and handed over, or claimed below.
    if (!history)
        report.historyError = historyError;
    const auto historyFailed = [&] { report.historyError = history->lastError(); };
    std::optional<RunLock> runLock;
    TimeValue start = clock.now();
    if (claimedRun) {
        std::optional<RunHistory::AdoptedRun> adopted =
            history ? history->adoptRun(*claimedRun, kHandedFd) : std::nullopt;
        if (adopted) {
            start = adopted->row.start;
            runLock = std::move(adopted->lock);
        } else {
            // Not kept open for the job's processes to inherit.
            if (!history)
                ::close(kHandedFd);
            else
                historyFailed();
        }
    }
    // A claimed run that cannot start is closed with why.
    const auto couldNotStart = [&](const std::string& reason) {
        report.exitStatus = 127;
        report.message = "could not start: " + reason;
        if (runLock &&
            !history->finishRun(runLock->id(), clock.now(), RunResult::CouldNotStart, 0, reason))
            historyFailed();
        return report;
    };
    const auto job = readJobObject(desktop, handle);
    if (!job)
        return couldNotStart("no job object with handle " + std::to_string(handle));
    report.job = job->number;
    // The object and the record must name each other: after its job was deleted, or in a desktop
    // made anew, an object may carry a number that another job's record now has.
    JobRecord record;
    initJobRecord(record);
    const Lookup owned = readJobRecord(profile, job->number, record);
    if (owned != Lookup::Found || record.objectHandle() != handle)
        return couldNotStart("job " + std::to_string(job->number) +
                             (owned == Lookup::Failed   ? " cannot be read: " + profile.lastError()
                              : owned == Lookup::Absent ? " does not exist"
                                                        : " belongs to another object") +
                             " (object handle " + std::to_string(handle) + ")");
    const std::filesystem::path directory = jobDirectory(*job);
    const RunSettings settings = readRunSettings(desktop, handle);

    // A history that has no room for the run has none for its output either: the run does not go.
    if (!history && saysNoSpace(report.historyError))
        return couldNotStart(report.historyError);
    // The run goes into the history; a history that cannot be written otherwise never keeps a job
    // from running, but is said. Whether a run of this object still goes and, if not, that this
    // one does is one step: of any number of starts at once, one runs.
    if (history && !claimedRun) {
        std::optional<RunClaim> claim =
            history->claimRun(job->number, handle, start, ::getpid(),
                              overlapAllowed(desktop, handle) ? "" : kStillRunning);
        if (!claim) {
            historyFailed();
            if (saysNoSpace(report.historyError))
                return couldNotStart(report.historyError);
        } else if (claim->skipped()) {
            report.end = RunEnd::Skipped;
            report.skips = claim->skips;
            logSkip(*job, directory, clock, report.skips, report);
            return report;
        } else {
            runLock = std::move(claim->lock);
        }
    }
    // Without the history, a lock of the object's own still keeps its runs from overlapping.
    std::optional<UniqueFd> objectLock;
    if (!runLock && !overlapAllowed(desktop, handle) && !(objectLock = lockObjectRuns(handle))) {
        report.end = RunEnd::Skipped;
        report.message = "skipped: " + std::string(kStillRunning);
        return report;
    }

    if (runLock && settings.attempts > 1 &&
        !history->setAttempts(runLock->id(), 1, settings.attempts))
        historyFailed();
    std::string startError; // the last attempt's, when it could not start
    for (int attempt = 1;; ++attempt) {
        const Attempt ran =
            runAttempt(*job, directory, settings, start, attempt,
                       runLock ? std::optional(runLock->id()) : std::nullopt, history, report);
        if (report.succeeded() && isRepresentable(start)) {
            // The record may have been deleted and its number given to another job meanwhile.
            const UpdateResult result =
                updateJobRecord(profile, job->number, [&](JobRecord& stored) {
                    if (stored.objectHandle() == handle) {
                        stored.setLastRunTime(static_cast<std::int32_t>(start));
                        report.lastRunWritten = true;
                    }
                });
            if (result != UpdateResult::Updated)
                report.lastRunWritten = false;
        }
        report.attempts = attempt;
        report.output = ran.output.empty() ? std::nullopt : std::optional(ran.output);
        startError = ran.error;
        if (settings.attempts > 1)
            report.message += " (attempt " + std::to_string(attempt) + " of " +
                              std::to_string(settings.attempts) + ")";

        // The next attempt is claimed as this one ends, in one step, so no other start of the job
        // comes between them; a history that cannot take it ends the retries there.
        bool again = report.failed() && !ran.stopAsked && attempt < settings.attempts;
        const TimeValue ended = clock.now();
        const TimeValue nextStart = ended + settings.retryDelay.count();
        const auto [result, code] = historyResultOf(report);
        const std::string reason = result == RunResult::CouldNotStart ? ran.error : std::string();
        if (runLock) {
            std::optional<RunLock> next =
                again ? history->retryRun(runLock->id(), ended, result, code, reason, nextStart,
                                          ::getpid())
                      : std::nullopt;
            if (next) {
                runLock = std::move(next);
            } else {
                if (again)
                    historyFailed();
                again = false;
                if (!history->finishRun(runLock->id(), ended, result, code, reason))
                    historyFailed();
            }
        }
        logRunEnd(*job, directory, clock, report);
        if (!again)
            break;
        if (stopAskedWithin(settings.retryDelay)) {
            report.end = RunEnd::Stopped;
            report.exitStatus = 128 + SIGTERM;
            report.message = "stopped (before attempt " + std::to_string(attempt + 1) + " of " +
                             std::to_string(settings.attempts) + ")";
            if (runLock &&
                !history->finishRun(runLock->id(), clock.now(), RunResult::Stopped, 0, {}))
                historyFailed();
            logRunEnd(*job, directory, clock, report);
            break;
        }
        start = nextStart;
    }

    if (report.failed() && !settings.onFailure.empty()) {
        report.onFailureResult =
            runOnFailure(*job, directory, settings, report, startError,
                         runLock ? std::optional(runLock->id()) : std::nullopt, onFailureLimit);
        if (runLock && !history->setOnFailureResult(runLock->id(), *report.onFailureResult))
            historyFailed();
    }
    return report;
}

} // namespace qv
