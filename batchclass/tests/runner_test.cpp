// Jobs really run: "OPEN=DEFAULT" through batch.dll starts the runner, which runs the command,
// writes lastRunTime and logs the end.
#include "batchclass/batchclass.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/runhistory/runhistory.h"
#include "testsupport/process.h"
#include "testsupport/qvbatchprocess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

using test::runQvbatch;
using test::waitFor;

class RunnerTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(workDir);
        ASSERT_TRUE(initializeLogFile(workDir / "BATCHLOG.DAT"));
        profile = Profile::openUserProfile();
        desktop = Desktop::openSystemDesktop();
        ASSERT_TRUE(profile && desktop);
    }

    int newJob(const std::string& name, const std::string& command,
               const std::filesystem::path& dir, const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments{"new",        "--name", name,
                                           "--command",  command,  "--dir",
                                           dir.string(), "--at",   "2030-01-04 07:00"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const auto result = runQvbatch(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return std::atoi(result.out.c_str());
    }

    JobRecord record(int number) {
        JobRecord job;
        initJobRecord(job);
        EXPECT_EQ(readJobRecord(*profile, number, job), Lookup::Found);
        return job;
    }

    // The log's entries (slots in use), as "name|message" with the padding removed.
    std::vector<std::string> logEntries(const std::filesystem::path& file) {
        std::vector<std::string> entries;
        const auto lines = readLogFile(file);
        if (!lines)
            return entries;
        const auto trim = [](std::string text) {
            text.erase(text.find_last_not_of(' ') + 1);
            return text;
        };
        for (const auto& slot : lines->slotLines)
            if (slot.find_first_not_of(' ') != std::string::npos)
                entries.push_back(trim(slot.substr(kLogNameColumn, kLogNameWidth)) + "|" +
                                  trim(slot.substr(kLogMessageColumn)));
        return entries;
    }

    test::ScopedRoot root;
    std::filesystem::path workDir = root.path() / "work";
    std::unique_ptr<Profile> profile;
    std::unique_ptr<Desktop> desktop;
};

// Opening runs a held job too; lastRunTime is the moment the run began, which the job writes
// down itself before it sleeps two seconds.
TEST_F(RunnerTest, OpenedJobRunsWritesItsStartAsLastRunTimeAndLogs) {
    const TimeValue before = std::time(nullptr);
    const int number =
        newJob("Toucher", "echo started; date +%s >began; sleep 2; touch marker", workDir);
    ASSERT_EQ(runQvbatch({"hold", std::to_string(number)}).status, 0);
    const auto opened = runQvbatch({"open", std::to_string(number)});
    ASSERT_EQ(opened.status, 0) << opened.err;

    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(workDir / "marker"); }));
    ASSERT_TRUE(waitFor([&] { return record(number).lastRunTime() != 0; }));
    const TimeValue began = std::atoll(test::readFile(workDir / "began").c_str());
    EXPECT_GE(record(number).lastRunTime(), before);
    EXPECT_LE(record(number).lastRunTime(), began) << "stamped at the end of the run";
    ASSERT_TRUE(waitFor([&] { return !logEntries(workDir / "BATCHLOG.DAT").empty(); }));
    EXPECT_EQ(logEntries(workDir / "BATCHLOG.DAT"),
              std::vector<std::string>{"Toucher|ended, exit status 0"});

    const auto output = jobOutputPath(number);
    EXPECT_EQ(test::readFile(output), "started\n");
    struct stat info {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The schedule itself is the agent's: opening leaves it alone.
    const auto fields = test::showFields(runQvbatch({"show", std::to_string(number)}).out);
    EXPECT_EQ(fields.at("next run"), "2030-01-04 07:00:00 UTC");
    EXPECT_EQ(fields.at("hold"), "yes");
}

TEST_F(RunnerTest, EndsOtherThanSuccessAreLoggedWithoutLastRunTime) {
    // The log is found on PATH when the working directory has none (or does not exist).
    const auto logDir = root.path() / "logdir";
    std::filesystem::create_directories(logDir);
    ASSERT_TRUE(initializeLogFile(logDir / "batchlog.dat"));
    const char* inherited = std::getenv("PATH");
    test::ScopedEnv path("PATH", logDir.string() + ":" + (inherited ? inherited : "/usr/bin:/bin"));
    const auto elsewhere = root.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);

    // A FIFO where the output folder goes (nobody reading it) must not stall the runner before
    // the job starts: it is refused like any other failure to start.
    const auto fifoAsOutput = [](int number) {
        const auto folder = jobOutputPath(number).parent_path();
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0);
    };
    struct Row {
        const char* name;
        std::string command;
        std::filesystem::path dir;
        std::string expectedPrefix;
        std::function<void(int number)> arrange;
    };
    const Row rows[] = {
        {"exit status", "exit 3", elsewhere, "Failing|ended, exit status 3", {}},
        {"signal", "kill -TERM $$", elsewhere, "Failing|ended by signal 15", {}},
        {"missing directory",
         "touch ../ran",
         root.path() / "no such dir",
         "Failing|could not start: ",
         {}},
        {"a FIFO as output folder", "touch ../ran", elsewhere,
         "Failing|could not start: ", fifoAsOutput},
        {"an output folder others may write", "touch ../ran", elsewhere,
         "Failing|could not start: " + jobOutputPath(1).parent_path().string() +
             " may be written by others: chmod 700 ",
         [](int number) {
             const auto folder = jobOutputPath(number).parent_path();
             std::filesystem::remove_all(folder);
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(initializeLogFile(logDir / "batchlog.dat"));
        const int number = newJob("Failing", row.command, row.dir);
        if (row.arrange)
            row.arrange(number);
        ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
        ASSERT_TRUE(waitFor([&] { return !logEntries(logDir / "batchlog.dat").empty(); }));
        const auto entries = logEntries(logDir / "batchlog.dat");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].starts_with(row.expectedPrefix)) << entries[0];
        EXPECT_EQ(record(number).lastRunTime(), 0);
        EXPECT_FALSE(std::filesystem::exists(root.path() / "ran"));
    }
}

