/*
 * Starts child processes by posix_spawn or fork and waits for them with a time limit measured on
 * the steady clock. ChildProcess and waitBounded share one polling loop, waitForStatus, which also
 * reaps the child; a status can be reaped just once, so ChildProcess stores it and sends the pid
 * no signal afterwards. runProcess takes a ChildProcess from start to collected output, while
 * runChildrenTogether wraps a pipe handshake around the body it hands to runChildren.
 * ListedProcesses instead follows processes through a file of ids, which it reads again at each
 * look.
 */
#include "testsupport/process.h"

#include "platform/processtree.h"
#include "platform/spawnactions.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::test {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor that becomes readable when the process pid ends; invalid where the kernel has none.
// (The system call directly: glibc 2.36 declares its wrapper without C linkage for C++.)
UniqueFd processDescriptor(pid_t pid) {
    return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

// The wait status of the child process pid once it has ended within timeout. pidFd, when valid,
// wakes the wait the moment the process ends; without it the wait looks again every 20 ms.
std::optional<int> waitForStatus(pid_t pid, int pidFd, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Looks before checking the time, so even a timeout of 0 collects a child that has already
        // ended.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        // Rounded up, so that 0.4 ms left counts as 1 ms and the wait does not give up before its
        // end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if ((ended < 0 && errno != EINTR) || left.count() <= 0)
            return std::nullopt;
        pollfd ready{pidFd, POLLIN, 0};
        // With a descriptor the pause is at most a second, since poll returns early when the
        // process ends. Without one poll gets no descriptors and merely sleeps. Its result is not
        // needed: the next waitpid decides.
        const long long pause = std::min<long long>(left.count(), pidFd >= 0 ? 1000 : 20);
        poll(&ready, pidFd >= 0 ? 1 : 0, static_cast<int>(pause));
    }
}

} // namespace

std::vector<std::string> environmentWithout(const std::vector<std::string>& names) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The '=' makes the whole name match: "PATH" drops "PATH=/bin" but keeps "PATHS=x".
        const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return text.starts_with(name + '=');
        });
        if (!named)
            environment.emplace_back(text);
    }
    return environment;
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const ProcessOptions& options) {
    // The child carries these actions out in the order they are added, before it executes the
    // program. A relative program path is therefore looked up from options.workingDirectory when
    // one is set.
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput) {
        m_capture = std::make_unique<TempDir>();
        const auto out = m_capture->path() / "out";
        const auto err = m_capture->path() / "err";
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory.c_str());

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = options.environment.value_or(std::vector<std::string>{});
    // The pointers refer to the strings in words and environment, so both vectors must stay alive
    // and unchanged until posix_spawn returns.
    const std::vector<char*> argv = wordPointers(words);
    const std::vector<char*> envp = wordPointers(environment);
    // The test is on the optional, not on its contents: an environment that is set but empty gives
    // the child no variables, whereas nullopt passes environ on.
    const int failure = posix_spawn(&m_pid, program.c_str(), actions.get(), nullptr, argv.data(),
                                    options.environment ? envp.data() : environ);
    // posix_spawn returns the error number instead of setting errno, and may leave the pid
    // unspecified on failure; -1 keeps started() false.
    if (failure != 0) {
        m_pid = -1;
        m_startError = program.string() + ": " + std::strerror(failure);
        return;
    }
    m_pidFd = processDescriptor(m_pid);
}

// The body runs before the members are destroyed, so the process is reaped before its capture
// directory is removed.
ChildProcess::~ChildProcess() {
    kill();
}

void ChildProcess::signal(int number) const {
    // Once the status is stored the process is reaped and the system may give its pid to another
    // one. Before that the pid stays reserved, even if the process has ended.
    if (started() && !m_status)
        ::kill(m_pid, number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // A timeout leaves m_status empty, so wait can be called again; after a success later calls
    // return the stored status at once.
    if (started() && !m_status)
        m_status = waitForStatus(m_pid, m_pidFd.get(), timeout);
    return m_status;
}

std::optional<int> ChildProcess::exitCode(std::chrono::milliseconds timeout) {
    const auto status = wait(timeout);
    if (!status || !WIFEXITED(*status))
        return std::nullopt;
    return WEXITSTATUS(*status);
}

// A process that ended by itself but was not yet reaped keeps its own status here, because SIGKILL
// no longer changes it.
std::optional<int> ChildProcess::kill() {
    if (started() && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid)
            m_status = status;
    }
    return m_status;
}

std::string ChildProcess::output() const {
    return m_capture ? readFile(m_capture->path() / "out") : std::string();
}

std::string ChildProcess::errors() const {
    return m_capture ? readFile(m_capture->path() / "err") : std::string();
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitFor([&] { return errors().find(text) != std::string::npos; }, timeout);
}

ProcessResult runProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, const ProcessOptions& options,
                         std::chrono::milliseconds timeout) {
    ProcessResult result;
    ChildProcess child(program, arguments, options);
    if (!child.started()) {
        result.err = child.startError();
        return result;
    }
    const std::optional<int> ended = child.wait(timeout);
    // Killing before the files are read means the program itself can add no more output. ended
    // stays empty, which is how the branches below tell a timeout from a program that died by a
    // signal.
    const std::optional<int> status = ended ? ended : child.kill();
    result.out = child.output();
    result.err = child.errors();
    if (!ended)
        result.err += "(did not end in time)";
    else if (WIFEXITED(*status))
        result.status = WEXITSTATUS(*status);
    else if (WIFSIGNALED(*status))
        result.err += "(ended by signal " + std::to_string(WTERMSIG(*status)) + ")";
    return result;
}

