#pragma once
// Runs programs for tests and benchmarks: to their end with a bounded wait, or started to be
// signalled and waited for. Standard input is /dev/null; standard output and error are kept in
// files until read.

#include "platform/uniquefd.h"
#include "testsupport/testenv.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct ProcessOptions {
    // "NAME=value" entries: exactly this environment; nullopt passes this process's on.
    std::optional<std::vector<std::string>> environment;
    // Empty: this process's.
    std::filesystem::path workingDirectory;
    // false: standard output and error go to /dev/null.
    bool captureOutput = true;
};

// This process's environment without the variables named (as "NAME=value" entries), for
// ProcessOptions::environment.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names);

// A started program; killed and reaped at the end if it still runs, so no test leaves one behind.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const ProcessOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Why it could not be started.
    const std::string& startError() const { return m_startError; }
    void signal(int number) const;

    // The wait status once it has ended within timeout; nullopt while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // The exit status once it has exited within timeout; nullopt otherwise.
    std::optional<int> exitCode(std::chrono::milliseconds timeout);
    // Ends it with SIGKILL unless it has ended; its wait status.
    std::optional<int> kill();

    std::string output() const;
    std::string errors() const;
    // Waits until the standard error holds text.
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    std::unique_ptr<TempDir> m_capture;
    pid_t m_pid = -1;
    UniqueFd m_pidFd; // readable once the process has ended
    std::optional<int> m_status;
    std::string m_startError;
};

struct ProcessResult {
    int status = -1; // exit status; -1 when it did not end in time, was killed or did not start
    std::string out;
    std::string err; // with a note when it did not end in time, was killed or did not start
};

// Runs program to its end, killing it after timeout.
ProcessResult runProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The shared objects the dynamic loader brought into a run, as its LD_DEBUG=files notes (its
// standard error) name them, needed or opened later, one name a line.
std::string loadedObjects(const std::string& loaderNotes);

// Waits at most timeout for the child process pid; kills it when it does not end. Its exit
// status; -1 when it was killed or ended by a signal.
int waitBounded(pid_t pid, std::chrono::milliseconds timeout);

// Runs body(index) in count forked processes at once; each one's exit status is body's result. A
// child still running at the limit is killed and counts as 255. Children must open their own
// databases.
std::vector<int> runChildren(int count, const std::function<int(int)>& body,
                             std::chrono::seconds limit = std::chrono::seconds(30));

// As runChildren, but each body starts only once every child is forked and waiting, all released
// at one moment: for races that must really happen.
std::vector<int> runChildrenTogether(int count, const std::function<int(int)>& body,
                                     std::chrono::seconds limit = std::chrono::seconds(30));

// A child of some process as /proc shows it: its id and its state letter ('Z' for one that
// ended and was not reaped).
struct ChildState {
    pid_t pid = 0;
    char state = '?';
};
// The children of parent, zombies included.
std::vector<ChildState> childProcesses(pid_t parent);
// The children of parent that ended and were not reaped.
int zombieChildren(pid_t parent);

// The processes whose ids a test's job wrote to file, one per line; those still running are
// killed at scope end, so that a failing test leaves none behind.
class ListedProcesses {
public:
    explicit ListedProcesses(std::filesystem::path file) : m_file(std::move(file)) {}
    ~ListedProcesses();
    ListedProcesses(const ListedProcesses&) = delete;
    ListedProcesses& operator=(const ListedProcesses&) = delete;

    // The ids on the file's complete lines.
    std::vector<pid_t> pids() const;
    // Waits up to timeout until count ids are listed.
    bool waitForListed(std::size_t count, std::chrono::milliseconds timeout) const;
    // True when none of those listed is left, not even unreaped.
    bool allGone() const;

private:
    std::filesystem::path m_file;
};

// Runs its action when the scope ends, a failed assertion's early return included: a test's
// clean-up of what it started outside itself (the runs of a job, say).
class AtScopeEnd {
public:
    explicit AtScopeEnd(std::function<void()> action) : m_action(std::move(action)) {}
    ~AtScopeEnd() {
        if (m_action)
            m_action();
    }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    std::function<void()> m_action;
};

// Waits up to timeout for condition, checking every 20 ms.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(15));

} // namespace qv::test