// Only an exit with status 0 is a run of the job; the log keeps its words for every end.
TEST_F(RunnerTest, TheReportSaysHowTheRunEnded) {
    struct Row {
        const char* name;
        std::string command;
        std::filesystem::path dir;
        RunEnd end;
        int exitStatus;
        std::string message;
    };
    const Row rows[] = {
        {"success", "true", workDir, RunEnd::Exited, 0, "ended, exit status 0"},
        {"exit status", "exit 3", workDir, RunEnd::Exited, 3, "ended, exit status 3"},
        {"signal", "kill -TERM $$", workDir, RunEnd::Signalled, 143, "ended by signal 15"},
        {"missing directory", "true", root.path() / "gone", RunEnd::Failed, 127,
         "could not start: " + (root.path() / "gone").string() + ": no such directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int number = newJob(row.name, row.command, row.dir);
        const RunReport report =
            runJobObject(*desktop, *profile, record(number).objectHandle(), systemClock());
        EXPECT_EQ(report.end, row.end);
        EXPECT_EQ(report.exitStatus, row.exitStatus);
        EXPECT_EQ(report.message, row.message);
        const bool succeeded = row.end == RunEnd::Exited && row.exitStatus == 0;
        EXPECT_EQ(report.lastRunWritten, succeeded);
        EXPECT_EQ(record(number).lastRunTime() != 0, succeeded);
        if (row.end == RunEnd::Failed) {
            EXPECT_EQ(test::readFile(jobOutputPath(number)), row.message + "\n")
                << "the run's output tells why it did not start";
        }
    }
}

// A command that the environment's size keeps from starting is a run that could not start, and
// its result says why.
TEST_F(RunnerTest, ARunTheEnvironmentKeepsFromStartingSaysSo) {
    const int number = newJob("big", "true", workDir);
    const RunReport report = [&] {
        const test::ScopedEnv big("QVBATCH_TEST_BIG", std::string(200000, 'b'));
        return runJobObject(*desktop, *profile, record(number).objectHandle(), systemClock());
    }();
    EXPECT_EQ(report.end, RunEnd::Failed);
    EXPECT_EQ(report.exitStatus, 127);
    EXPECT_TRUE(report.message.starts_with("could not start: the environment is too large ("))
        << report.message;
    EXPECT_TRUE(report.message.ends_with(" bytes): QVBATCH_TEST_BIG alone is 200017 bytes"))
        << report.message;
    const auto runs = runQvbatch({"history", std::to_string(number)}).out;
    EXPECT_TRUE(runs.ends_with(report.message + "\n")) << runs;
}

TEST_F(RunnerTest, LongRunningHostReapsTheRunnersItStarted) {
    // This process is the host: it opens jobs through the desktop and batch.dll itself.
    const int number = newJob("Hosted", "touch hosted", workDir);
    const ObjectHandle handle = record(number).objectHandle();
    ASSERT_TRUE(WinSetObjectData(*desktop, handle, "OPEN=DEFAULT")) << desktop->lastError();
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(workDir / "hosted"); }));
    // An ended runner that the host lost track of would stay its zombie child.
    EXPECT_TRUE(waitFor([] {
        reapStartedSessions();
        return test::childProcesses(::getpid()).empty();
    }));
    EXPECT_TRUE(waitFor([&] { return record(number).lastRunTime() != 0; }));
}

// A stop sent the moment a runner is started (as `qvbatch stop` may, once the run is claimed)
// waits until the runner holds its run: the run ends as stopped, never as a lost runner.
TEST_F(RunnerTest, AStopSentAsTheRunnerStartsEndsTheRunAsStopped) {
    const int number = newJob("Early", "echo $$ >group; sleep 300", workDir);
    const test::AtScopeEnd stopRuns([&] { runQvbatch({"stop", std::to_string(number)}); });
    ASSERT_TRUE(WinSetObjectData(*desktop, record(number).objectHandle(), "OPEN=DEFAULT"))
        << desktop->lastError();
    const pid_t runner = desktop->startedSession();
    ASSERT_GT(runner, 0);
    ASSERT_EQ(::kill(runner, SIGTERM), 0);
    EXPECT_TRUE(waitFor([] {
        reapStartedSessions();
        return test::childProcesses(::getpid()).empty();
    }));
    const auto history = runQvbatch({"history", std::to_string(number)}).out;
    EXPECT_TRUE(history.ends_with("\tstopped\n")) << history;
}

TEST_F(RunnerTest, RefreshPutsTheNextRunIntoTheTitle) {
    const int number = newJob("Titled", "true", workDir);
    const ObjectHandle handle = record(number).objectHandle();
    EXPECT_EQ(queryObjectInfo(*desktop, handle)->title, "2030/01/04\r\n07/00/00\r\nTitled");
    ASSERT_EQ(
        updateJobRecord(*profile, number, [](JobRecord& job) { job.setNextRunTime(1900000000); }),
        UpdateResult::Updated);
    ASSERT_TRUE(WinSetObjectData(*desktop, handle, "TIME=REDOO"));
    EXPECT_EQ(queryObjectInfo(*desktop, handle)->title, "2030/03/17\r\n17/46/40\r\nTitled");
    ASSERT_EQ(updateJobRecord(*profile, number, [](JobRecord& job) { job.setNextRunTime(0); }),
              UpdateResult::Updated);
    ASSERT_TRUE(WinSetObjectData(*desktop, handle, "TIME=REDOO"));
    EXPECT_EQ(queryObjectInfo(*desktop, handle)->title, "----/--/--\r\n--/--/--\r\nTitled");
}

