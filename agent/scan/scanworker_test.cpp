// The scan worker as a thread: passes one after another or with their sleep, restarts, the real
// desktop on its own thread, runners reaped while it sleeps; and the one-agent-per-root lock.
// These tests wait on a thread and on the clock; the passes themselves are in scan_test.
#include "agent/scan/scanworker.h"

#include "platform/localtime.h"
#include "shared/desktop/desktop.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOpen = "OPEN=DEFAULT";

// Saturday 7 March 2026, 09:30 and 07:00 UTC (the test main pins the zone).
constexpr TimeValue kSaturday0930 = 1772875800;
constexpr TimeValue kSaturday0700 = 1772866800;

// Collects what the worker reports, from its thread.
class ReportLog {
public:
    ScanHost host() {
        ScanHost host;
        host.statusChanged = [this](const std::string&, PassPoint) {
            std::lock_guard lock(m_mutex);
            ++m_statuses;
        };
        return host;
    }

    int statuses() const {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }

    // Waits (at most a few seconds) until at least count status reports arrived.
    bool waitForStatuses(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (statuses() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    int m_statuses = 0;
};

// Opens are counted across threads.
class CountingObjects : public ObjectServices {
public:
    explicit CountingObjects(std::atomic<int>& opens) : m_opens(opens) {}
    std::uint32_t queryObject(std::string_view) override { return 0; }
    std::optional<int> recordOfObject(std::uint32_t) override { return 1; }
    AppliedSetup setObjectData(std::uint32_t, std::string_view setup) override {
        if (setup == kOpen)
            ++m_opens;
        return {true, 0, {}};
    }
    std::optional<std::string> objectValue(std::uint32_t, std::string_view) override {
        return std::nullopt;
    }

private:
    std::atomic<int>& m_opens;
};

TEST(ScanWorkerTest, IntervalZeroPassesOnWithoutPauseAndANewIntervalTakesEffect) {
    test::ScopedRoot root;
    FixedClock clock(kSaturday0930);
    ReportLog log;
    std::atomic<int> opens{0};
    {
        auto profile = Profile::openUserProfile();
        std::string idText;
        ASSERT_EQ(allocateJobRecord(*profile, idText), 1);
        ASSERT_EQ(updateJobRecord(*profile, 1,
                                  [](JobRecord& r) {
                                      r.setRepeatType(RepeatFileTrigger);
                                      r.setTriggerCondition(FileAbsent);
                                      r.setTriggerPath("/nonexistent/qvbatch-flag");
                                      r.setObjectHandle(7);
                                  }),
                  UpdateResult::Updated);
    }

    ScanWorker worker(clock, log.host(), std::make_unique<CountingObjects>(opens));
    worker.setInterval(0);
    EXPECT_EQ(worker.interval(), 0);
    std::string error;
    ASSERT_TRUE(worker.start(&error)) << error;
    EXPECT_TRUE(worker.running());
    ASSERT_TRUE(log.waitForStatuses(40)) << "passes did not follow one another";
    EXPECT_GE(opens.load(), 19);

    // The new interval is read before the next sleep: passes stop.
    worker.setInterval(3600);
    int settled = log.statuses();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::this_thread::sleep_for(300ms);
        // Settled: no new report for a while, and the last pass ended (a loaded machine may
        // pause the worker in the middle of one).
        const int count = log.statuses();
        if (count == settled && count % 2 == 0)
            break;
        settled = count;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "passes went on without pause, or one was left half done";
    }

    const auto stopping = std::chrono::steady_clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s) << "stop waited for the sleep";
    EXPECT_FALSE(worker.running());
    worker.stop(); // a second stop does nothing
}

// That it sleeps between passes is told by a program reaped during the sleep
// (ReapsAStartedProgramDuringALongSleep).
TEST(ScanWorkerTest, StartsOnceAndCanBeRestarted) {
    test::ScopedRoot root;
    FixedClock clock(kSaturday0930);
    ReportLog log;
    std::atomic<int> opens{0};
    ScanWorker worker(clock, log.host(), std::make_unique<CountingObjects>(opens));
    worker.setInterval(3600);
    ASSERT_TRUE(worker.start());
    std::string error;
    EXPECT_FALSE(worker.start(&error)) << "started twice";
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(log.waitForStatuses(2));
    worker.stop();
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(log.waitForStatuses(4));
}

