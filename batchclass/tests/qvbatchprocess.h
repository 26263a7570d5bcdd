/*
 * Starts the built qvbatch with given arguments, waits for it with a limit, and returns its exit
 * status with everything it wrote. Output goes to files in a temporary folder and is read back
 * after the process has ended, so a child that prints a lot never blocks on a full pipe. The
 * polling wait is also used by tests for conditions of their own, and two small parsers turn the
 * text of qvbatch show into values to compare.
 */
#pragma once
// Runs the built qvbatch as a process with a bounded wait and collects what it printed.

#include "testsupport/testenv.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv::test {

// The build's bin folder: QVBATCH_BIN_DIR when CTest sets it, else the one this test was built for.
inline std::filesystem::path builtBinDirectory() {
    if (const char* dir = std::getenv("QVBATCH_BIN_DIR"))
        return dir;
    return QV_BUILT_BIN_DIR;
}

struct ProcessResult {
    int status = -1; // exit status; -1 when it did not end in time or could not start
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to timeout for condition, checking every 20 ms.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline ProcessResult runQvbatch(const std::vector<std::string>& arguments,
                                const std::filesystem::path& workingDirectory = {}) {
    const TempDir capture;
    const auto outPath = capture.path() / "out";
    const auto errPath = capture.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no input to read, a child that asks for some gets end of file instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    const std::string program = (builtBinDirectory() / "qvbatch").string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of words, so words must not change from here until the process
    // is started.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ProcessResult result;
    // posix_spawn returns the error number itself and does not report through errno.
    const int failure = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        result.err = program + ": " + std::strerror(failure);
        return result;
    }
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, which
    // also reaps it. A child killed at the limit is reaped by a blocking wait.
    const bool ended =
        waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        // A process ended by a signal keeps the status -1, and the signal is added to err.
        result.status = WEXITSTATUS(status);
    }
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    if (!ended)
        result.err += "(did not end in time)";
    else if (WIFSIGNALED(status))
        result.err += "(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    return result;
}

// "field: value" lines of qvbatch show.
inline std::map<std::string, std::string> showFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(": ");
        // The first colon must be the one before the space: "next run: 2030-05-06 07:08:00" splits
        // after "next run", and the colons in the time stay in the value.
        if (colon != std::string::npos && line.find(':') == colon)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

// The lines after "next runs:".
inline std::vector<std::string> nextRuns(const std::string& text) {
    std::vector<std::string> runs;
    const auto start = text.find("next runs:\n");
    if (start == std::string::npos)
        return runs;
    // 11 is the length of "next runs:" and its newline.
    std::istringstream lines(text.substr(start + 11));
    std::string line;
    while (std::getline(lines, line))
        runs.push_back(line);
    return runs;
}

} // namespace qv::test