TEST_F(RunnerTest, OpeningAJobWithoutItsObjectFails) {
    const int number = newJob("Orphan", "touch orphan", workDir);
    ASSERT_TRUE(WinDestroyObject(*desktop, record(number).objectHandle()));
    const auto opened = runQvbatch({"open", std::to_string(number)});
    EXPECT_EQ(opened.status, 1);
    EXPECT_NE(opened.err.find("cannot open job"), std::string::npos) << opened.err;
    EXPECT_EQ(reapStartedSessions(), 0);
    EXPECT_FALSE(std::filesystem::exists(workDir / "orphan"));
}

// An object whose number another job's record now has (its own job deleted, or the desktop made
// anew) runs nothing and touches no record.
TEST_F(RunnerTest, RunnerStartsNothingForARecordNowOwnedByAnotherObject) {
    const int number = newJob("Old", "touch ran", workDir);
    const ObjectHandle handle = record(number).objectHandle();
    ASSERT_EQ(updateJobRecord(*profile, number,
                              [&](JobRecord& job) { job.setObjectHandle(handle + 1000); }),
              UpdateResult::Updated);
    const RunReport report = runJobObject(*desktop, *profile, handle, systemClock());
    EXPECT_EQ(report.end, RunEnd::Failed);
    EXPECT_EQ(report.exitStatus, 127);
    EXPECT_NE(report.message.find("belongs to another object"), std::string::npos)
        << report.message;
    EXPECT_FALSE(report.lastRunWritten);
    EXPECT_EQ(record(number).lastRunTime(), 0);
    EXPECT_FALSE(std::filesystem::exists(workDir / "ran"));
    EXPECT_TRUE(logEntries(workDir / "BATCHLOG.DAT").empty());
}

// The process group whose leader (the job's shell: $$) wrote its id to file; 0 when it has not
// within a few seconds. The file appears before the id is in it.
pid_t groupOf(const std::filesystem::path& file) {
    pid_t group = 0;
    waitFor([&] { return (group = std::atoi(test::readFile(file).c_str())) > 0; });
    return group;
}

// True once no process of the group written to file is left; waits a few seconds for the last.
bool groupIsGone(const std::filesystem::path& file) {
    const pid_t group = groupOf(file);
    return group > 0 && waitFor([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; });
}

// A run past its timeout gets SIGTERM first and, for what ignores it, SIGKILL once the grace is
// over; it is no successful run. (The processes that obey are ended at once:
// EndingARunEndsEachOfItsProcessesSigtermFirst.) The trap writes "TERM" and goes on.
TEST_F(RunnerTest, WhatARunPastItsTimeoutIgnoresOfSigtermIsKilledAfterTheGrace) {
    const test::ListedProcesses run(workDir / "pids");
    const int number =
        newJob("Hanging",
               "echo $$ >>pids; "
               "sh -c 'trap \"echo TERM >>ignored\" TERM; while :; do sleep 1; done' & "
               "echo $! >>pids; wait",
               workDir, {"--timeout", "1s"});
    EXPECT_EQ(test::showFields(runQvbatch({"show", std::to_string(number)}).out).at("timeout"),
              "1s");
    const auto started = std::chrono::steady_clock::now();
    const RunReport report =
        runJobObject(*desktop, *profile, record(number).objectHandle(), systemClock());
    const auto lasted = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(report.end, RunEnd::TimedOut);
    EXPECT_EQ(report.exitStatus, kTimedOutStatus);
    EXPECT_EQ(report.message, "timed out after 1s");
    EXPECT_GE(lasted, std::chrono::seconds(1) + kRunKillGrace)
        << "killed before the grace was over";
    EXPECT_LT(lasted, std::chrono::seconds(6) + kRunKillGrace);
    EXPECT_TRUE(test::readFile(workDir / "ignored").starts_with("TERM\n")) << "SIGTERM first";
    EXPECT_EQ(run.pids().size(), 2u);
    EXPECT_TRUE(run.allGone()) << "a process of the run outlived it";
    EXPECT_EQ(record(number).lastRunTime(), 0);
    EXPECT_EQ(logEntries(workDir / "BATCHLOG.DAT"),
              std::vector<std::string>{"Hanging|timed out after 1s"});

    const auto refused = runQvbatch({"set", std::to_string(number), "--timeout", "53w"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--timeout needs a length"), std::string::npos) << refused.err;
}

// The runner of job number's latest run, from its output file's name: N.START.PID.log.
pid_t latestRunner(int number) {
    std::error_code ec;
    const std::string name = std::filesystem::read_symlink(jobOutputPath(number), ec).string();
    const auto dot = name.size() > 5 ? name.rfind('.', name.size() - 5) : std::string::npos;
    return dot == std::string::npos ? 0 : std::atoi(name.substr(dot + 1).c_str());
}

// A runner asked to stop (as qvbatch stop and a shutdown ask it) ends its run and says so.
TEST_F(RunnerTest, ARunnerAskedToStopEndsItsRun) {
    const int number = newJob("Long", "echo $$ >group; sleep 300", workDir);
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    ASSERT_GT(groupOf(workDir / "group"), 0);
    const pid_t runner = latestRunner(number);
    ASSERT_GT(runner, 0);
    ASSERT_EQ(::kill(runner, SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return !logEntries(workDir / "BATCHLOG.DAT").empty(); }));
    EXPECT_EQ(logEntries(workDir / "BATCHLOG.DAT"), std::vector<std::string>{"Long|stopped"});
    EXPECT_TRUE(groupIsGone(workDir / "group"));
    EXPECT_TRUE(waitFor([] {
        reapStartedSessions();
        return test::childProcesses(::getpid()).empty();
    }));
}

// Every process of a run is ended with it, one in a session of its own too, and SIGTERM comes
// first: a child that traps it writes "trapped" before it ends. All obey, so the run ends long
// before SIGKILL would be due. The trapping child lists itself once its trap is set: a SIGTERM
// that came before would end it untrapped.
TEST_F(RunnerTest, EndingARunEndsEachOfItsProcessesSigtermFirst) {
    const std::string command =
        "setsid sleep 300 & echo $! >>pids; "
        "sh -c 'trap \"echo TERM >trapped; exit\" TERM; echo $$ >>pids; sleep 300 & wait' & "
        "echo $$ >>pids; wait";
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::chrono::seconds endsAfter; // from its start: the timeout
        bool stop;                      // qvbatch stop ends it
        std::string logged;
    };
    const Row rows[] = {
        {"timeout",
         {"--timeout", "2s"},
         std::chrono::seconds(2),
         false,
         "Scattered|timed out after 2s"},
        {"stop", {}, std::chrono::seconds(0), true, "Scattered|stopped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(workDir / "pids");
        std::filesystem::remove(workDir / "trapped");
        ASSERT_TRUE(initializeLogFile(workDir / "BATCHLOG.DAT"));
        const test::ListedProcesses run(workDir / "pids");
        const int number = newJob("Scattered", command, workDir, row.options);
        auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
        ASSERT_TRUE(run.waitForListed(3, std::chrono::seconds(15)));
        if (row.stop) {
            asked = std::chrono::steady_clock::now();
            EXPECT_EQ(runQvbatch({"stop", std::to_string(number)}).status, 0);
        }
        ASSERT_TRUE(waitFor([&] { return !logEntries(workDir / "BATCHLOG.DAT").empty(); },
                            std::chrono::seconds(30)));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, row.endsAfter + std::chrono::seconds(5))
            << "SIGKILL is due 10 s after SIGTERM";
        EXPECT_EQ(logEntries(workDir / "BATCHLOG.DAT"), std::vector<std::string>{row.logged});
        EXPECT_EQ(test::readFile(workDir / "trapped"), "TERM\n");
        EXPECT_TRUE(run.allGone()) << "a process of the run outlived it";
    }
}

