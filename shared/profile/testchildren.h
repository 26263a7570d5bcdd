#pragma once
// Test helper: runs a body in several forked processes at once and collects their results.

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::test {

// Runs body(index) in count child processes; each child's exit status is body's result. A child
// still running at the limit is killed and counts as 255. Children must open their own profile.
inline std::vector<int> runChildren(int count, const std::function<int(int)>& body,
                                    std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(body(i));
        children.push_back(pid);
    }
    std::vector<int> statuses;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (pid_t child : children) {
        int status = 0;
        while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        statuses.push_back(child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 255);
    }
    return statuses;
}

} // namespace qv::test
