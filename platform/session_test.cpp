/*
 * Tests parameter splitting and quoting, program lookup, and the start and reaping of sessions.
 * The first group compares plain results, while the later tests start real shells and let them
 * report what they see through a file in a TempDir. Such a file is read only after its child has
 * been reaped, so the report is complete by then. Children left running on purpose are killed and
 * reaped within their test, since they and the list of started sessions belong to the whole
 * process.
 */
#include "platform/session.h"

#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders too. The mode is set explicitly, since a newly written file has
// no execute permission.
void writeProgram(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

const fs::perms kExecutable = fs::perms::owner_all;
const fs::perms kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

// Polls reapSession for at most ten seconds.
bool reapWithin10Seconds(pid_t pid) {
    // 1000 tries with 10 ms between them. A pid that was already reaped elsewhere counts as
    // success as well, as reapSession returns true for it.
    for (int i = 0; i < 1000; ++i) {
        if (reapSession(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

using test::readFile;
using namespace std::chrono_literals;

TEST(Session, SplitParameters) {
    struct Row {
        const char* name;
        const char* text;
        std::vector<std::string> expected;
    };
    // The texts are C++ literals, so \\\" stands for a backslash and a quote in the parameter
    // text, and \\\\x for two backslashes and an x.
    const Row rows[] = {
        {"empty", "", {}},
        {"blanks and tabs", "  a  b\tc ", {"a", "b", "c"}},
        {"quotes group", "\"a b\" c", {"a b", "c"}},
        {"quotes inside a word", "x\"a b\"y", {"xa by"}},
        {"empty quotes", "a \"\" b", {"a", "", "b"}},
        {"escaped quote", "say \\\"hi\\\"", {"say", "\"hi\""}},
        {"escaped quote inside quotes", "\"a\\\"b c\"", {"a\"b c"}},
        {"backslashes stay", "C:\\BATCH\\ \\\\x", {"C:\\BATCH\\", "\\\\x"}},
        {"unterminated quote", "\"open arg", {"open arg"}},
        // log takes its option and path as one argument, so a path with a blank is quoted whole.
        {"log initialisation",
         "\"/IC:\\QV BATCH\\BATCHLOG.DAT\"",
         {"/IC:\\QV BATCH\\BATCHLOG.DAT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(splitParameters(row.text), row.expected);
    }
}

TEST(Session, QuotedParameterSplitsBackIntoOneArgument) {
    const std::string rows[] = {
        "/IC:\\MY BATCH\\batchlog.dat", "say \"hi\"", "C:\\", "a\\\"b", "", "\t",
    };
    for (const std::string& argument : rows) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(splitParameters(quoteParameter(argument) + " next"),
                  (std::vector<std::string>{argument, "next"}));
    }
}

TEST(Session, ResolveProgram) {
    const test::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    const fs::path tools = dir.path() / "tools";
    for (const char* name : {"timekeep", "qv_help", "log"})
        writeProgram(bin / name, "#!/bin/sh\n", kExecutable);
    writeProgram(tools / "view", "#!/bin/sh\n", kExecutable); // vim's, never the help viewer
    // bin has no qv_view while tools does, which makes the lookup choose between failing and
    // taking the one on PATH.
    writeProgram(tools / "qv_view", "#!/bin/sh\n", kExecutable);
    writeProgram(tools / "MyTool", "#!/bin/sh\n", kExecutable);
    writeProgram(tools / "notes", "text\n", kNotExecutable);
    const test::ScopedEnv binDir("QVBATCH_BIN_DIR", bin.string());
    // /bin stands after tools, so the plain name sh is found only once the search has gone past
    // the first folder.
    const test::ScopedEnv path("PATH", tools.string() + ":/bin");

    struct Row {
        const char* name;
        std::optional<fs::path> expected;
    };
    const Row rows[] = {
        {"TIMEKEEP.EXE", bin / "timekeep"}, {"Log", bin / "log"},
        {"view.exe", bin / "qv_help"},      {"VIEW", bin / "qv_help"},
        {"qv_view", std::nullopt}, // own program missing from its folder: not taken from PATH
        {"mytool.exe", tools / "MyTool"},   {"notes", std::nullopt},
        {"missing", std::nullopt},          {".exe", std::nullopt},
        {"/bin/sh", fs::path("/bin/sh")},   {"sh", fs::path("/bin/sh")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resolveProgram(row.name), row.expected);
    }
}

TEST(Session, StartsDetachedInANewSession) {
    const test::TempDir dir;
    const fs::path out = dir.path() / "out";
    const test::ScopedEnv mark("QV_SESSION_MARK", "inherited");
    // The shell reports its session, its stdin and an inherited variable, then renames the
    // report into place so it is read whole.
    const std::string script = "\"set -- $(cat /proc/$$/stat); { echo $6; readlink /proc/$$/fd/0; "
                               "echo $QV_SESSION_MARK; } > " +
                               out.string() + ".tmp; mv " + out.string() + ".tmp " + out.string() +
                               "\"";
    // The script's outer quotes make it a single argument after -c, so the shell gets all of its
    // commands as one text.
    const SessionResult result = startSession("/bin/sh", "-c " + script);
    ASSERT_TRUE(result.started()) << result.error;
    ASSERT_TRUE(reapWithin10Seconds(result.pid));
    std::istringstream report(readFile(out));
    pid_t session = 0;
    std::string stdinTarget;
    std::string variable;
    report >> session >> stdinTarget >> variable;
    // Field 6 of /proc/PID/stat is the session id. After setsid the child leads its session, so
    // that id equals its own pid and differs from the test's.
    EXPECT_EQ(session, result.pid);
    EXPECT_NE(session, getsid(0));
    EXPECT_EQ(stdinTarget, "/dev/null");
    EXPECT_EQ(variable, "inherited");
}

TEST(Session, TheStartedProgramKnowsItsTitleAndNeverAnInheritedOne) {
    const test::TempDir dir;
    // The starter's own session title must not reach a program started without one.
    const test::ScopedEnv inherited(kSessionTitleVariable, "the starter's title");
    struct Row {
        const char* title;
        const char* seen;
    };
    for (const Row row :
         {Row{"Quorvane Software's Help", "Quorvane Software's Help"}, Row{"", "(none)"}}) {
        SCOPED_TRACE(row.title);
        const fs::path out = dir.path() / "title";
        // The \" around the expansion reach the shell as real quotes, which keep the title's
        // blanks together. The :- form prints (none) when the variable is unset or empty.
        const std::string script = "\"printf %s \\\"${" + std::string(kSessionTitleVariable) +
                                   ":-(none)}\\\" > " + out.string() + ".tmp; mv " + out.string() +
                                   ".tmp " + out.string() + "\"";
        const SessionResult result = startSession("/bin/sh", "-c " + script, row.title);
        ASSERT_TRUE(result.started()) << result.error;
        ASSERT_TRUE(reapWithin10Seconds(result.pid));
        EXPECT_EQ(readFile(out), row.seen);
        // Removed so that the next row cannot pass by reading the report of this one.
        fs::remove(out);
    }
}

TEST(Session, TheProcessWideListReapsWhatEndedAndTellsHowItEnded) {
    // The list is shared by the whole process, so the counts below hold only if it is empty at the
    // start.
    EXPECT_EQ(reapStartedSessions(), 0);
    const SessionResult quick = startSession("sh", "-c \"exit 3\"");
    // exec puts sleep in the shell's place, so the kill further down hits sleep itself and leaves
    // no grandchild behind. Thirty seconds outlast the ten-second wait for the quick one.
    const SessionResult slow = startSession("sh", "-c \"exec sleep 30\"");
    ASSERT_TRUE(quick.started() && slow.started());
    rememberStartedSession(quick.pid);
    rememberStartedSession(slow.pid);
    rememberStartedSession(0); // nothing started: not remembered
    std::vector<EndedSession> ended;
    // The call is repeated until only the slow session is left. Repeating it adds no duplicates to
    // ended, because a reaped pid leaves the list at once.
    EXPECT_TRUE(test::waitFor([&] { return reapStartedSessions(&ended) == 1; }, 10s));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].pid, quick.pid);
    EXPECT_TRUE(WIFEXITED(ended[0].waitStatus) && WEXITSTATUS(ended[0].waitStatus) == 3);
    ASSERT_EQ(kill(slow.pid, SIGKILL), 0);
    // The same vector is passed again and is appended to, so the killed session becomes the second
    // entry.
    EXPECT_TRUE(test::waitFor([&] { return reapStartedSessions(&ended) == 0; }, 10s));
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].pid, slow.pid);
    EXPECT_TRUE(WIFSIGNALED(ended[1].waitStatus) && WTERMSIG(ended[1].waitStatus) == SIGKILL);
    // Also catches a child that was started but never remembered, which the counts from the list
    // would not show.
    EXPECT_TRUE(test::childProcesses(::getpid()).empty()) << "a session left unreaped";
}

TEST(Session, ReapsOnlyTheGivenChildAndNeverBlocks) {
    const SessionResult quick = startSession("sh", "-c true");
    const SessionResult slow = startSession("sh", "-c \"exec sleep 30\"");
    ASSERT_TRUE(quick.started()) << quick.error;
    ASSERT_TRUE(slow.started()) << slow.error;
    // Gives the quick child time to end first. Asking for the slow one must then still answer
    // false and not pick up the child that is ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(reapSession(slow.pid));
    EXPECT_TRUE(reapWithin10Seconds(quick.pid));
    ASSERT_EQ(kill(slow.pid, SIGKILL), 0);
    EXPECT_TRUE(reapWithin10Seconds(slow.pid));
    // Neither number names a single child, so both are turned down before waitpid is called.
    EXPECT_FALSE(reapSession(0));
    EXPECT_FALSE(reapSession(-1));
}

TEST(Session, StartFailuresAreErrors) {
    const test::TempDir dir;
    // Executable but in no format the system can run, so the lookup succeeds and the start fails
    // at the exec. This separates "cannot start" from "cannot find".
    writeProgram(dir.path() / "garbage", "\x01\x02 not a program", kExecutable);
    // PATH holds only the temporary folder, so no program elsewhere can match either name.
    const test::ScopedEnv path("PATH", dir.path().string());
    struct Row {
        const char* program;
        const char* reason;
    };
    for (const Row& row :
         {Row{"no_such_program_here", "cannot find"}, Row{"garbage", "cannot start"}}) {
        SCOPED_TRACE(row.program);
        const SessionResult result = startSession(row.program, "");
        EXPECT_FALSE(result.started());
        EXPECT_NE(result.error.find(row.reason), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(row.program), std::string::npos) << result.error;
    }
}

TEST(Session, StarterCanBeReplacedForTests) {
    std::vector<std::pair<std::string, std::string>> calls;
    setSessionStarterForTesting(
        [&](std::string_view program, std::string_view parameters, std::string_view) {
            // The views are copied into strings, as they need not outlive the call.
            calls.emplace_back(program, parameters);
            // An invented pid: no process is started, and the test must not reap it.
            return SessionResult{4242, {}};
        });
    const SessionResult result = startSession("view.exe", "qvbatch.inf");
    // Taken out before calls goes out of scope, because the lambda refers to it and the starter
    // outlasts this test.
    setSessionStarterForTesting(nullptr);
    EXPECT_EQ(result.pid, 4242);
    // The name arrives as it was given, with .exe still on it, because resolving belongs to the
    // real start.
    EXPECT_EQ(calls,
              (std::vector<std::pair<std::string, std::string>>{{"view.exe", "qvbatch.inf"}}));
    // An error from the real lookup shows that the normal start is back.
    EXPECT_FALSE(startSession("no_such_program_here", "").started());
}

} // namespace
} // namespace qv
