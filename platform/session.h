#pragma once
// Starting a program in a new, independent session, the way the old session manager did.

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qv {

// The parameter text split by the old command-line rules: blanks and tabs separate, double
// quotes group (and are removed), a backslash before a double quote is a literal quote.
std::vector<std::string> splitParameters(std::string_view text);

// One argument as parameter text that splitParameters reads back as that one argument, blanks
// and quotes included: in double quotes, a quote inside as \", and backslashes at its end after
// the closing quote (where no quote follows them).
std::string quoteParameter(std::string_view argument);

// ".exe" dropped and case ignored. The system's own programs (timekeep, log, qv_view, workplan,
// qvinst, qvbatch, and view, which is always the help viewer) come from programDirectory();
// any other name is looked up on PATH. nullopt when not found.
std::optional<std::filesystem::path> resolveProgram(std::string_view name);

struct SessionResult {
    pid_t pid = -1;    // > 0 when started
    std::string error; // why it could not be started
    bool started() const { return pid > 0; }
};

// The variable through which a started program learns its session's title (what the old task
// list showed for it). Set only when a title is given; never inherited from the starter.
inline constexpr const char* kSessionTitleVariable = "QVBATCH_SESSION_TITLE";

// Resolves program, splits parameters and starts it detached (setsid, stdin from /dev/null),
// returning at once. The caller reaps the child with reapSession when it can.
SessionResult startSession(std::string_view program, std::string_view parameters,
                           std::string_view title = {});

// The signals that ask a program to stop: SIGTERM, SIGINT and SIGHUP.
sigset_t stopSignals();

// The descriptor number at which a program started by startSessionHanding finds what it was handed.
inline constexpr int kHandedFd = 3;
// As startSession, and the program gets handed (an open file, a lock it takes over) as its
// descriptor kHandedFd; no other program this process starts meanwhile inherits it. It starts
// with SIGTERM, SIGINT and SIGHUP blocked: what it took over is in its hands from the start, so a
// stop request waits until it is ready to take it.
SessionResult startSessionHanding(std::string_view program, std::string_view parameters,
                                  int handed);

// Reaps the given child if it has ended (never blocks). True when it was reaped; *waitStatus then
// holds its wait status, or -1 when it had been reaped elsewhere.
bool reapSession(pid_t pid, int* waitStatus = nullptr);

// The sessions this process started and still has to reap, one list for the whole process: every
// starter that does not wait for its session remembers it here, and a long-running host calls
// reapStartedSessions now and then. It reaps those that have ended (never blocks, never waits for
// any other child), adds each to *ended when given, and returns how many still run.
struct EndedSession {
    pid_t pid = 0;
    int waitStatus = -1; // as waitpid gives it; -1 when it was reaped elsewhere
};
void rememberStartedSession(pid_t pid);
// True while pid is one of them: a child of this process that is not one came to it otherwise.
bool isStartedSession(pid_t pid);
int reapStartedSessions(std::vector<EndedSession>* ended = nullptr);

// Tests replace the real start to observe what a program would start; nullptr restores it.
using SessionStarter = std::function<SessionResult(
    std::string_view program, std::string_view parameters, std::string_view title)>;
void setSessionStarterForTesting(SessionStarter starter);

} // namespace qv