// What the job's shell leaves running when it exits is ended with the run (as systemd ends what
// a service leaves in its control group): the run is over only when its last process is.
TEST_F(RunnerTest, WhatTheShellLeavesRunningEndsWithTheRun) {
    const test::ListedProcesses left(workDir / "pids");
    const test::ListedProcesses runner(workDir / "runner");
    const int number = newJob("Leaving",
                              "setsid sleep 300 & echo $! >pids; echo $PPID >runner; "
                              "echo \"$QVBATCH_RUN\" >run",
                              workDir);
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    ASSERT_TRUE(waitFor([&] { return !logEntries(workDir / "BATCHLOG.DAT").empty(); },
                        std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(5))
        << "the sleep obeys SIGTERM";
    EXPECT_EQ(logEntries(workDir / "BATCHLOG.DAT"),
              std::vector<std::string>{"Leaving|ended, exit status 0"});
    ASSERT_EQ(left.pids().size(), 1u);
    EXPECT_TRUE(left.allGone()) << "the sleep outlived its run";
    // Each of the run's processes carries the run's id in the history.
    const auto history = RunHistory::openSystemHistory(systemClock());
    ASSERT_TRUE(history);
    const auto runs = history->runs(number, 1);
    ASSERT_TRUE(runs && runs->size() == 1u);
    EXPECT_EQ(test::readFile(workDir / "run"), std::to_string(runs->front().id) + "\n");
}

// A runner killed outright leaves its run open; the next look closes it as runner lost, so
// the job is never skipped for a run that is gone.
TEST_F(RunnerTest, ARunWhoseRunnerWasKilledIsClosedAsRunnerLost) {
    const int number = newJob("Lost", "echo $$ >group; sleep 300", workDir);
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    ASSERT_GT(groupOf(workDir / "group"), 0);
    const auto status = runQvbatch({"status"});
    const auto at = status.out.find("running: job " + std::to_string(number) + " (process ");
    ASSERT_NE(at, std::string::npos) << status.out;
    const pid_t runner = std::atoi(status.out.c_str() + status.out.find("(process ", at) + 9);
    const auto shown = test::showFields(runQvbatch({"show", std::to_string(number)}).out);
    EXPECT_EQ(shown.at("last result"), "running");
    EXPECT_TRUE(
        shown.at("running since").ends_with(" UTC (process " + std::to_string(runner) + ")"))
        << shown.at("running since");
    ASSERT_EQ(::kill(runner, SIGKILL), 0);
    ASSERT_TRUE(waitFor([] {
        reapStartedSessions();
        return test::childProcesses(::getpid()).empty();
    }));
    // The runner is reaped, its lock let go: the very first look tells, whichever it is.
    std::istringstream listed(runQvbatch({"list"}).out);
    std::string line;
    while (std::getline(listed, line) && !line.starts_with(std::to_string(number) + "\t")) {
    }
    EXPECT_TRUE(line.ends_with("\trunner lost")) << line;
    EXPECT_TRUE(runQvbatch({"history", std::to_string(number)}).out.ends_with("\trunner lost\n"));
    EXPECT_EQ(test::showFields(runQvbatch({"show", std::to_string(number)}).out).at("last result"),
              "runner lost");
    // The job's own process outlived its runner; it is ended here.
    const pid_t group = groupOf(workDir / "group");
    ASSERT_GT(group, 0);
    ::kill(-group, SIGKILL);
    std::filesystem::remove(workDir / "group");
    EXPECT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0) << "skipped for a lost run";
    ASSERT_GT(groupOf(workDir / "group"), 0);
    EXPECT_EQ(runQvbatch({"stop", std::to_string(number)}).status, 0);
}

