#pragma once
// What the agent window and the headless agent share: the scan interval kept in the profile,
// the texts of the failures the worker reports, and the agent's icon.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

namespace notices {
class NoticeQueue;
}
class AgentLock;
class Profile;
struct ScanHost;

namespace timekeep {

inline constexpr const char* kProfileApp = "TIMEKEEP";
inline constexpr const char* kSleepTimeKey = "GSleepTime";
inline constexpr int kDefaultInterval = 20;
inline constexpr int kMinInterval = 0;
inline constexpr int kMaxInterval = 99; // the spin button's range
inline constexpr int kMaxHeadlessInterval = 86400;

// The exit code of a second agent on a root whose lock another agent holds (or when the lock
// cannot be taken at all).
inline constexpr int kAlreadyRunningExitCode = 3;

inline constexpr const char* kErrorTitle = "Error Message ";
inline constexpr int kErrorBoxId = 263;
inline constexpr const char* kNextRunFailedText =
    "The next available time did not calculate correctly. This could happen because the selected "
    "repeat type always lands on a exception day. Also all values for the object have been "
    "initialized";

std::string writeBackFailedText(int number, const std::string& reason);
std::string deleteFailedText(int number, const std::string& reason);
std::string listFailedText(const std::string& reason);
std::string intervalNotSavedText(const std::string& reason);
// Writes "timekeep: TEXT" and a line end to standard error in one write, so that lines from the
// worker and the main thread never interleave.
void printLine(const std::string& text);
// Sets host's job reports to print one line each: a job started (with its runner), skipped (at the
// first start a run turns away), ended (as its run history row says: exit status, signal, timed
// out, stopped, could not start) or not started (with the reason). The window and the headless
// agent both tell them, so that a journal or a session log says what happened to each job. A run
// history that cannot be used is said once at the end of a pass. A job that cannot start for lack
// of space is said once, with its write-backs that fail for lack of space, until it starts again;
// spaceNotice, when given, gets that line when the first such job is said and an empty text once
// no job is kept back so any more. A run's end that its job's "notify" setting asks a desktop
// notice for goes to notices, when given (the job's object is read then, on the worker thread).
// Set statusChanged and writeBackFailed first, as the lines wrap them.
void printJobLines(ScanHost& host,
                   std::function<void(const std::string& notice)> spaceNotice = nullptr,
                   std::shared_ptr<notices::NoticeQueue> notices = nullptr);

// The one-agent-per-root lock, taken before anything else. nullptr when the agent must not start,
// with the line to show in message and the exit code: kAlreadyRunningExitCode when another agent
// holds it, 1 when the system root cannot be made or the lock file cannot be opened or locked.
std::unique_ptr<AgentLock> takeAgentLock(std::string& message, int& exitCode);

// "GSleepTime" under "TIMEKEEP" (default "20"), kept within the spin button's 0..99.
int readScanInterval(Profile& profile);
[[nodiscard]] bool writeScanInterval(Profile& profile, int seconds);

// "Timekeep.exe" looked up along PATH as the old program found its own file (case ignored, the
// ".exe" dropped), and the icon file shipped beside it; nullopt when either is missing.
std::optional<std::filesystem::path> agentIconFile();

} // namespace timekeep
} // namespace qv
