// timekeep as a process: the headless agent runs a real job and stops cleanly on SIGTERM, one
// agent per root, the usage, and the exit without a display.
#include "agent/timekeepagent.h"
#include "shared/jobrecord/jobrecord.h"
#include "shared/profile/profile.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::test::ScopedEnv;

// How long a test waits for a program before it counts as failed: generous, so that a loaded
// machine slows the tests down but never fails them.
constexpr auto kPatience = 60s;

using Child = qv::test::ChildProcess;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

class TimekeepProcessTest : public testing::Test {
protected:
    fs::path program(const char* name) const { return qv::test::binDirectory() / name; }
    std::unique_ptr<Child> run(const std::vector<std::string>& arguments) {
        return std::make_unique<Child>(program("timekeep"), arguments);
    }
    std::unique_ptr<Child> runHeadless(int interval) {
        return run({"--headless", "--interval", std::to_string(interval)});
    }

    qv::test::ScopedRoot m_root;
    qv::test::TempDir m_output;
};

TEST_F(TimekeepProcessTest, HeadlessRunsADueJobAndStopsCleanlyOnSigterm) {
    const fs::path touched = m_output.path() / "touched by the job";
    Child create(program("qvbatch"),
                 {"new", "--name", "t", "--command", "touch '" + touched.string() + "'"});
    ASSERT_EQ(create.exitCode(kPatience), 0) << create.errors();
    EXPECT_EQ(create.output(), "1\n");

    const auto agent = runHeadless(1);
    ASSERT_TRUE(agent->started());
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!fs::exists(touched) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(touched)) << agent->errors();

    agent->signal(SIGTERM);
    const auto status = agent->wait(kPatience);
    ASSERT_TRUE(status.has_value()) << "the agent did not end after SIGTERM";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const auto errorLines = lines(agent->errors());
    ASSERT_FALSE(errorLines.empty());
    EXPECT_EQ(errorLines.front(),
              "timekeep: scanning every 1 seconds (system root " + m_root.path().string() + ")");
    EXPECT_EQ(errorLines.back(), "timekeep: stopped by SIGTERM");
    EXPECT_NE(agent->errors().find("timekeep: last scan "), std::string::npos);
}

TEST_F(TimekeepProcessTest, SigintEndsItCleanlyToo) {
    const auto agent = runHeadless(5);
    ASSERT_TRUE(agent->waitForError("last scan", kPatience)) << agent->errors();
    agent->signal(SIGINT);
    EXPECT_EQ(agent->exitCode(kPatience), 0);
    EXPECT_TRUE(agent->waitForError("stopped by SIGINT", 1s));
}

TEST_F(TimekeepProcessTest, ASecondAgentOnTheSameRootIsRefused) {
    const auto first = runHeadless(1);
    ASSERT_TRUE(first->waitForError("scanning every", kPatience)) << first->errors();

    const auto second = runHeadless(1);
    EXPECT_EQ(second->exitCode(kPatience), qv::timekeep::kAlreadyRunningExitCode);
    const auto refused = lines(second->errors());
    ASSERT_EQ(refused.size(), 1u) << second->errors();
    EXPECT_EQ(refused[0],
              "timekeep: not started: an agent is already running for " + m_root.path().string());

    // The window refuses too: its line comes before its error box (which this test leaves
    // unanswered; the child is killed at the end).
    {
        const ScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
        const auto window = run({});
        EXPECT_TRUE(window->waitForError("timekeep: not started: an agent is already running for " +
                                             m_root.path().string(),
                                         kPatience))
            << window->errors();
    }

    // Another root is another machine: its agent runs beside the first.
    const qv::test::TempDir otherRoot;
    {
        const ScopedEnv root("QVBATCH_ROOT", otherRoot.path().string());
        const auto elsewhere = runHeadless(1);
        EXPECT_TRUE(elsewhere->waitForError("scanning every", kPatience)) << elsewhere->errors();
    }

    // The lock goes with the agent that held it.
    first->signal(SIGTERM);
    ASSERT_EQ(first->exitCode(kPatience), 0);
    const auto third = runHeadless(1);
    EXPECT_TRUE(third->waitForError("scanning every", kPatience)) << third->errors();
}