// The history keeps the newest runs of each job, as many as it is told.
// A run history that cannot be used keeps no job from running and no command that does not need
// it from working; the ones that need it name the file and the way out.
TEST_F(RunnerTest, AnUnusableRunHistoryStopsNoJob) {
    const auto history = root.path() / "runs.db";
    const auto removeHistory = [&] {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove_all(history.string() + suffix);
    };
    // The file's second page (a table's or an index's) zeroed, the rest intact.
    const auto zeroSecondPage = [&] {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        std::fstream file(history, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096);
        file << std::string(4096, '\0');
    };
    struct Row {
        const char* name;
        std::function<void()> damage;
        std::string reason; // in the message
    };
    const Row rows[] = {
        {"not a database",
         [&] {
             removeHistory();
             test::writeFile(history, "not a database at all");
         },
         "file is not a database"},
        {"another program's database",
         [&] {
             removeHistory();
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         "not a run history"},
        {"a directory",
         [&] {
             removeHistory();
             std::filesystem::create_directory(history);
         },
         "unable to open"},
        {"writable by others", [&] { ::chmod(history.c_str(), 0666); }, "chmod 600"},
        {"a page zeroed", zeroSecondPage, "malformed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int number = newJob("Survivor", "echo ran >>ran", workDir);
        std::filesystem::remove_all(workDir / "ran");
        removeHistory();
        ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
        ASSERT_TRUE(waitFor([&] { return test::readFile(workDir / "ran") == "ran\n"; }));
        ASSERT_TRUE(waitFor(
            [&] { return runQvbatch({"status"}).out.find("running:") == std::string::npos; }));
        row.damage();

        const std::string named = "the run history " + history.string() + " cannot be used (";
        const std::string fix = "move " + history.string() + " away and a new one is made";
        const auto listed = runQvbatch({"list"});
        EXPECT_EQ(listed.status, 0);
        EXPECT_NE(listed.out.find("\tSurvivor\t"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("\tunknown\n"), std::string::npos) << listed.out;
        EXPECT_NE(listed.err.find(named), std::string::npos) << listed.err;
        EXPECT_NE(listed.err.find(row.reason), std::string::npos) << listed.err;
        EXPECT_NE(listed.err.find(fix), std::string::npos) << listed.err;
        const auto shown = test::showFields(runQvbatch({"show", std::to_string(number)}).out);
        EXPECT_TRUE(shown.at("last result").starts_with("unknown (" + named))
            << shown.at("last result");
        EXPECT_EQ(runQvbatch({"hold", std::to_string(number)}).status, 0);

        ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
        EXPECT_TRUE(waitFor([&] { return test::readFile(workDir / "ran") == "ran\nran\n"; }))
            << "the job did not run";
        const auto asked = runQvbatch({"history", std::to_string(number)});
        EXPECT_EQ(asked.status, 1);
        EXPECT_NE(asked.err.find(fix), std::string::npos) << asked.err;
        // Refused while nothing tells whether it runs, or done with the history left as it is.
        const auto deleted = runQvbatch({"delete", std::to_string(number)});
        EXPECT_EQ(deleted.status, 1);
        EXPECT_NE(deleted.err.find(fix), std::string::npos) << deleted.err;
        runQvbatch({"delete", std::to_string(number), "--force"});
        EXPECT_EQ(runQvbatch({"show", std::to_string(number)}).status, 2) << "not deleted";
        ::chmod(history.c_str(), 0600);
    }
}

TEST_F(RunnerTest, TheHistoryKeepsTheNewestRunsItIsToldTo) {
    const int number = newJob("Often", "true", workDir);
    FixedClock clock(1900000000);
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ(runJobObject(*desktop, *profile, record(number).objectHandle(), clock).exitStatus,
                  0);
        clock.advance(60);
    }
    EXPECT_EQ(runQvbatch({"history", "--keep", "3"}).status, 0);
    const auto kept = runQvbatch({"history", std::to_string(number)});
    EXPECT_EQ(kept.out, "2030-03-17 17:50:40 UTC\t0s\tok\n"
                        "2030-03-17 17:49:40 UTC\t0s\tok\n"
                        "2030-03-17 17:48:40 UTC\t0s\tok\n");
    EXPECT_EQ(runQvbatch({"history", std::to_string(number), "--limit", "1"}).out,
              "2030-03-17 17:50:40 UTC\t0s\tok\n");
    // Deleting the job deletes its history.
    ASSERT_EQ(runQvbatch({"delete", std::to_string(number)}).status, 0);
    EXPECT_EQ(runQvbatch({"history"}).out, "");
}

// Every run has an output file of its own; output/N.log follows the latest, and only the newest
// ten are kept.
TEST_F(RunnerTest, EachRunWritesItsOwnOutputAndTheLinkFollowsTheLatest) {
    const int number = newJob("Counter", "echo run $(cat count 2>/dev/null)", workDir);
    const ObjectHandle handle = record(number).objectHandle();
    FixedClock clock(1900000000);
    for (int run = 1; run <= 12; ++run) {
        std::ofstream(workDir / "count") << run;
        ASSERT_EQ(runJobObject(*desktop, *profile, handle, clock).exitStatus, 0);
        clock.advance(60);
    }
    const auto link = jobOutputPath(number);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::readFile(link), "run 12\n");
    std::vector<std::string> runs;
    for (const auto& entry : std::filesystem::directory_iterator(link.parent_path()))
        if (entry.path() != link)
            runs.push_back(test::readFile(entry.path()));
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs,
              (std::vector<std::string>{"run 10\n", "run 11\n", "run 12\n", "run 3\n", "run 4\n",
                                        "run 5\n", "run 6\n", "run 7\n", "run 8\n", "run 9\n"}));
}

