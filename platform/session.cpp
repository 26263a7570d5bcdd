#include "platform/session.h"

#include "platform/ascii.h"
#include "platform/bootenv.h"
#include "platform/filesearch.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "platform/spawnactions.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv {

namespace {

struct OwnProgram {
    std::string_view name;   // as the old system called it, lower case
    std::string_view binary; // its file in the programs' folder
};

// view is the help viewer whatever else PATH offers under that name.
constexpr std::array kOwnPrograms{
    OwnProgram{"timekeep", "timekeep"}, OwnProgram{"log", "log"},
    OwnProgram{"qv_view", "qv_view"},   OwnProgram{"workplan", "workplan"},
    OwnProgram{"qvinst", "qvinst"},     OwnProgram{"qvbatch", "qvbatch"},
    OwnProgram{"view", "qv_help"},
};

std::mutex starterMutex;
// Empty until a test sets one, and an empty starter means the real start. It is read and replaced
// under starterMutex.
SessionStarter& testStarter() {
    static SessionStarter starter;
    return starter;
}

// posix_spawn's setup objects, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // A new session with stdin from /dev/null, the signal state of a fresh program.
    bool prepareDetached() {
        // The empty mask unblocks every signal, and the full default set undoes ignored signals,
        // which would otherwise survive the exec. posix_spawn applies either only because of the
        // flags set last.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        return posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                                0) == 0 &&
               posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
               posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF) == 0;
    }
    // The child starts with the stop signals blocked, so that one sent before it is ready to
    // take them waits for it instead of ending it midway.
    bool blockStops() {
        // Replaces the empty mask from prepareDetached and relies on the flag set there, so it has
        // to run after it.
        const sigset_t stops = stopSignals();
        return posix_spawnattr_setsigmask(&m_attributes, &stops) == 0;
    }
    // fd becomes the child's kHandedFd, its close-on-exec flag cleared there alone (dup2 does
    // that, unless fd already is kHandedFd: then it is copied to another number first).
    bool hand(int fd) {
        if (fd == kHandedFd) {
            // Takes the lowest free number from 4 up. The copy is close-on-exec, so the child
            // keeps only the descriptor that dup2 makes from it.
            m_handedCopy.reset(::fcntl(fd, F_DUPFD_CLOEXEC, kHandedFd + 1));
            if (!m_handedCopy.valid())
                return false;
            fd = m_handedCopy.get();
        }
        return posix_spawn_file_actions_adddup2(&m_actions, fd, kHandedFd) == 0;
    }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    // Kept in the object because the recorded dup2 runs during posix_spawn, and the copy must
    // still be open then.
    UniqueFd m_handedCopy;
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

// This process's environment with the session title set to title, or removed when it is empty.
std::vector<std::string> sessionEnvironment(std::string_view title) {
    // The '=' is part of the prefix, so a variable whose name merely begins with the title
    // variable's name is kept.
    const std::string prefix = std::string(kSessionTitleVariable) + '=';
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with(prefix))
            entries.emplace_back(*entry);
    }
    if (!title.empty())
        entries.push_back(prefix + std::string(title));
    return entries;
}

SessionResult spawnSession(std::string_view program, std::string_view parameters,
                           std::string_view title, int handed = -1) {
    SessionResult result;
    const auto resolved = resolveProgram(program);
    if (!resolved) {
        result.error = "cannot find the program " + std::string(program);
        return result;
    }
    std::vector<std::string> arguments = splitParameters(parameters);
    arguments.insert(arguments.begin(), resolved->string());
    const std::vector<char*> argv = wordPointers(arguments);
    std::vector<std::string> environment = sessionEnvironment(title);
    const std::vector<char*> envp = wordPointers(environment);

    SpawnSetup setup;
    if (!setup.prepareDetached() || (handed >= 0 && (!setup.hand(handed) || !setup.blockStops()))) {
        result.error = "cannot prepare a new session for " + resolved->string();
        return result;
    }
    // glibc's posix_spawn reports a failed exec as its result, so "cannot start" reaches the
    // caller instead of ending in a child's silent exit.
    pid_t pid = -1;
    const int failure = posix_spawn(&pid, resolved->c_str(), setup.actions(), setup.attributes(),
                                    argv.data(), envp.data());
    if (failure != 0) {
        result.error = "cannot start " + resolved->string() + ": " +
                       startFailureText(failure, arguments, environment);
        return result;
    }
    result.pid = pid;
    return result;
}

} // namespace