// A lock file that cannot be opened is no other agent: a script or a service manager that takes
// the "already running" code for success must not be told so.
TEST_F(TimekeepProcessTest, AnUnusableLockFileIsNotAnotherAgent) {
    fs::create_directory(m_root.path() / "agent.lock");
    const auto agent = runHeadless(1);
    EXPECT_EQ(agent->exitCode(kPatience), 1);
    const auto refused = lines(agent->errors());
    ASSERT_EQ(refused.size(), 1u) << agent->errors();
    EXPECT_EQ(refused[0], "timekeep: not started: cannot open " +
                              (m_root.path() / "agent.lock").string() + ": Is a directory");
}

TEST_F(TimekeepProcessTest, HeadlessReportsEachFailedRescheduleOnOneLine) {
    {
        const auto profile = qv::Profile::openUserProfile();
        ASSERT_NE(profile, nullptr);
        std::string idText;
        const int number = qv::allocateJobRecord(*profile, idText);
        ASSERT_EQ(number, 1);
        const auto result = qv::updateJobRecord(*profile, number, [](qv::JobRecord& record) {
            record.setRepeatType(qv::RepeatDays);
            record.setRepeatAmount(1.0);
            for (int weekday = 0; weekday < 7; ++weekday)
                record.setSkipFlag(weekday, 1);
            record.setNextRunTime(static_cast<std::int32_t>(std::time(nullptr) - 60));
            record.setObjectHandle(999999);
        });
        ASSERT_EQ(result, qv::UpdateResult::Updated);
    }
    const auto agent = runHeadless(1);
    const std::string failureLine =
        std::string("timekeep: job record 1: ") + qv::timekeep::kNextRunFailedText + "\n";
    EXPECT_TRUE(agent->waitForError(failureLine, kPatience)) << agent->errors();
}

TEST_F(TimekeepProcessTest, UsesTheSavedIntervalUnlessGivenOne) {
    {
        const auto profile = qv::Profile::openUserProfile();
        ASSERT_NE(profile, nullptr);
        ASSERT_TRUE(qv::timekeep::writeScanInterval(*profile, 7));
    }
    const auto agent = run({"--headless"});
    EXPECT_TRUE(agent->waitForError("timekeep: scanning every 7 seconds (", kPatience))
        << agent->errors();
}

TEST_F(TimekeepProcessTest, TheSystemdUnitRunsThisBuildsAgentHeadless) {
    const char* dataDir = std::getenv("QVBATCH_DATA_DIR");
    ASSERT_NE(dataDir, nullptr);
    std::ifstream unit(fs::path(dataDir) / "timekeep.service");
    ASSERT_TRUE(unit.is_open());
    std::vector<std::string> execStart;
    bool installed = false;
    for (std::string line; std::getline(unit, line);) {
        if (line.starts_with("ExecStart="))
            execStart.push_back(line);
        installed = installed || line == "WantedBy=default.target";
    }
    EXPECT_EQ(execStart, std::vector<std::string>{"ExecStart=" + program("timekeep").string() +
                                                  " --headless"});
    EXPECT_TRUE(installed);
}

TEST_F(TimekeepProcessTest, HelpAndBadUsage) {
    const auto help = run({"--help"});
    EXPECT_EQ(help->exitCode(kPatience), 0);
    EXPECT_TRUE(help->output().starts_with("Usage: timekeep [--headless [--interval SECONDS]]"));

    struct Row {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Row> rows = {
        {"unknown option", {"--frobnicate"}},
        {"interval without headless", {"--interval", "5"}},
        {"interval without a value", {"--headless", "--interval"}},
        {"interval not a number", {"--headless", "--interval", "five"}},
        {"negative interval", {"--headless", "--interval", "-1"}},
        {"interval too large", {"--headless", "--interval", "86401"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto child = run(row.arguments);
        EXPECT_EQ(child->exitCode(kPatience), 2);
        EXPECT_TRUE(child->errors().starts_with("timekeep: ")) << child->errors();
    }
}

TEST_F(TimekeepProcessTest, ExitsWithTenWithoutADisplay) {
    struct Row {
        const char* name;
        std::optional<std::string> platform;
        std::optional<std::string> display;
    };
    const std::vector<Row> rows = {
        {"no display at all", std::nullopt, std::nullopt},
        {"a display nobody serves", std::string("xcb"), std::string(":4711")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedEnv platform("QT_QPA_PLATFORM", row.platform);
        const ScopedEnv display("DISPLAY", row.display);
        const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        const auto child = run({});
        EXPECT_EQ(child->exitCode(kPatience), 10);
        const auto errorLines = lines(child->errors());
        ASSERT_EQ(errorLines.size(), 1u) << child->errors();
        EXPECT_TRUE(errorLines[0].starts_with("timekeep: cannot start the window system"));
    }
}

} // namespace