// Each job keeps its newest ten outputs, counted after every run: keeping those of job 1 never
// touches the outputs of jobs 10 and 100, whose names begin with the same digit.
TEST_F(RunnerTest, EachJobKeepsItsOwnNewestTenOutputs) {
    // Records on the numbers between, so that the jobs made next are 1, 10 and 100.
    JobRecord placeholder;
    initJobRecord(placeholder);
    for (int number = 2; number < 100; ++number) {
        if (number != 10) {
            ASSERT_TRUE(writeJobRecord(*profile, number, placeholder));
        }
    }
    ASSERT_EQ(newJob("One", "echo one", workDir), 1);
    ASSERT_EQ(newJob("Ten", "echo ten", workDir), 10);
    ASSERT_EQ(newJob("Hundred", "echo hundred", workDir), 100);
    const auto folder = jobOutputPath(1).parent_path();
    const auto outputs = [&](int number) {
        const std::string prefix = std::to_string(number) + ".";
        return std::count_if(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator(),
                             [&](const std::filesystem::directory_entry& entry) {
                                 const std::string name = entry.path().filename().string();
                                 return name.starts_with(prefix) && name != prefix + "log";
                             });
    };
    struct Step {
        int job;
        int runs;
    };
    const Step steps[] = {{100, 2}, {10, 12}, {1, 1}};
    std::map<int, long> kept{{1, 0}, {10, 0}, {100, 0}};
    FixedClock clock(1900000000);
    for (const Step& step : steps) {
        for (int run = 1; run <= step.runs; ++run) {
            SCOPED_TRACE("job " + std::to_string(step.job) + ", run " + std::to_string(run));
            ASSERT_EQ(
                runJobObject(*desktop, *profile, record(step.job).objectHandle(), clock).exitStatus,
                0);
            clock.advance(60);
            kept[step.job] = std::min(kept[step.job] + 1, 10L);
            for (const auto& [job, count] : kept)
                EXPECT_EQ(outputs(job), count) << "job " << job;
        }
    }
    EXPECT_TRUE(std::filesystem::read_symlink(jobOutputPath(1)).string().starts_with("1."));
    EXPECT_EQ(test::readFile(jobOutputPath(1)), "one\n");
    EXPECT_EQ(test::readFile(jobOutputPath(10)), "ten\n");
}

// Twenty `qvbatch open` of a job that does not allow overlap, released at one moment: it runs
// once, and the other nineteen starts (refused by open, or turned away by their runners) are
// counted on one skip row and logged once.
// The end of a run is seen as it happens: an open made as soon as the run of a quick command has
// ended (its log entry is the runner's last word) starts the job again, never "still running".
TEST_F(RunnerTest, AnOpenRightAfterARunEndedStartsTheJobAgain) {
    constexpr int kRuns = 5;
    const int number = newJob("Quick", "true", workDir);
    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
        ASSERT_TRUE(waitFor([&] {
            return logEntries(workDir / "BATCHLOG.DAT").size() == static_cast<std::size_t>(run);
        }));
    }
    EXPECT_EQ(logEntries(workDir / "BATCHLOG.DAT"),
              std::vector<std::string>(kRuns, "Quick|ended, exit status 0"));
}

TEST_F(RunnerTest, TwentyOpensAtOnceRunTheJobOnce) {
    constexpr int opens = 20;
    const int number =
        newJob("Racer", "echo ran >>runs; while [ ! -e go ]; do sleep 0.05; done", workDir);
    const test::AtScopeEnd stopRuns([&] { runQvbatch({"stop", std::to_string(number)}); });
    const auto statuses = test::runChildrenTogether(opens, [&](int) {
        return runQvbatch({"open", std::to_string(number)}).status;
    });
    for (const int status : statuses)
        EXPECT_TRUE(status == 0 || status == 1) << status;
    const auto history = [&] { return runQvbatch({"history", std::to_string(number)}).out; };
    const std::string skips = "skipped 19 times: previous run still running\n";
    ASSERT_TRUE(waitFor([&] { return history().ends_with("\trunning\trunning\n"); }));
    ASSERT_TRUE(waitFor([&] { return history().find(skips) != std::string::npos; })) << history();

    std::ofstream(workDir / "go") << "";
    ASSERT_TRUE(waitFor([&] { return history().ends_with("\tok\n"); })) << history();
    const auto rows = history();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << rows;
    EXPECT_EQ(test::readFile(workDir / "runs"), "ran\n");
    EXPECT_EQ(logEntries(workDir / "BATCHLOG.DAT"),
              (std::vector<std::string>{"Racer|skipped: previous run still running",
                                        "Racer|ended, exit status 0"}));
}

