// A job made with `qvbatch new` and started by a real pass through the real desktop: the Batch
// class starts its runner, the command runs, the runner records the run and logs it.

#include "agent/scan/scanworker.h"

#include "batchclass/batchclass.h"
#include "platform/localtime.h"
#include "shared/desktop/desktop.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Runs the built qvbatch and returns its standard output, or nullopt when it did not exit with 0.
std::optional<std::string> qvbatchOutput(const std::vector<std::string>& arguments) {
    const test::ProcessResult run = test::runProcess(test::binDirectory() / "qvbatch", arguments);
    return run.status == 0 ? std::optional(run.out) : std::nullopt;
}

// Polls until condition holds or ten seconds have passed.
bool eventually(const std::function<bool()>& condition) {
    return test::waitFor(condition, 10s);
}

TEST(RealJobTest, PassStartsAQvbatchJobThatRunsRecordsAndLogsItself) {
    const std::filesystem::path qvbatch = test::binDirectory() / "qvbatch";
    ASSERT_TRUE(std::filesystem::exists(qvbatch)) << qvbatch;
    ASSERT_TRUE(std::filesystem::exists(qvbatch.parent_path() / "batch.dll"));

    test::ScopedRoot root;
    test::TempDir work;
    const std::filesystem::path touched = work.path() / "touched";
    const std::filesystem::path logFile = work.path() / kLogFileName;
    ASSERT_TRUE(initializeLogFile(logFile));

    const std::optional<std::string> created = qvbatchOutput(
        {"new", "--name", "nightly", "--command", "touch touched", "--dir", work.path().string()});
    ASSERT_TRUE(created) << "qvbatch new failed";
    const int number = std::stoi(*created);
    ASSERT_GT(number, 0);

    auto profile = Profile::openUserProfile();
    ASSERT_TRUE(profile);
    JobRecord record;
    ASSERT_EQ(readJobRecord(*profile, number, record), Lookup::Found);
    ASSERT_NE(record.objectHandle(), 0u);
    ASSERT_NE(record.nextRunTime(), 0);

    std::string error;
    std::unique_ptr<ObjectServices> desktop = makeDesktopObjectServices(&error);
    ASSERT_TRUE(desktop) << error;
    // Now on the wall clock, which the runner stamps its run with, and past the job's time.
    const TimeValue passTime = systemClock().now();
    FixedClock clock(std::max<TimeValue>(passTime, record.nextRunTime() + 1));
    runScanPass(*profile, *desktop, clock, {});

    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(touched); }))
        << "the job's command did not run";
    EXPECT_TRUE(eventually([&] {
        JobRecord now;
        return (readJobRecord(*profile, number, now) == Lookup::Found) && now.lastRunTime() != 0;
    })) << "the runner did not record the run";
    JobRecord after;
    ASSERT_EQ(readJobRecord(*profile, number, after), Lookup::Found);
    EXPECT_GE(after.lastRunTime(), passTime - 1);
    EXPECT_EQ(after.nextRunTime(), 0) << "a job without a repeat rule runs once";

    std::optional<LogFileLines> lines;
    EXPECT_TRUE(eventually([&] {
        lines = readLogFile(logFile);
        return lines && !lines->slotLines.empty() &&
               lines->slotLines[0].find_first_not_of(' ') != std::string::npos;
    })) << "no log entry";
    ASSERT_TRUE(lines);
    const std::string& entry = lines->slotLines[0];
    EXPECT_EQ(entry.substr(kLogNameColumn, 7), "nightly") << entry;
    EXPECT_NE(entry.find("ended, exit status 0", kLogMessageColumn), std::string::npos) << entry;

    // The pass's process is the runner's parent and must collect it: an ended runner that nobody
    // tracked stays a zombie child of this process.
    EXPECT_TRUE(eventually([] {
        reapStartedSessions();
        return test::childProcesses(::getpid()).empty();
    })) << "runner not reaped";
}

TEST(RealJobTest, HeldBackJobIsRescheduledAndItsObjectShowsTheNewTime) {
    test::ScopedRoot root;
    test::TempDir work;
    const std::filesystem::path touched = work.path() / "touched";

    // Friday 4 January 2030, a day the job skips; the pass comes a second after its time.
    const std::optional<std::string> created = qvbatchOutput(
        {"new", "--name", "daily", "--command", "touch touched", "--repeat", "days", "--every", "1",
         "--skip", "fri", "--at", "2030-01-04 07:00", "--dir", work.path().string()});
    ASSERT_TRUE(created) << "qvbatch new failed";
    const int number = std::stoi(*created);

    auto profile = Profile::openUserProfile();
    ASSERT_TRUE(profile);
    JobRecord before;
    ASSERT_EQ(readJobRecord(*profile, number, before), Lookup::Found);
    std::unique_ptr<Desktop> desktop = Desktop::openSystemDesktop();
    ASSERT_TRUE(desktop);

    std::unique_ptr<ObjectServices> objects = makeDesktopObjectServices();
    ASSERT_TRUE(objects);
    FixedClock clock(before.nextRunTime() + 1);
    runScanPass(*profile, *objects, clock, {});

    JobRecord after;
    ASSERT_EQ(readJobRecord(*profile, number, after), Lookup::Found);
    EXPECT_EQ(after.nextRunTime(), before.nextRunTime() + 86400) << "not moved to Saturday";
    const std::optional<DesktopObject> object = queryObjectInfo(*desktop, after.objectHandle());
    ASSERT_TRUE(object);
    EXPECT_EQ(object->title, jobObjectTitle(after.nextRunTime(), "daily"))
        << "the object was not refreshed";
    // A start would have left its runner as a child of this process by now.
    EXPECT_TRUE(test::childProcesses(::getpid()).empty()) << "started on a skipped day";
    EXPECT_EQ(reapStartedSessions(), 0);
    EXPECT_FALSE(std::filesystem::exists(touched));
}