// Quotes only switch grouping on and off and do not end an argument: x"a b"y c gives "xa by" and
// "c". Blanks in a row produce no empty arguments, because one is added only when inArgument is
// set.
std::vector<std::string> splitParameters(std::string_view text) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false; // a pair of quotes makes an argument even when empty
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the plain quote, or an escaped quote would open or close a group. Any
        // other backslash falls through to the last branch and is kept, so \\x stays \\x.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            current += '"';
            inArgument = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument)
                arguments.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is emptied before the next
            // argument is collected.
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no blank after it. One whose closing quote is missing also ends here,
    // with the rest of the text in it.
    if (inArgument)
        arguments.push_back(std::move(current));
    return arguments;
}

std::string quoteParameter(std::string_view argument) {
    const std::size_t keep = argument.find_last_not_of('\\') + 1;
    std::string text = "\"";
    for (const char c : argument.substr(0, keep)) {
        if (c == '"')
            text += '\\';
        text += c;
    }
    text += '"';
    text += argument.substr(keep);
    return text;
}

std::optional<std::filesystem::path> resolveProgram(std::string_view name) {
    if (name.size() >= 4 && equalsIgnoringAsciiCase(name.substr(name.size() - 4), ".exe"))
        name.remove_suffix(4);
    // Reached by an empty name and by ".exe" alone.
    if (name.empty())
        return std::nullopt;
    // A separator or a drive such as C: makes the name a path, which is checked as it is and not
    // looked up on PATH.
    if (name.find_first_of("\\/") != std::string_view::npos ||
        (name.size() >= 2 && name[1] == ':')) {
        std::filesystem::path path = translatePath(name);
        if (isExecutableFile(path))
            return path;
        return std::nullopt;
    }
    for (const OwnProgram& own : kOwnPrograms) {
        if (equalsIgnoringAsciiCase(name, own.name)) {
            std::filesystem::path path = programDirectory() / own.binary;
            if (isExecutableFile(path))
                return path;
            // The search ends here even when the file is missing, so a program of the same name on
            // PATH cannot take its place.
            return std::nullopt;
        }
    }
    const char* searchPath = std::getenv("PATH");
    for (const std::filesystem::path& dir : splitSearchPath(searchPath ? searchPath : "")) {
        // A match that is not executable does not end the search, since a later folder may hold a
        // usable one.
        if (auto found = findIgnoringCase(dir, name); found && isExecutableFile(*found))
            return found;
    }
    return std::nullopt;
}

SessionResult startSession(std::string_view program, std::string_view parameters,
                           std::string_view title) {
    SessionStarter starter;
    {
        // Only the copy is made under the lock. The call runs outside it, so a starter may start
        // sessions or be replaced meanwhile without a deadlock.
        const std::lock_guard lock(starterMutex);
        starter = testStarter();
    }
    return starter ? starter(program, parameters, title) : spawnSession(program, parameters, title);
}

sigset_t stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, signal);
    return stops;
}

SessionResult startSessionHanding(std::string_view program, std::string_view parameters,
                                  int handed) {
    // Goes straight to spawnSession, so a starter set for tests is not asked. The empty title
    // removes an inherited one from the child's environment.
    return spawnSession(program, parameters, {}, handed);
}

bool reapSession(pid_t pid, int* waitStatus) {
    // waitpid reads 0 and negative numbers as a process group or any child, so they would reap
    // children nobody asked about.
    if (pid <= 0)
        return false;
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = waitpid(pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    // waitpid returns 0 while the child still runs, and the status is -1 then too, so the return
    // value has to be checked first.
    if (waitStatus)
        *waitStatus = reaped == pid ? status : -1;
    // ECHILD: reaped before or never ours; either way nothing is left to wait for.
    return reaped == pid || (reaped < 0 && errno == ECHILD);
}

namespace {

std::mutex g_startedMutex;
std::vector<pid_t> g_started;

} // namespace

void rememberStartedSession(pid_t pid) {
    if (pid <= 0)
        return;
    std::lock_guard lock(g_startedMutex);
    g_started.push_back(pid);
}

bool isStartedSession(pid_t pid) {
    std::lock_guard lock(g_startedMutex);
    return std::find(g_started.begin(), g_started.end(), pid) != g_started.end();
}

int reapStartedSessions(std::vector<EndedSession>* ended) {
    std::lock_guard lock(g_startedMutex);
    // An ended pid is reaped and dropped in the same pass, because the system may give the number
    // to another process afterwards. The lock is held throughout, which stays short as reapSession
    // does not block.
    std::erase_if(g_started, [&](pid_t pid) {
        int status = -1;
        if (!reapSession(pid, &status))
            return false;
        if (ended)
            ended->push_back({pid, status});
        return true;
    });
    return static_cast<int>(g_started.size());
}

void setSessionStarterForTesting(SessionStarter starter) {
    const std::lock_guard lock(starterMutex);
    testStarter() = std::move(starter);
}

} // namespace qv