// qvbatch delete refuses a running job; --force stops its runs first, so none goes on out of
// sight.
TEST_F(RunnerTest, DeletingARunningJobStopsItFirstOnlyWhenForced) {
    const int number = newJob("Busy", "echo $$ >group; sleep 300", workDir);
    const test::AtScopeEnd stopRuns([&] { runQvbatch({"stop", std::to_string(number)}); });
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    ASSERT_GT(groupOf(workDir / "group"), 0);
    const auto refused = runQvbatch({"delete", std::to_string(number)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "qvbatch: job " + std::to_string(number) +
                               " is running: stop it first, or delete --force\n");
    EXPECT_EQ(runQvbatch({"show", std::to_string(number)}).status, 0) << "still there";

    const auto forced = runQvbatch({"delete", std::to_string(number), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(groupIsGone(workDir / "group"));
    EXPECT_EQ(runQvbatch({"show", std::to_string(number)}).status, 2);
    EXPECT_EQ(runQvbatch({"history", std::to_string(number)}).out, "");
    EXPECT_TRUE(waitFor([] {
        reapStartedSessions();
        return test::childProcesses(::getpid()).empty();
    }));
}

// A run that ends after its job was deleted under it (its record and object removed by another
// program) and the number given to a new job writes neither the new job's output nor its record.
TEST_F(RunnerTest, ARunOutlivingItsJobLeavesTheNextJobWithItsNumberAlone) {
    const int number =
        newJob("Old", "touch started; while [ ! -e go ]; do sleep 0.05; done; echo old", workDir);
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(workDir / "started"); }));
    const auto oldOutput = std::filesystem::read_symlink(jobOutputPath(number));
    const ObjectHandle oldHandle = record(number).objectHandle();
    ASSERT_EQ(deleteJobRecord(*profile, number), DeleteResult::Deleted);
    ASSERT_TRUE(WinDestroyObject(*desktop, oldHandle));
    ASSERT_EQ(newJob("New", "echo new", workDir), number);
    const RunReport newRun =
        runJobObject(*desktop, *profile, record(number).objectHandle(), systemClock());
    ASSERT_EQ(newRun.exitStatus, 0);
    const TimeValue newLastRun = record(number).lastRunTime();

    std::ofstream(workDir / "go") << "";
    ASSERT_TRUE(waitFor([&] {
        return test::readFile(jobOutputPath(number).parent_path() / oldOutput) == "old\n";
    }));
    EXPECT_TRUE(waitFor([] {
        reapStartedSessions();
        return test::childProcesses(::getpid()).empty();
    }));
    EXPECT_EQ(test::readFile(jobOutputPath(number)), "new\n");
    EXPECT_EQ(record(number).lastRunTime(), newLastRun);
}

// The lines of a job's history, newest first, as "result" columns.
std::vector<std::string> historyResults(int number) {
    std::vector<std::string> results;
    std::istringstream text(runQvbatch({"history", std::to_string(number)}).out);
    for (std::string line; std::getline(text, line);)
        results.push_back(line.substr(line.rfind('\t') + 1));
    return results;
}

