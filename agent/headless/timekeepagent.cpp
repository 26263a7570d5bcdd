#include "agent/headless/timekeepagent.h"

#include "agent/scan/scanworker.h"
#include "platform/decimal.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "shared/desktop/desktop.h"
#include "shared/profile/profile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::timekeep {

std::string writeBackFailedText(int number, const std::string& reason) {
    return "The job record " + std::to_string(number) + " could not be written back (" + reason +
           "). Its next run time is unchanged, so the job may be started again at the next scan.";
}

std::string listFailedText(const std::string& reason) {
    return "The job records could not be read (" + reason +
           "). No job was started; reading them is tried again at the next scan.";
}

std::string deleteFailedText(int number, const std::string& reason) {
    return "The job record " + std::to_string(number) +
           " has no object and could not be deleted (" + reason +
           "). It is kept, and deleting it is tried again at the next scan.";
}

std::string intervalNotSavedText(const std::string& reason) {
    return "The checking interval could not be saved (" + reason +
           "). The next start uses the one saved before.";
}

void printLine(const std::string& text) {
    const std::string line = "timekeep: " + text + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

void printJobLines(ScanHost& host) {
    host.jobStarted = [](int number, pid_t runner) {
        printLine("job " + std::to_string(number) + " started" +
                  (runner > 0 ? " (runner " + std::to_string(runner) + ")" : ""));
    };
    host.jobEnded = [](int number, int waitStatus) {
        const std::string job = "job " + std::to_string(number);
        if (waitStatus >= 0 && WIFEXITED(waitStatus))
            printLine(job + " ended, exit status " + std::to_string(WEXITSTATUS(waitStatus)));
        else if (waitStatus >= 0 && WIFSIGNALED(waitStatus))
            printLine(job + " ended by signal " + std::to_string(WTERMSIG(waitStatus)));
        else
            printLine(job + " ended");
    };
    host.jobStartFailed = [](int number, const std::string& reason) {
        printLine("job " + std::to_string(number) + " could not start: " + reason);
    };
}

std::unique_ptr<AgentLock> takeAgentLock(std::string& message, int& exitCode) {
    std::string error;
    if (!ensureSystemRoot(&error)) {
        message = "not started: cannot use the system root: " + error;
        exitCode = 1;
        return nullptr;
    }
    bool heldByAnother = false;
    auto lock = AgentLock::acquire(&error, &heldByAnother);
    if (!lock) {
        message = "not started: " + error;
        exitCode = heldByAnother ? kAlreadyRunningExitCode : 1;
    }
    return lock;
}

int readScanInterval(Profile& profile) {
    const std::string text =
        profile.queryString(kProfileApp, kSleepTimeKey, std::to_string(kDefaultInterval), 255);
    return std::clamp(leadingDecimal(text), kMinInterval, kMaxInterval);
}

bool writeScanInterval(Profile& profile, int seconds) {
    return profile.writeString(kProfileApp, std::string_view(kSleepTimeKey),
                               std::string_view(std::to_string(seconds)));
}

std::optional<std::filesystem::path> agentIconFile() {
    constexpr std::string_view programName = "Timekeep.exe";
    auto program = searchEnvironmentPath("PATH", programName);
    if (!program)
        program = searchEnvironmentPath("PATH", programName.substr(0, programName.size() - 4));
    if (!program)
        return std::nullopt;
    std::filesystem::path icon = WinLoadFileIcon(*program);
    if (icon.empty())
        return std::nullopt;
    return icon;
}

} // namespace qv::timekeep
