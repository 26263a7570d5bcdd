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

std::vector<std::string> sbatchArguments(const ClusterSubmission& submission) {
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
    if (submission.timeoutSeconds > 0)
        arguments.push_back("--time=" + std::to_string((submission.timeoutSeconds + 59) / 60));
    // Last, and one word: sbatch wraps it in a script of its own for /bin/sh.
    arguments.push_back("--wrap=" + submission.command);
    return arguments;
}

std::optional<long> parseSubmittedJob(std::string_view output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.remove_suffix(1);
    output = output.substr(0, output.find(';'));
    long id = 0;
    const auto [end, error] = std::from_chars(output.data(), output.data() + output.size(), id);
    if (output.empty() || error != std::errc() || end != output.data() + output.size() || id <= 0)
        return std::nullopt;
    return id;
}

bool ClusterJobState::ended() const {
    constexpr std::array<std::string_view, 9> going{"PENDING",    "CONFIGURING", "RUNNING",
                                                    "COMPLETING", "SUSPENDED",   "REQUEUED",
                                                    "RESIZING",   "SIGNALING",   "STAGE_OUT"};
    return std::find(going.begin(), going.end(), state) == going.end();
}

namespace {

// The value of " KEY=" in a line of blank-separated fields, up to the next blank.
std::optional<std::string_view> fieldValue(std::string_view line, std::string_view key) {
    for (std::size_t at = 0; (at = line.find(key, at)) != std::string_view::npos; ++at) {
        const bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\n';
        if (!starts || line.substr(at + key.size(), 1) != "=")
            continue;
        std::string_view value = line.substr(at + key.size() + 1);
        return value.substr(0, value.find_first_of(" \n"));
    }
    return std::nullopt;
}

int numberOr(std::string_view text, int fallback) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

} // namespace

std::optional<ClusterJobState> parseJobState(std::string_view output) {
    const auto state = fieldValue(output, "JobState");
    if (!state || state->empty())
        return std::nullopt;
    ClusterJobState job;
    job.state = std::string(*state);
    if (const auto code = fieldValue(output, "ExitCode")) {
        const std::size_t colon = code->find(':');
        job.exitCode = numberOr(code->substr(0, colon), 0);
        if (colon != std::string_view::npos)
            job.signal = numberOr(code->substr(colon + 1), 0);
    }
    if (const auto reason = fieldValue(output, "Reason"); reason && *reason != "None")
        job.reason = std::string(*reason);
    return job;
}

std::string CommandOutput::message() const {
    if (!started)
        return error;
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

CommandOutput runClusterCommand(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>* environment,
                                std::chrono::milliseconds limit) {
    CommandOutput result;
    int outPipe[2];
    int errPipe[2];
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
    std::vector<char*> argv = wordPointers(words);
    std::vector<std::string> envWords = environment ? *environment : std::vector<std::string>();
    std::vector<char*> envp = wordPointers(envWords);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(),
                                       environment ? envp.data() : environ);
    if (spawned != 0) {
        result.error = spawned == ENOENT
                           ? program + " is not on PATH"
                           : "cannot start " + program + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    outWrite.reset();
    errWrite.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 2> watched{pollfd{outRead.get(), POLLIN, 0},
                                  pollfd{errRead.get(), POLLIN, 0}};
    std::array<std::string*, 2> into{&result.out, &result.err};
    bool killed = false;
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
        if (ready == 0 && killed)
            break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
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
    result.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (killed)
        result.err += "no answer within " + std::to_string(limit.count() / 1000) + " s\n";
    return result;
}

} // namespace qv