// "NAME=value" lines of a file, by name.
std::map<std::string, std::string> variablesIn(const std::filesystem::path& file) {
    std::map<std::string, std::string> variables;
    std::istringstream text(test::readFile(file));
    for (std::string line; std::getline(text, line);)
        variables[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return variables;
}

// After a run that failed, however it failed, the job's on-failure command runs once with the
// failed run told in its variables and the job's own variables too, its result on the run's row
// and what it wrote at the end of the run's output; after a success it does not run. The job's
// variables are put over the environment its run inherits.
TEST_F(RunnerTest, TheOnFailureCommandRunsAfterAFailedRunWithItsVariables) {
    const test::ScopedEnv inherited("QVTEST_INHERITED", "outer");
    const auto seen = workDir / "seen";
    const std::string onFailure =
        "env | grep -E "
        "'^(QVBATCH_(JOB|NAME|RESULT|EXIT|OUTPUT|ROOT|RUN)|GREETING|QVTEST_INHERITED)=' "
        ">'" +
        seen.string() + "'; echo notified";
    struct Row {
        const char* name;
        std::string command;
        std::filesystem::path dir;
        std::vector<std::string> options;
        const char* result; // QVBATCH_RESULT; nullptr: a success, no on-failure command
        const char* exit;
    };
    const auto missing = root.path() / "no such dir";
    const std::string couldNotStart =
        "could not start: " + missing.string() + ": no such directory";
    const Row rows[] = {
        {"exit status", "echo \"$GREETING $QVTEST_INHERITED\"; exit 4", workDir, {}, "exit 4", "4"},
        {"signal", "kill -KILL $$", workDir, {}, "signal 9", "137"},
        {"timeout", "sleep 30", workDir, {"--timeout", "1s"}, "timed out", "124"},
        {"could not start", "true", missing, {}, couldNotStart.c_str(), "127"},
        {"success", "echo \"$GREETING $QVTEST_INHERITED\"", workDir, {}, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(seen);
        std::vector<std::string> options{"--on-failure", onFailure,
                                         "--env",        "GREETING=hello world",
                                         "--env",        "QVTEST_INHERITED=inner"};
        options.insert(options.end(), row.options.begin(), row.options.end());
        const int number = newJob("Failing", row.command, row.dir, options);
        const RunReport report =
            runJobObject(*desktop, *profile, record(number).objectHandle(), systemClock());
        const std::string output = test::readFile(jobOutputPath(number));
        const auto results = historyResults(number);
        ASSERT_EQ(results.size(), 1u);
        if (!row.result) {
            EXPECT_EQ(report.onFailureResult, std::nullopt);
            EXPECT_FALSE(std::filesystem::exists(seen));
            EXPECT_EQ(output, "hello world inner\n");
            EXPECT_EQ(results[0], "ok");
            continue;
        }
        EXPECT_EQ(report.onFailureResult, "exit 0");
        EXPECT_EQ(results[0], std::string(row.result) + ", on-failure command: exit 0");
        const auto variables = variablesIn(seen);
        const std::map<std::string, std::string> expected{
            {"QVBATCH_JOB", std::to_string(number)},
            {"QVBATCH_NAME", "Failing"},
            {"QVBATCH_RESULT", row.result},
            {"QVBATCH_EXIT", row.exit},
            {"QVBATCH_OUTPUT", (jobOutputPath(number).parent_path() /
                                std::filesystem::read_symlink(jobOutputPath(number)))
                                   .string()},
            {"QVBATCH_ROOT", root.path().string()},
            {"QVBATCH_RUN", variables.count("QVBATCH_RUN") ? variables.at("QVBATCH_RUN") : "?"},
            {"GREETING", "hello world"},
            {"QVTEST_INHERITED", "inner"},
        };
        EXPECT_EQ(variables, expected);
        EXPECT_TRUE(output.ends_with("--- on-failure command (exit 0) ---\nnotified\n")) << output;
    }
}

// The on-failure command has a time limit of its own: at it, it is ended with every process it
// started, and the history says so.
TEST_F(RunnerTest, TheOnFailureCommandIsEndedAtItsLimit) {
    const test::ListedProcesses left(workDir / "pids");
    const int number = newJob("Failing", "exit 1", workDir,
                              {"--on-failure", "sleep 300 & echo $! >pids; echo $$ >>pids; wait"});
    const auto started = std::chrono::steady_clock::now();
    const RunReport report = runJobObject(*desktop, *profile, record(number).objectHandle(),
                                          systemClock(), std::nullopt, std::chrono::seconds(1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(report.onFailureResult, "timed out");
    EXPECT_EQ(historyResults(number),
              std::vector<std::string>{"exit 1, on-failure command: timed out"});
    EXPECT_EQ(left.pids().size(), 2u);
    EXPECT_TRUE(left.allGone()) << "a process of the on-failure command outlived it";
}

// A failed run is started again by its runner after the delay, each attempt a row of its own,
// until one succeeds or none is left; the on-failure command comes once, after the last failed.
TEST_F(RunnerTest, RetriesStartAFailedRunAgainUntilOneSucceeds) {
    // Fails until its count reaches `succeedsAt`, writing each attempt's start to `starts`.
    const std::string command =
        "n=$(($(cat count 2>/dev/null || echo 0) + 1)); echo $n >count; date +%s >>starts; "
        "[ $n -ge $SUCCEEDS_AT ]";
    struct Row {
        const char* name;
        const char* succeedsAt;
        const char* retries;
        std::vector<std::string> results; // newest first
        std::string fired;                // what the on-failure command wrote
    };
    const Row rows[] = {
        {"fails twice, then succeeds",
         "3",
         "3",
         {"ok, attempt 3 of 4", "exit 1, attempt 2 of 4", "exit 1, attempt 1 of 4"},
         ""},
        {"fails every time",
         "99",
         "2",
         {"exit 1, attempt 3 of 3, on-failure command: exit 0", "exit 1, attempt 2 of 3",
          "exit 1, attempt 1 of 3"},
         "exit 1\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* file : {"count", "starts", "fired"})
            std::filesystem::remove(workDir / file);
        const int number = newJob("Flaky", command, workDir,
                                  {"--retry", row.retries, "--retry-delay", "1s", "--env",
                                   std::string("SUCCEEDS_AT=") + row.succeedsAt, "--on-failure",
                                   "echo \"$QVBATCH_RESULT\" >>fired"});
        const test::AtScopeEnd stopRuns([&] { runQvbatch({"stop", std::to_string(number)}); });
        ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
        ASSERT_TRUE(waitFor([&] { return historyResults(number) == row.results; },
                            std::chrono::seconds(20)))
            << testing::PrintToString(historyResults(number));
        // Each attempt after the delay, not at once.
        std::istringstream starts(test::readFile(workDir / "starts"));
        std::vector<long long> times{std::istream_iterator<long long>(starts), {}};
        ASSERT_EQ(times.size(), row.results.size());
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 1) << "attempt " << i + 1;
        ASSERT_TRUE(waitFor([&] {
            reapStartedSessions();
            return test::childProcesses(::getpid()).empty() &&
                   runQvbatch({"stop", std::to_string(number)}).status == 1;
        })) << "the runner ends after the last attempt";
        EXPECT_EQ(test::readFile(workDir / "fired"), row.fired);
        EXPECT_EQ(record(number).lastRunTime() != 0, row.fired.empty());
    }
}

// During the delay the run stays claimed: another start is skipped, and a stop ends the retries
// there, without the on-failure command (a stop is the user's own doing, no failure).
TEST_F(RunnerTest, AStopDuringTheRetryDelayEndsTheRetries) {
    const int number =
        newJob("Failing", "exit 1", workDir,
               {"--retry", "5", "--retry-delay", "1m", "--on-failure", "touch fired"});
    const std::string n = std::to_string(number);
    const test::AtScopeEnd stopRuns([&] { runQvbatch({"stop", n}); });
    ASSERT_EQ(runQvbatch({"open", n}).status, 0);
    const std::vector<std::string> waiting{"waiting to retry, attempt 2 of 6",
                                           "exit 1, attempt 1 of 6"};
    ASSERT_TRUE(waitFor([&] { return historyResults(number) == waiting; }))
        << testing::PrintToString(historyResults(number));
    EXPECT_TRUE(test::showFields(runQvbatch({"show", n}).out).count("retry at"));

    const auto again = runQvbatch({"open", n});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(kStillRunning), std::string::npos) << again.err;
    ASSERT_TRUE(waitFor([&] {
        return historyResults(number).front() == "skipped: previous run still running";
    })) << testing::PrintToString(historyResults(number));

    const auto asked = std::chrono::steady_clock::now();
    const auto stopped = runQvbatch({"stop", n});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(historyResults(number),
              (std::vector<std::string>{"skipped: previous run still running",
                                        "stopped, attempt 2 of 6", "exit 1, attempt 1 of 6"}));
    ASSERT_TRUE(waitFor([&] {
        reapStartedSessions();
        return logEntries(workDir / "BATCHLOG.DAT").size() == 3;
    }));
    EXPECT_EQ(logEntries(workDir / "BATCHLOG.DAT"),
              (std::vector<std::string>{"Failing|ended, exit status 1 (attempt 1 of 6)",
                                        "Failing|skipped: previous run still running",
                                        "Failing|stopped (before attempt 2 of 6)"}));
    EXPECT_FALSE(std::filesystem::exists(workDir / "fired"));
}

} // namespace
} // namespace qv