// The state an agent killed between a start and its write-back leaves: the job still due at T and
// its run, begun after T, in the run history. The next agent's pass moves it on unstarted.
TEST(RealJobTest, AJobWhoseRunBeganAfterItsTimeIsNotStartedAgain) {
    test::ScopedRoot root;
    test::TempDir work;
    const std::optional<std::string> created =
        qvbatchOutput({"new", "--name", "once", "--command", "echo ran >>runs", "--at",
                       "2030-01-04 07:00", "--dir", work.path().string()});
    ASSERT_TRUE(created) << "qvbatch new failed";
    const int number = std::stoi(*created);
    auto profile = Profile::openUserProfile();
    std::unique_ptr<Desktop> desktop = Desktop::openSystemDesktop();
    ASSERT_TRUE(profile && desktop);
    JobRecord before;
    ASSERT_EQ(readJobRecord(*profile, number, before), Lookup::Found);
    FixedClock clock(before.nextRunTime() + 5);
    ASSERT_EQ(runJobObject(*desktop, *profile, before.objectHandle(), clock).exitStatus, 0);
    ASSERT_EQ(test::readFile(work.path() / "runs"), "ran\n");

    std::unique_ptr<ObjectServices> objects = makeDesktopObjectServices();
    ASSERT_TRUE(objects);
    std::vector<int> started;
    std::vector<std::pair<int, TimeValue>> alreadyStarted;
    ScanHost host;
    host.jobStarted = [&](int job, pid_t) { started.push_back(job); };
    host.jobAlreadyStarted = [&](int job, TimeValue due) { alreadyStarted.emplace_back(job, due); };
    clock.advance(10);
    runScanPass(*profile, *objects, clock, host);

    EXPECT_TRUE(started.empty());
    EXPECT_EQ(alreadyStarted,
              (std::vector<std::pair<int, TimeValue>>{{number, before.nextRunTime()}}));
    JobRecord after;
    ASSERT_EQ(readJobRecord(*profile, number, after), Lookup::Found);
    EXPECT_EQ(after.nextRunTime(), 0) << "a one-shot job is moved on past its one run";
    EXPECT_EQ(reapStartedSessions(), 0);
    EXPECT_EQ(test::readFile(work.path() / "runs"), "ran\n");
}

// A start after the job's time that could not start (here its folder was missing) is no run of
// it: the next pass starts the job.
TEST(RealJobTest, AJobWhoseStartAfterItsTimeCouldNotStartIsStarted) {
    test::ScopedRoot root;
    test::TempDir work;
    const std::filesystem::path folder = work.path() / "later";
    const std::optional<std::string> created =
        qvbatchOutput({"new", "--name", "once", "--command", "echo ran >>runs", "--at",
                       "2030-01-04 07:00", "--dir", folder.string()});
    ASSERT_TRUE(created) << "qvbatch new failed";
    const int number = std::stoi(*created);
    auto profile = Profile::openUserProfile();
    std::unique_ptr<Desktop> desktop = Desktop::openSystemDesktop();
    ASSERT_TRUE(profile && desktop);
    JobRecord before;
    ASSERT_EQ(readJobRecord(*profile, number, before), Lookup::Found);
    FixedClock clock(before.nextRunTime() + 5);
    ASSERT_EQ(runJobObject(*desktop, *profile, before.objectHandle(), clock).end, RunEnd::Failed);
    std::filesystem::create_directory(folder);

    std::unique_ptr<ObjectServices> objects = makeDesktopObjectServices();
    ASSERT_TRUE(objects);
    std::vector<int> started;
    std::vector<std::pair<int, TimeValue>> alreadyStarted;
    ScanHost host;
    host.jobStarted = [&](int job, pid_t) { started.push_back(job); };
    host.jobAlreadyStarted = [&](int job, TimeValue due) { alreadyStarted.emplace_back(job, due); };
    clock.advance(10);
    runScanPass(*profile, *objects, clock, host);

    EXPECT_TRUE(alreadyStarted.empty());
    EXPECT_EQ(started, std::vector<int>{number});
    EXPECT_TRUE(eventually([&] { return test::readFile(folder / "runs") == "ran\n"; }));
    EXPECT_TRUE(eventually([] { return reapStartedSessions() == 0; }));
}

} // namespace
} // namespace qv