// The pid must be a child of this process that nobody has reaped yet; it is reaped on return,
// whether it ended in time or was killed.
int waitBounded(pid_t pid, std::chrono::milliseconds timeout) {
    const UniqueFd pidFd = processDescriptor(pid);
    const std::optional<int> status = waitForStatus(pid, pidFd.get(), timeout);
    if (!status) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::vector<int> runChildren(int count, const std::function<int(int)>& body,
                             std::chrono::seconds limit) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        // The child leaves through _exit, so it runs no exit handlers and does not flush the
        // parent's buffered output a second time. The status keeps the low 8 bits of body's
        // result: 256 arrives as 0.
        const pid_t pid = fork();
        if (pid == 0)
            _exit(body(i));
        children.push_back(pid);
    }
    std::vector<int> statuses;
    const auto deadline = Clock::now() + limit;
    for (const pid_t child : children) {
        // All children share one deadline: with a limit of 30 s, if the first takes 20 s the
        // second has 10 s left. Past the deadline this is 0, which still collects a child that has
        // ended.
        const auto left =
            std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                     std::chrono::milliseconds(0));
        // A failed fork has left -1 in the list; it must not reach waitBounded, where kill(-1)
        // would address every process it may signal.
        const int status = child > 0 ? waitBounded(child, left) : -1;
        statuses.push_back(status < 0 ? 255 : status);
    }
    return statuses;
}

// Each child says it is ready through one pipe and waits on another; the releaser lets all of them
// go with one write once every child is ready (or the limit passed).
std::vector<int> runChildrenTogether(int count, const std::function<int(int)>& body,
                                     std::chrono::seconds limit) {
    int ready[2];
    int go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return std::vector<int>(static_cast<std::size_t>(count), 255);
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return std::vector<int>(static_cast<std::size_t>(count), 255);
    }
    // A thread is needed because runChildren both forks and waits, keeping the calling thread busy
    // until the children have ended.
    std::thread releaser([&] {
        const auto deadline = Clock::now() + limit;
        int waiting = 0;
        char bytes[64];
        while (waiting < count && Clock::now() < deadline) {
            pollfd readable{ready[0], POLLIN, 0};
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (::poll(&readable, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
                continue;
            // One read may take the bytes of several children, so the bytes are counted, not the
            // reads.
            const ssize_t n = ::read(ready[0], bytes, sizeof bytes);
            if (n > 0)
                waiting += static_cast<int>(n);
        }
        // One byte for each child, as each reads exactly one. It is also written when the deadline
        // passed with some children not ready.
        const std::string release(static_cast<std::size_t>(count), 'g');
        (void)!::write(go[1], release.data(), release.size());
    });
    std::vector<int> statuses = runChildren(
        count,
        [&](int index) {
            // 254 marks a failed handshake, apart from the 255 of a child that was killed or never
            // forked.
            char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                return 254;
            return body(index);
        },
        limit);
    // The thread still uses both pipes, so it must finish before they are closed.
    releaser.join();
    for (const int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
    return statuses;
}

std::vector<ChildState> childProcesses(pid_t parent) {
    std::vector<ChildState> children;
    for (const ProcessEntry& entry : listProcesses())
        if (entry.parent == parent)
            children.push_back({entry.pid, entry.state});
    return children;
}

int zombieChildren(pid_t parent) {
    int zombies = 0;
    for (const ChildState& child : childProcesses(parent))
        zombies += child.state == 'Z';
    return zombies;
}

ListedProcesses::~ListedProcesses() {
    for (const pid_t pid : pids())
        ::kill(pid, SIGKILL);
}

std::vector<pid_t> ListedProcesses::pids() const {
    std::vector<pid_t> listed;
    const std::string text = readFile(m_file);
    // Text after the last newline is left out, so a half-written "12" of "1234" is not taken for
    // an id. Zero and negative numbers are dropped because kill would take them for process
    // groups.
    for (std::size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos;
         at = end + 1)
        if (const int pid = std::atoi(text.substr(at, end - at).c_str()); pid > 0)
            listed.push_back(pid);
    return listed;
}

bool ListedProcesses::waitForListed(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitFor([&] { return pids().size() >= count; }, timeout);
}

bool ListedProcesses::allGone() const {
    const std::vector<pid_t> listed = pids();
    // Signal 0 delivers nothing and just tests whether the pid exists; a zombie still does. An
    // empty list gives true, so wait for the ids to be listed first.
    return std::all_of(listed.begin(), listed.end(),
                       [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

std::string loadedObjects(const std::string& loaderNotes) {
    std::string objects;
    std::istringstream notes(loaderNotes);
    for (std::string line; std::getline(notes, line);) {
        // From "file=libm.so.6 [0];  needed by x" this takes "libm.so.6". With no space or bracket
        // after the name, the count is huge and substr stops at the end of the line.
        const std::size_t file = line.find("file=");
        if (file != std::string::npos)
            objects += line.substr(file + 5, line.find_first_of(" [", file) - file - 5) + "\n";
    }
    return objects;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The condition is tested before the clock, so it gets at least one try and another after the
    // last sleep. A slow condition can overrun the timeout.
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace qv::test