TEST(ScanWorkerTest, MakesTheRealDesktopOnItsOwnThread) {
    test::ScopedRoot root;
    FixedClock clock(kSaturday0930);
    ReportLog log;
    ScanWorker worker(clock, log.host());
    worker.setInterval(0);
    std::string error;
    ASSERT_TRUE(worker.start(&error)) << error;
    ASSERT_TRUE(log.waitForStatuses(4));
    worker.stop();
    EXPECT_TRUE(std::filesystem::exists(root.path() / "desktop.db"));
}

TEST(ScanWorkerTest, ReapsAStartedProgramDuringALongSleep) {
    test::ScopedRoot root;
    const std::filesystem::path ran = root.path() / "ran";
    FixedClock clock(kSaturday0930);
    {
        auto desktop = Desktop::openSystemDesktop();
        ASSERT_TRUE(desktop);
        const ObjectHandle program =
            WinCreateObject(*desktop, "WPProgram", "quick",
                            "OBJECTID=<1BATCHZZ>;EXENAME=sh;PARAMETERS=-c \"sleep 0.3 && touch " +
                                ran.string() + " && exit 4\"",
                            kDesktopObjectId, CO_REPLACEIFEXISTS);
        ASSERT_NE(program, 0u) << desktop->lastError();
        auto profile = Profile::openUserProfile();
        std::string idText;
        const int number = allocateJobRecord(*profile, idText);
        ASSERT_EQ(updateJobRecord(*profile, number,
                                  [&](JobRecord& r) {
                                      r.setNextRunTime(static_cast<std::int32_t>(kSaturday0700));
                                      r.setObjectHandle(program);
                                  }),
                  UpdateResult::Updated);
    }
    ASSERT_TRUE(test::childProcesses(::getpid()).empty());

    ReportLog log;
    ScanHost host = log.host();
    std::mutex mutex;
    std::vector<std::pair<int, pid_t>> started;
    std::vector<std::pair<int, int>> ended;
    host.jobStarted = [&](int number, pid_t runner) {
        std::lock_guard lock(mutex);
        started.emplace_back(number, runner);
    };
    host.jobEnded = [&](int number, pid_t, int waitStatus) {
        std::lock_guard lock(mutex);
        ended.emplace_back(number, waitStatus);
    };
    ScanWorker worker(clock, host);
    worker.setInterval(3600);
    std::string error;
    ASSERT_TRUE(worker.start(&error)) << error;
    ASSERT_TRUE(log.waitForStatuses(2));
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(ran); }, 10s))
        << "the program was not started";
    // The program ends after the pass; the worker, asleep for an hour, must still collect it.
    EXPECT_TRUE(test::waitFor([] { return test::childProcesses(::getpid()).empty(); }, 10s))
        << "the ended program is left a zombie";
    // ... and say how it ended.
    EXPECT_TRUE(test::waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return !ended.empty();
        },
        10s));
    // A worker that did not sleep would have reaped it only after another pass.
    EXPECT_EQ(log.statuses(), 2) << "a pass ran during the sleep";
    worker.stop();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, 1);
    EXPECT_GT(started[0].second, 0);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].first, 1);
    EXPECT_TRUE(WIFEXITED(ended[0].second) && WEXITSTATUS(ended[0].second) == 4);
}

TEST(ScanWorkerTest, StartFailsWithTheReasonWhenTheProfileCannotBeOpened) {
    test::TempDir dir;
    const std::filesystem::path notADirectory = dir.path() / "file";
    std::ofstream(notADirectory) << "x";
    test::ScopedEnv rootVariable("QVBATCH_ROOT", notADirectory.string());
    FixedClock clock;
    ScanWorker worker(clock, {});
    std::string error;
    EXPECT_FALSE(worker.start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(worker.running());
}

TEST(AgentLockTest, OneAgentPerRoot) {
    test::ScopedRoot root;
    std::string error;
    std::unique_ptr<AgentLock> first = AgentLock::acquire(&error);
    ASSERT_TRUE(first) << error;
    struct stat info {};
    ASSERT_EQ(::stat((root.path() / "agent.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_FALSE(AgentLock::acquire(&error));
    EXPECT_NE(error.find("an agent is already running for " + root.path().string()),
              std::string::npos)
        << error;

    {
        test::ScopedRoot otherRoot;
        EXPECT_TRUE(AgentLock::acquire()) << "another root has its own agent";
    }

    first.reset();
    EXPECT_TRUE(AgentLock::acquire(&error)) << error;
}

} // namespace
} // namespace qv
