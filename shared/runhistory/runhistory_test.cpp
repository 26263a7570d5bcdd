#include "shared/runhistory/runhistory.h"

#include "testsupport/fulldisk.h"
#include "testsupport/process.h"
#include "testsupport/skip.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Above 2^31, so a handle read back through a signed 32-bit value would show.
constexpr std::uint32_t kHandle = 0x80000123;

// One open history for the test's own process, with helpers that leave a run in a chosen state:
// finished, running, or abandoned by a killed process.
class RunHistoryTest : public ::testing::Test {
protected:
    // The ASSERT stops a test here when the open fails, so the bodies can dereference the history
    // unchecked.
    void SetUp() override {
        m_history = RunHistory::openSystemHistory(m_clock, &m_error);
        ASSERT_TRUE(m_history) << m_error;
    }

    RunHistory& history() { return *m_history; }

    // A run of job begun and, unless result is Running, finished at start + 1.
    std::int64_t addRun(int job, TimeValue start, RunResult result = RunResult::Exited,
                        int code = 0) {
        // The lock lives in this local, so unless it is moved out below it is dropped on return
        // and the lock file goes with it.
        auto lock = history().beginRun(job, kHandle, start, ::getpid());
        EXPECT_TRUE(lock) << history().lastError();
        if (!lock)
            return 0;
        // A run stays Running only while its lock is held, so the lock moves to the fixture.
        // Dropped here instead, the next read would turn the row into RunnerLost.
        if (result == RunResult::Running) {
            const std::int64_t id = lock->id();
            m_held.push_back(std::move(*lock));
            return id;
        }
        // Finishing comes before the lock is dropped at return; the other way round a reader in
        // between could close the run as lost.
        EXPECT_TRUE(history().finishRun(lock->id(), start + 1, result, code, ""))
            << history().lastError();
        return lock->id();
    }

    // A run of job begun by a child process that is then killed, its lock file left behind; its
    // id, 0 when it could not be begun.
    std::int64_t runOfKilledRunner(int job) {
        // The child reports its run's id through this pipe, which also tells the parent that the
        // row is written and the lock held.
        int ready[2];
        if (::pipe(ready) != 0)
            return 0;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            // The child opens its own connection: an SQLite connection must not be used across a
            // fork.
            auto own = RunHistory::open(RunHistory::systemHistoryPath(), m_clock);
            auto lock = own ? own->beginRun(job, kHandle, 100, ::getpid()) : std::nullopt;
            // A failed begin is sent as 0 too, so the parent's read gets an answer instead of
            // waiting on a child that is pausing.
            const std::int64_t id = lock ? lock->id() : 0;
            (void)!::write(ready[1], &id, sizeof id);
            // The child must not return, or its lock would be destroyed in the ordinary way and
            // the file removed. It waits here to be killed.
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        std::int64_t id = 0;
        // After a failed fork the read is skipped, and a short read counts as no id. Otherwise the
        // read blocks until the child has begun its run.
        if (child < 0 || ::read(ready[0], &id, sizeof id) != sizeof id)
            id = 0;
        ::close(ready[0]);
        // The test for a positive pid matters: kill with -1, the result of a failed fork, would
        // signal every process it may. SIGKILL runs no destructors, so the lock file stays while
        // the kernel frees the lock, and waitpid makes sure the child has ended before the caller
        // reads.
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        return id;
    }

    // The ids in the order the history lists them. A failed read is reported as a test failure and
    // gives an empty list.
    std::vector<std::int64_t> ids(std::optional<int> job, int limit = 1000) {
        std::vector<std::int64_t> found;
        const auto runs = history().runs(job, limit);
        EXPECT_TRUE(runs) << history().lastError();
        if (runs) {
            for (const RunRecord& run : *runs)
                found.push_back(run.id);
        }
        return found;
    }

    // Members are destroyed in reverse order: the held locks go first, then the history, then the
    // clock it refers to, and the root with the files last.
    test::ScopedRoot m_root;
    // The time given to a run closed as lost. Tests that check such an end set the clock to a
    // small number first.
    FixedClock m_clock{1'700'000'000};
    std::string m_error;
    std::unique_ptr<RunHistory> m_history;
    // Locks of the runs left going by addRun, held until the test ends.
    std::vector<RunLock> m_held;
};

// One ending to try and whether the history should take it. The second table below uses it for
// recordNotStarted, which takes no code, so there the code goes unused.
struct EndingRow {
    const char* name;
    RunResult result;
    int code;
    const char* reason;
    bool accepted;
};

TEST_F(RunHistoryTest, EveryEndingRoundTripsAndOnlyEndingsAreAccepted) {
    // The exit codes sit on both sides of each bound: 0 and 255 are taken, -1 and 256 refused.
    // Running, Skipped and RunnerLost are results, but not ones a runner may finish a run with.
    const EndingRow rows[] = {
        {"exit 0", RunResult::Exited, 0, "", true},
        {"exit 255", RunResult::Exited, 255, "", true},
        {"signal 9", RunResult::Signalled, SIGKILL, "", true},
        {"timed out", RunResult::TimedOut, 0, "after 60 s", true},
        {"stopped", RunResult::Stopped, 0, "", true},
        {"could not start", RunResult::CouldNotStart, 0, "/data: no such directory", true},
        {"exit 256", RunResult::Exited, 256, "", false},
        {"exit -1", RunResult::Exited, -1, "", false},
        {"signal 0", RunResult::Signalled, 0, "", false},
        {"still running", RunResult::Running, 0, "", false},
        {"skipped", RunResult::Skipped, 0, "", false},
        {"lost", RunResult::RunnerLost, 0, "", false},
    };
    TimeValue start = 1000;
    for (const EndingRow& row : rows) {
        SCOPED_TRACE(row.name);
        start += 10;
        // The runner number is made up and need not be a live process: whether a run is alive is
        // told by its lock, which this local holds for the whole iteration.
        auto lock = history().beginRun(4, kHandle, start, 4321);
        ASSERT_TRUE(lock) << history().lastError();
        EXPECT_EQ(history().finishRun(lock->id(), start + 5, row.result, row.code, row.reason),
                  row.accepted);
        // A limit of 1 gives the row just begun, as it is the job's newest. In the refused cases
        // the row is still running and survives this read because the lock is held.
        const auto runs = history().runs(4, 1);
        ASSERT_TRUE(runs && runs->size() == 1) << history().lastError();
        const RunRecord& run = runs->front();
        EXPECT_EQ(run.id, lock->id());
        EXPECT_EQ(run.job, 4);
        EXPECT_EQ(run.handle, kHandle);
        EXPECT_EQ(run.start, start);
        EXPECT_EQ(run.runner, 4321);
        if (row.accepted) {
            EXPECT_EQ(run.end, start + 5);
            EXPECT_EQ(run.result, row.result);
            EXPECT_EQ(run.code, row.code);
            EXPECT_EQ(run.reason, row.reason);
            // A run ends once.
            EXPECT_FALSE(history().finishRun(run.id, start + 6, RunResult::Exited, 1, ""));
        } else {
            // A refused ending must leave the row as it was, so a valid one can still close it
            // afterwards.
            EXPECT_EQ(run.result, RunResult::Running);
            EXPECT_EQ(run.end, 0);
            // Closes the run before the lock is dropped at the end of the iteration.
            ASSERT_TRUE(history().finishRun(run.id, start + 5, RunResult::Exited, 0, ""));
        }
    }

    // Starts that never got a runner.
    const EndingRow notStarted[] = {
        {"skipped", RunResult::Skipped, 0, "previous run still running", true},
        {"could not start", RunResult::CouldNotStart, 0, "cannot fork: out of memory", true},
        {"exited", RunResult::Exited, 0, "", false},
        {"running", RunResult::Running, 0, "", false},
    };
    for (const EndingRow& row : notStarted) {
        SCOPED_TRACE(std::string("not started: ") + row.name);
        start += 10;
        // Job 5 has had no runs, so the rows read back below come from this call alone.
        EXPECT_EQ(history().recordNotStarted(5, kHandle, start, row.result, row.reason),
                  row.accepted);
        const auto runs = history().runs(5, 1);
        ASSERT_TRUE(runs) << history().lastError();
        // A refused start adds no row, so the newest one, if any, would belong to an earlier entry
        // of the table.
        if (!row.accepted)
            continue;
        ASSERT_EQ(runs->size(), 1u);
        const RunRecord& run = runs->front();
        EXPECT_EQ(run.handle, kHandle);
        EXPECT_EQ(run.start, start);
        // No time passes in a start that got no runner: start and end are the same moment.
        EXPECT_EQ(run.end, start);
        EXPECT_EQ(run.result, row.result);
        EXPECT_EQ(run.reason, row.reason);
        EXPECT_EQ(run.runner, 0);
    }
    // Job numbers begin at 1; zero and negative ones are refused for rows with and without a
    // runner.
    EXPECT_FALSE(history().recordNotStarted(0, kHandle, start, RunResult::Skipped, "x"));
    EXPECT_FALSE(history().beginRun(-1, kHandle, start, 1));
}

TEST_F(RunHistoryTest, ListsAreNewestFirstAndLastRunsHoldEachJobsNewest) {
    const std::int64_t a = addRun(1, 100);
    const std::int64_t b = addRun(2, 200, RunResult::Signalled, SIGTERM);
    const std::int64_t c = addRun(1, 300, RunResult::Exited, 2);
    ASSERT_TRUE(history().recordNotStarted(1, kHandle, 400, RunResult::Skipped, "busy"));
    // recordNotStarted tells only success or failure, so the skip row's id is read back as the
    // newest row of job 1.
    const std::int64_t d = ids(1, 1).at(0);
    const std::int64_t e = addRun(3, 500, RunResult::Running);

    EXPECT_EQ(ids(std::nullopt), (std::vector<std::int64_t>{e, d, c, b, a}));
    EXPECT_EQ(ids(std::nullopt, 2), (std::vector<std::int64_t>{e, d}));
    EXPECT_EQ(ids(1), (std::vector<std::int64_t>{d, c, a}));
    EXPECT_EQ(ids(1, 2), (std::vector<std::int64_t>{d, c}));
    // A job without rows gives an empty list, which is a success; a limit of 0 on the next line is
    // a failure.
    EXPECT_EQ(ids(9), std::vector<std::int64_t>{});
    EXPECT_FALSE(history().runs(1, 0));

    const auto last = history().lastRuns();
    ASSERT_TRUE(last) << history().lastError();
    ASSERT_EQ(last->size(), 3u);
    // A skip is kept beside the last run, not in its place.
    ASSERT_TRUE(last->at(1).run && last->at(1).skip);
    // Job 1's newest row is the skip d, yet its last run is c, begun at 300 and followed by the
    // skip at 400.
    EXPECT_EQ(last->at(1).run->id, c);
    EXPECT_EQ(last->at(1).skip->id, d);
    EXPECT_EQ(last->at(1).skip->result, RunResult::Skipped);
    ASSERT_TRUE(last->at(2).run);
    EXPECT_EQ(last->at(2).run->id, b);
    EXPECT_EQ(last->at(2).run->code, SIGTERM);
    // The skip belongs to job 1 alone and must not show up under a job that had none.
    EXPECT_FALSE(last->at(2).skip);
    ASSERT_TRUE(last->at(3).run);
    EXPECT_EQ(last->at(3).run->id, e);
    EXPECT_EQ(last->at(3).run->result, RunResult::Running);
}

TEST_F(RunHistoryTest, EachJobKeepsItsNewestRowsAndEveryRunningOne) {
    EXPECT_EQ(history().keep(), RunHistory::kDefaultKeep);
    ASSERT_TRUE(history().setKeep(3));
    // The refused value must leave the bound at 3, as the next check shows.
    EXPECT_FALSE(history().setKeep(0));
    EXPECT_EQ(history().keep(), 3);

    // Begun first, so it is the oldest row and well beyond the newest three by the end; it stays
    // because it is running.
    const std::int64_t running = addRun(1, 10, RunResult::Running);
    std::vector<std::int64_t> job1;
    // Five finished runs against a bound of 3: the first two are pruned and indexes 2 to 4 remain.
    for (int i = 0; i < 5; ++i)
        job1.push_back(addRun(1, 20 + i));
    const std::int64_t other1 = addRun(2, 30);
    const std::int64_t other2 = addRun(2, 31);
    ASSERT_TRUE(history().recordNotStarted(1, kHandle, 40, RunResult::Skipped, "busy"));
    const std::int64_t skipped = ids(1, 1).at(0);

    // Skips are bounded apart: one never pushes a run out.
    EXPECT_EQ(ids(1), (std::vector<std::int64_t>{skipped, job1[4], job1[3], job1[2], running}));
    // Job 2 has two rows, below the bound, and job 1's pruning leaves them alone.
    EXPECT_EQ(ids(2), (std::vector<std::int64_t>{other2, other1}));

    // The bound is the file's: another connection sees it, and lowering it prunes every job.
    std::string error;
    auto other = RunHistory::open(RunHistory::systemHistoryPath(), m_clock, &error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(other->keep(), 3);
    ASSERT_TRUE(other->setKeep(1));
    // With the bound at 1 job 1 keeps one finished run, one skip row and its running run, though
    // no new row was added to set off the pruning.
    EXPECT_EQ(ids(1), (std::vector<std::int64_t>{skipped, job1[4], running}));
    EXPECT_EQ(ids(2), (std::vector<std::int64_t>{other2}));
}

TEST_F(RunHistoryTest, DeletingAJobsHistoryLeavesOtherJobsAlone) {
    const std::int64_t a = addRun(1, 100);
    addRun(2, 110);
    // The running row goes as well, even though its lock is still held by the fixture.
    addRun(2, 120, RunResult::Running);
    const std::int64_t b = addRun(3, 130);
    ASSERT_TRUE(history().deleteJobHistory(2)) << history().lastError();
    EXPECT_EQ(ids(std::nullopt), (std::vector<std::int64_t>{b, a}));
    const auto last = history().lastRuns();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->count(2), 0u);
    EXPECT_EQ(last->size(), 2u);
}

// Each runner waits until all eight have begun, reading the others' rows meanwhile (a row seen
// before its lock is held would be closed as lost, and its runner's finish would fail), then
// all finish at about the same moment.
TEST_F(RunHistoryTest, EightRunnersAtOnceLeaveEightRows) {
    constexpr int runners = 8;
    constexpr int job = 7;
    // Each way to fail has its own exit status from 1 to 4, so the comparison of the statuses
    // shows which step broke in which child.
    const auto statuses = test::runChildren(runners, [&](int index) {
        std::string error;
        auto own = RunHistory::open(RunHistory::systemHistoryPath(), m_clock, &error);
        if (!own)
            return 1;
        const auto lock = own->beginRun(job, kHandle, 100 + index, ::getpid());
        if (!lock)
            return 2;
        const bool allBegun = test::waitFor([&] {
            const auto runs = own->runs(job, runners);
            return runs && runs->size() == runners;
        });
        if (!allBegun)
            return 3;
        // The child's index is its exit code in the history, which lets the parent tell the rows
        // apart.
        return own->finishRun(lock->id(), 200, RunResult::Exited, index, "") ? 0 : 4;
    });
    EXPECT_EQ(statuses, std::vector<int>(runners, 0));

    const auto runs = history().runs(job, 100);
    ASSERT_TRUE(runs) << history().lastError();
    // Eight distinct codes in eight rows show that each runner finished its own row and none
    // overwrote another's.
    std::set<int> codes;
    for (const RunRecord& run : *runs) {
        EXPECT_EQ(run.result, RunResult::Exited);
        codes.insert(run.code);
    }
    EXPECT_EQ(runs->size(), static_cast<std::size_t>(runners));
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(runners));
}

// Twenty starts of one object released at one moment: the check for a run that goes and the
// claim are one step, so one runs and the other nineteen are counted on one skip row.
TEST_F(RunHistoryTest, StartsAtOnceRunOnceAndCountTheRestAsSkips) {
    constexpr int starts = 20;
    constexpr int job = 7;
    // Exit status 0 stands for the start that ran, 10 for one that was skipped, and the small
    // numbers for failures.
    const auto statuses = test::runChildrenTogether(starts, [&](int index) {
        std::string error;
        auto own = RunHistory::open(RunHistory::systemHistoryPath(), m_clock, &error);
        if (!own)
            return 1;
        // All the starts use one handle and give a reason to skip, so each later one must find the
        // run that goes.
        auto claim = own->claimRun(job, kHandle, 100 + index, ::getpid(), "busy");
        if (!claim)
            return 2;
        if (claim->skipped())
            return 10;
        // The one that runs goes on until every other start was turned away.
        const bool allSkipped = test::waitFor([&] {
            // The skip row's code is the count: with 20 starts the wait ends when it reaches 19.
            // Finishing sooner would let a late start find nothing running and run as well.
            const auto last = own->lastRuns();
            return last && last->count(job) && last->at(job).skip &&
                   last->at(job).skip->code == starts - 1;
        });
        // finishRun is called first so that the row is closed even when the wait gave up; the
        // status is 0 only when both went well.
        return own->finishRun(claim->lock->id(), 200, RunResult::Exited, 0, "") && allSkipped ? 0
                                                                                              : 3;
    });
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 10), starts - 1);

    const auto runs = history().runs(job, 100);
    ASSERT_TRUE(runs) << history().lastError();
    // Two rows in all. The skip row is the newer one, since the first skip can come only after the
    // run was claimed.
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ(runs->at(0).result, RunResult::Skipped);
    EXPECT_EQ(runs->at(0).code, starts - 1);
    EXPECT_EQ(runs->at(0).reason, "busy");
    EXPECT_EQ(runs->at(1).result, RunResult::Exited);
}

// The runner of a run its starter claimed is on the row from the moment it takes the run over:
// a command that ends at once ends before the starter names the runner, and the agent finds the
// ended row by the runner it reaped.
TEST_F(RunHistoryTest, ARunTakenOverNamesItsRunnerBeforeItCanEnd) {
    auto claim = history().claimRun(1, kHandle, 100, 0, "busy");
    ASSERT_TRUE(claim && !claim->skipped()) << history().lastError();
    const std::int64_t id = claim->lock->id();
    auto adopted = history().adoptRun(id, ::dup(claim->lock->fd()));
    ASSERT_TRUE(adopted) << history().lastError();
    EXPECT_EQ(adopted->row.runner, ::getpid());
    ASSERT_TRUE(history().finishRun(id, 101, RunResult::Exited, 1, ""));
    // The starter's naming comes after the end and changes nothing.
    ASSERT_TRUE(history().setRunner(id, 4321));
    const auto runs = history().runs(1, 1);
    ASSERT_TRUE(runs && runs->size() == 1) << history().lastError();
    EXPECT_EQ(runs->front().runner, ::getpid());
    EXPECT_EQ(runs->front().result, RunResult::Exited);
}

// The skips of one run are one row; the next run's first skip starts another. Only a run of the
// same object counts, and a start with no reason to skip always runs.
TEST_F(RunHistoryTest, SkipsAreCountedOnOneRowPerRunThatGoes) {
    // With nothing going the answer is 0 and no skip is recorded, so the count below starts at 1.
    EXPECT_EQ(history().skipWhileRunning(1, kHandle, 100, 0, "busy"), 0);
    auto first = history().claimRun(1, kHandle, 100, ::getpid(), "busy");
    ASSERT_TRUE(first && !first->skipped()) << history().lastError();
    EXPECT_EQ(history().skipWhileRunning(1, kHandle, 110, 0, "busy"), 1);
    EXPECT_EQ(history().skipWhileRunning(1, kHandle, 120, 0, "busy"), 2);
    // claimRun and skipWhileRunning add to the same row: the skips at 110 and 120 make two, and
    // this one makes three.
    const auto third = history().claimRun(1, kHandle, 130, 4321, "busy");
    ASSERT_TRUE(third && third->skipped());
    EXPECT_EQ(third->skips, 3);
    EXPECT_EQ(history().skipWhileRunning(1, kHandle + 1, 130, 0, "busy"), 0) << "another object";
    // An empty reason turns the check off, so a second run of the same object begins while the
    // first still goes.
    const auto overlapping = history().claimRun(1, kHandle, 135, ::getpid(), "");
    ASSERT_TRUE(overlapping && !overlapping->skipped());
    ASSERT_TRUE(history().finishRun(overlapping->lock->id(), 136, RunResult::Exited, 0, ""));

    auto runs = history().runs(1, 100);
    ASSERT_TRUE(runs);
    // The row is searched for because the overlapping run began after the first skip and is listed
    // ahead of it.
    const auto skipRow = std::find_if(runs->begin(), runs->end(), [](const RunRecord& run) {
        return run.result == RunResult::Skipped;
    });
    ASSERT_NE(skipRow, runs->end());
    // The row keeps the time of the first skip as its start and moves its end to the latest: 110
    // to 130 for skips at 110, 120 and 130.
    EXPECT_EQ(skipRow->start, 110);
    EXPECT_EQ(skipRow->end, 130);
    EXPECT_EQ(skipRow->code, 3);
    EXPECT_EQ(skipRow->runner, 4321) << "the latest start turned away";

    ASSERT_TRUE(history().finishRun(first->lock->id(), 140, RunResult::Exited, 3, ""));
    // The finished run no longer counts as going, although its lock object is still alive here: a
    // run has to be running in its row as well.
    EXPECT_EQ(history().skipWhileRunning(1, kHandle, 150, 0, "busy"), 0);
    auto second = history().claimRun(1, kHandle, 160, ::getpid(), "busy");
    ASSERT_TRUE(second && !second->skipped());
    // The count begins again at 1 instead of going on to 4, because it belongs to the run that
    // goes and not to the job.
    EXPECT_EQ(history().skipWhileRunning(1, kHandle, 170, 0, "busy"), 1) << "a new run, a new row";
}

// Something other than a lock file at the next ids' lock names (put there by hand) costs those
// ids, not every run from then on.
TEST_F(RunHistoryTest, AnIdWhoseLockNameIsTakenIsPassedOver) {
    const std::int64_t first = addRun(1, 100);
    const auto folder = m_root.path() / "running";
    const auto name = [&](std::int64_t id) { return folder / (std::to_string(id) + ".lock"); };
    // Three kinds of obstacle at the next three names: a directory, a link whose target does not
    // exist, and a fifo, on which a plain open could wait for another process.
    std::filesystem::create_directory(name(first + 1));
    std::filesystem::create_symlink(m_root.path() / "elsewhere", name(first + 2));
    ASSERT_EQ(::mkfifo(name(first + 3).c_str(), 0600), 0);
    const std::int64_t next = addRun(1, 200);
    // The ids first + 1 to first + 3 are used up, and the list shows that the attempts left no
    // rows behind.
    EXPECT_EQ(next, first + 4);
    EXPECT_EQ(ids(1), (std::vector<std::int64_t>{next, first}));
    EXPECT_FALSE(std::filesystem::exists(m_root.path() / "elsewhere")) << "made through the link";
    // Past the obstacles the ids go on one by one.
    EXPECT_EQ(addRun(1, 300), first + 5);
}

TEST_F(RunHistoryTest, ARunWhoseRunnerIsGoneIsClosedAsLostWhenRead) {
    const std::int64_t killed = runOfKilledRunner(2);
    ASSERT_GT(killed, 0);
    const auto lockFile = m_root.path() / "running" / (std::to_string(killed) + ".lock");
    // A killed runner cannot remove its file, so the file alone says nothing about whether the run
    // is alive; the lock on it does.
    EXPECT_TRUE(std::filesystem::exists(lockFile));

    const std::int64_t alive = addRun(1, 110, RunResult::Running);
    // Let go of without being finished: its file is gone.
    auto dropped = history().beginRun(3, kHandle, 120, ::getpid());
    ASSERT_TRUE(dropped);
    // The id is taken before the lock is destroyed on the next line.
    const std::int64_t abandoned = dropped->id();
    dropped.reset();

    // A lost run ends at the time it is found out, as nobody knows when its runner stopped; hence
    // the 5000 expected below.
    m_clock.set(5000);
    // This read closes both lost runs, the one with a free lock file and the one with no file, and
    // returns only the run whose lock the fixture holds.
    const auto running = history().runningRuns(std::nullopt);
    ASSERT_TRUE(running) << history().lastError();
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ(running->front().id, alive);
    EXPECT_EQ(running->front().end, 0);

    const auto last = history().lastRuns();
    ASSERT_TRUE(last) << history().lastError();
    for (const std::int64_t id : {killed, abandoned}) {
        SCOPED_TRACE(id);
        // The map is keyed by job, so the entry is looked for by the id of its run.
        const auto found = std::find_if(last->begin(), last->end(), [&](const auto& entry) {
            return entry.second.run && entry.second.run->id == id;
        });
        ASSERT_NE(found, last->end());
        EXPECT_EQ(found->second.run->result, RunResult::RunnerLost);
        EXPECT_EQ(found->second.run->end, 5000);
        // Being closed as lost is final: a late finish is refused.
        EXPECT_FALSE(history().finishRun(id, 5001, RunResult::Exited, 0, ""));
    }
    // Closing the lost run also cleared away the lock file it had left.
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    EXPECT_EQ(last->at(1).run->result, RunResult::Running);
}

// A lost run's result as the file holds it, read by a connection of its own.
std::optional<RunResult> storedResult(const std::filesystem::path& file, std::int64_t id) {
    sqlite3* db = nullptr;
    std::optional<RunResult> result;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT result FROM runs WHERE id = ?1", -1, &query, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_int64(query, 1, id) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        result = static_cast<RunResult>(sqlite3_column_int(query, 0));
    sqlite3_finalize(query);
    sqlite3_close(db);
    return result;
}

// A run's Slurm state as the file holds it, read by a connection of its own.
std::optional<std::string> storedClusterState(const std::filesystem::path& file, std::int64_t id) {
    sqlite3* db = nullptr;
    std::optional<std::string> state;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT cluster_state FROM runs WHERE id = ?1", -1, &query,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_int64(query, 1, id) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        state = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    sqlite3_finalize(query);
    sqlite3_close(db);
    return state;
}

// A squeue of the test's own, first on PATH: it notes each call's arguments, one call a line, and
// answers with answer() (its exit status with status()).
class FakeSqueue {
public:
    explicit FakeSqueue(const std::filesystem::path& folder)
        : m_folder(folder), m_path("PATH", folder.string() + ":" + std::getenv("PATH")) {
        test::writeFile(m_folder / "squeue", "#!/bin/sh\n"
                                             "echo \"$*\" >>'" +
                                                 (m_folder / "calls").string() +
                                                 "'\n"
                                                 "cat '" +
                                                 (m_folder / "answer").string() +
                                                 "'\n"
                                                 "exit $(cat '" +
                                                 (m_folder / "status").string() + "')\n");
        std::filesystem::permissions(m_folder / "squeue", std::filesystem::perms::owner_all);
        answer("", 0);
    }
    void answer(const std::string& lines, int status) const {
        test::writeFile(m_folder / "answer", lines);
        test::writeFile(m_folder / "status", std::to_string(status));
    }
    // The calls since the last look.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(m_folder / "calls");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::filesystem::remove(m_folder / "calls");
        return lines;
    }

private:
    std::filesystem::path m_folder;
    test::ScopedEnv m_path;
};

// The ids a squeue call asked about, as a set.
std::set<std::string> askedIds(const std::string& call) {
    const std::size_t at = call.find("--jobs=");
    std::set<std::string> ids;
    if (at == std::string::npos)
        return ids;
    std::string list = call.substr(at + 7, call.find(' ', at) - at - 7);
    for (std::size_t comma; (comma = list.find(',')) != std::string::npos; list.erase(0, comma + 1))
        ids.insert(list.substr(0, comma));
    ids.insert(list);
    return ids;
}

// A run handed to Slurm goes on there when its runner dies: a read asks Slurm once about all
// such runs, keeps those whose Slurm jobs go on running (with the state it saw, and that their
// runners are gone), and closes the rest with their Slurm jobs' own results; only a job Slurm no
// longer knows is closed as lost.
TEST_F(RunHistoryTest, ARunWhoseRunnerIsGoneIsClosedWithItsSlurmJobsResult) {
    const FakeSqueue squeue(m_root.path() / "bin");
    struct Row {
        const char* name;
        std::int64_t clusterJob; // 0: a local run
        const char* line;        // squeue's, empty: it does not know the job
        RunResult result;
        const char* text;  // runResultText and runNotesText of the row once read
        const char* state; // its Slurm state once read
        TimeValue end;     // its end once read: Slurm's, within the run's life; else the read's
    };
    const Row rows[] = {
        {"pending", 101, "101|PENDING|0|N/A|Resources|", RunResult::Running,
         "running, slurm job 101, runner gone", "PENDING", 0},
        {"running", 102, "102|RUNNING|0|NONE|None|", RunResult::Running,
         "running, slurm job 102, runner gone", "RUNNING", 0},
        {"exit 3", 103, "103|FAILED|768|4000|NonZeroExitCode|", RunResult::Exited,
         "exit 3, slurm job 103, runner gone", "FAILED", 4000},
        {"completed", 104, "104|COMPLETED|0|4100|None|", RunResult::Exited,
         "ok, slurm job 104, runner gone", "COMPLETED", 4100},
        {"killed", 105, "105|FAILED|9|4200|JobLaunchFailure|", RunResult::Signalled,
         "signal 9, slurm job 105, runner gone", "FAILED", 4200},
        {"cancelled", 106, "106|CANCELLED|0|50|None|", RunResult::Stopped,
         "stopped, slurm job 106, runner gone", "CANCELLED", 100},
        {"its time limit", 107, "107|TIMEOUT|0|9000|TimeLimit|", RunResult::TimedOut,
         "timed out, slurm job 107, runner gone", "TIMEOUT", 5000},
        {"node failed", 108, "108|NODE_FAIL|0|Unknown|NodeDown|", RunResult::CouldNotStart,
         "could not start: cluster: node failed, slurm job 108, runner gone", "NODE_FAIL", 5000},
        {"no longer known", 109, "", RunResult::RunnerLost, "runner lost, slurm job 109", "RUNNING",
         5000},
        {"a local run", 0, "", RunResult::RunnerLost, "runner lost", "", 5000},
    };
    std::string answer;
    std::vector<std::int64_t> runs;
    for (const Row& row : rows) {
        runs.push_back(runOfKilledRunner(1));
        ASSERT_GT(runs.back(), 0);
        if (row.clusterJob > 0) {
            ASSERT_TRUE(history().setClusterJob(runs.back(), row.clusterJob, "RUNNING"));
        }
        answer += row.line + std::string(*row.line ? "\n" : "");
    }
    // A run whose runner lives is its runner's business: Slurm is not asked about it.
    const std::int64_t alive = addRun(2, 200, RunResult::Running);
    ASSERT_TRUE(history().setClusterJob(alive, 110, "RUNNING"));
    squeue.answer(answer, 0);
    m_clock.set(5000);

    const auto read = history().runs(std::nullopt, 100);
    ASSERT_TRUE(read) << history().lastError();
    const std::vector<std::string> calls = squeue.calls();
    ASSERT_EQ(calls.size(), 1U) << "one squeue for all of them";
    EXPECT_EQ(askedIds(calls.front()), (std::set<std::string>{"101", "102", "103", "104", "105",
                                                              "106", "107", "108", "109"}));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const auto run = std::find_if(read->begin(), read->end(),
                                      [&](const RunRecord& row) { return row.id == runs[i]; });
        ASSERT_NE(run, read->end());
        EXPECT_EQ(run->result, rows[i].result);
        EXPECT_EQ(runResultText(*run, true) + runNotesText(*run), rows[i].text);
        EXPECT_EQ(run->clusterState, rows[i].state);
        EXPECT_EQ(run->end, rows[i].end);
        // What the read wrote, not only what it keeps in memory.
        const auto file = RunHistory::systemHistoryPath();
        EXPECT_EQ(storedResult(file, runs[i]), rows[i].result);
        EXPECT_EQ(storedClusterState(file, runs[i]), rows[i].state);
    }
    squeue.calls();
    const auto going = history().runningRuns(std::nullopt);
    ASSERT_TRUE(going) << history().lastError();
    ASSERT_EQ(going->size(), 3U);
    EXPECT_EQ(going->at(0).id, alive);
    EXPECT_FALSE(going->at(0).runnerGone);
    EXPECT_EQ(runPlaceText(going->at(0)), "slurm job 110, running");
    EXPECT_TRUE(going->at(1).runnerGone);
    EXPECT_EQ(runPlaceText(going->at(1)), "slurm job 102, running, runner gone");
    EXPECT_EQ(runPlaceText(going->at(2)), "slurm job 101, pending, runner gone");

    // The pending one runs, then ends; a Slurm that cannot be asked leaves the other unknown.
    squeue.answer("101|RUNNING|0|NONE|None|\n102|RUNNING|0|NONE|None|\n", 0);
    ASSERT_TRUE(history().runningRuns(std::nullopt));
    EXPECT_EQ(askedIds(squeue.calls().at(0)), (std::set<std::string>{"101", "102"}));
    squeue.answer("101|COMPLETED|0|4500|None|\n", 0);
    ASSERT_TRUE(history().runningRuns(std::nullopt));
    squeue.answer("", 1);
    const auto last = history().runs(std::nullopt, 100);
    ASSERT_TRUE(last) << history().lastError();
    for (const auto& [id, text] : {std::pair(runs[0], "ok, slurm job 101, runner gone"),
                                   std::pair(runs[1], "runner lost, slurm job 102")}) {
        SCOPED_TRACE(text);
        const auto run = std::find_if(last->begin(), last->end(),
                                      [&](const RunRecord& row) { return row.id == id; });
        ASSERT_NE(run, last->end());
        EXPECT_EQ(runResultText(*run, true) + runNotesText(*run), text);
    }
}

// A full disk does not keep the runs from being read: a lost run that cannot be closed in the
// file reads as lost, and not as running; the first read once there is room closes it there.
TEST(RunHistorySpace, ALostRunReadsAsLostWhileTheDiskIsFull) {
    test::PrivateTmpfs disk;
    if (!disk.made())
        QV_SKIP_OUTSIDE_CI(disk.error());
    FixedClock clock{1'700'000'000};
    const std::filesystem::path file = disk.path() / "runs.db";
    std::string error;
    const auto history = RunHistory::open(file, clock, &error);
    ASSERT_TRUE(history) << error;
    const auto going = history->beginRun(1, kHandle, 100, ::getpid());
    auto dropped = history->beginRun(2, kHandle, 110, ::getpid());
    ASSERT_TRUE(going && dropped) << history->lastError();
    const std::int64_t lost = dropped->id();
    dropped.reset();
    ASSERT_TRUE(disk.fill());

    clock.set(5000);
    const auto running = history->runningRuns(std::nullopt);
    ASSERT_TRUE(running) << history->lastError();
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ(running->front().id, going->id());
    const auto runs = history->runs(2, 1);
    ASSERT_TRUE(runs && runs->size() == 1) << history->lastError();
    EXPECT_EQ(runs->front().id, lost);
    EXPECT_EQ(runEndText(runs->front()), "runner lost");
    EXPECT_EQ(runs->front().end, 5000);
    const auto last = history->lastRuns();
    ASSERT_TRUE(last) << history->lastError();
    ASSERT_TRUE(last->count(2) && last->at(2).run);
    EXPECT_EQ(last->at(2).run->result, RunResult::RunnerLost);
    EXPECT_EQ(storedResult(file, lost), RunResult::Running) << "closed in a full file";

    disk.unfill();
    clock.set(6000);
    const auto after = history->runs(2, 1);
    ASSERT_TRUE(after && after->size() == 1) << history->lastError();
    EXPECT_EQ(after->front().end, 6000);
    EXPECT_EQ(storedResult(file, lost), RunResult::RunnerLost);
}

// Whichever read comes first on a connection closes a run whose runner was killed: none of them
// relies on another having looked before.
TEST_F(RunHistoryTest, EachReadClosesALostRunWhenItComesFirst) {
    // One way of reading, tried as the first read on a new connection.
    struct Row {
        const char* name;
        // The job's newest run as the read gives it.
        std::function<std::optional<RunRecord>(RunHistory&, int job)> read;
    };
    // A failed read and an empty list both become nullopt, which the loop reports as a failure.
    const auto newest = [](const std::optional<std::vector<RunRecord>>& runs) {
        return runs && !runs->empty() ? std::optional<RunRecord>(runs->front()) : std::nullopt;
    };
    const Row rows[] = {
        {"last runs",
         [](RunHistory& reader, int job) {
             const auto last = reader.lastRuns();
             return last && last->count(job) ? last->at(job).run : std::nullopt;
         }},
        {"runs of the job",
         [&](RunHistory& reader, int job) { return newest(reader.runs(job, 1)); }},
        {"runs of every job",
         [&](RunHistory& reader, int) { return newest(reader.runs(std::nullopt, 1)); }},
    };
    int job = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new job for each entry, so the killed run is both the newest of its job and the newest
        // of all when the read takes every job.
        ++job;
        const std::int64_t killed = runOfKilledRunner(job);
        ASSERT_GT(killed, 0);
        // The clock differs per entry (5001, 5002, 5003), so the end time shows that this read
        // closed the run.
        m_clock.set(5000 + job);
        std::string error;
        // Opened after the runner was killed, so no earlier read on this connection can have
        // closed the run.
        auto fresh = RunHistory::open(RunHistory::systemHistoryPath(), m_clock, &error);
        ASSERT_TRUE(fresh) << error;
        const std::optional<RunRecord> run = row.read(*fresh, job);
        ASSERT_TRUE(run) << fresh->lastError();
        EXPECT_EQ(run->id, killed);
        EXPECT_EQ(runEndText(*run), "runner lost");
        EXPECT_EQ(run->end, 5000 + job);
    }
}

// The moment a run's row is committed a reader on another connection finds its lock held: it
// reads the run as running and never closes it as lost, whichever way the run began.
TEST_F(RunHistoryTest, ARunIsNeverSeenWithoutItsLock) {
    // A second connection, because the point is what others see once a change is committed.
    std::string error;
    auto reader = RunHistory::open(RunHistory::systemHistoryPath(), m_clock, &error);
    ASSERT_TRUE(reader) << error;
    // One way to begin a run, reduced to the lock it yields.
    struct Row {
        const char* name;
        std::function<std::optional<RunLock>(RunHistory&, int job)> begin;
    };
    const Row rows[] = {
        {"begun", [](RunHistory& history,
                     int job) { return history.beginRun(job, kHandle, 100, ::getpid()); }},
        {"claimed, skipped while one goes",
         [](RunHistory& history, int job) {
             // The lock is moved out of the claim, as a RunLock cannot be copied; a claim that was
             // skipped would give nullopt and fail the check in the loop.
             auto claim = history.claimRun(job, kHandle, 100, ::getpid(), "busy");
             return claim ? std::move(claim->lock) : std::nullopt;
         }},
        {"claimed, overlap allowed",
         [](RunHistory& history, int job) {
             auto claim = history.claimRun(job, kHandle, 100, ::getpid(), "");
             return claim ? std::move(claim->lock) : std::nullopt;
         }},
    };
    int job = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++job;
        std::vector<std::string> seen; // at each commit
        // Runs inside the begin call, right after each commit and before the caller has the lock.
        // The read would itself close the run as lost if the lock were not yet held, and the text
        // would then be "runner lost".
        history().setAfterCommitForTesting([&] {
            const auto runs = reader->runs(job, 1);
            seen.push_back(!runs           ? reader->lastError()
                           : runs->empty() ? "no row"
                                           : runEndText(runs->front()));
        });
        const std::optional<RunLock> lock = row.begin(history(), job);
        // Taken off before finishRun, whose commit would otherwise add another entry to the list.
        history().setAfterCommitForTesting(nullptr);
        ASSERT_TRUE(lock) << history().lastError();
        // One entry means one commit: the row and its lock appear to others in a single step.
        EXPECT_EQ(seen, std::vector<std::string>{"running"});
        EXPECT_TRUE(history().finishRun(lock->id(), 101, RunResult::Exited, 0, ""))
            << history().lastError();
    }
}

// A run's next attempt is claimed as the attempt before it ends: the run never stops counting as
// running in between, so a start asked for meanwhile is skipped. Only the last row, never one
// marked retried, holds the run's final result; a last attempt takes no retry.
TEST_F(RunHistoryTest, ARetryClaimsTheNextAttemptAsTheFailedOneEnds) {
    auto first = history().beginRun(7, kHandle, 100, ::getpid());
    ASSERT_TRUE(first) << history().lastError();
    ASSERT_TRUE(history().setAttempts(first->id(), 1, 2)) << history().lastError();
    std::optional<RunLock> second =
        history().retryRun(first->id(), 110, RunResult::Exited, 3, "", 170, ::getpid());
    ASSERT_TRUE(second) << history().lastError();
    first.reset();

    const auto running = history().runningRuns(7);
    ASSERT_TRUE(running) << history().lastError();
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ(running->front().id, second->id());
    EXPECT_EQ(running->front().start, 170) << "it starts after the delay";
    const auto skipped = history().claimRun(7, kHandle, 120, ::getpid(), "still running");
    ASSERT_TRUE(skipped) << history().lastError();
    EXPECT_TRUE(skipped->skipped());

    EXPECT_FALSE(history().retryRun(second->id(), 180, RunResult::Exited, 3, "", 240, ::getpid()))
        << "the last attempt is retried";
    ASSERT_TRUE(history().finishRun(second->id(), 180, RunResult::Exited, 3, ""));
    ASSERT_TRUE(history().setOnFailureResult(second->id(), "exit 0")) << history().lastError();
    const auto rows = history().runs(7, 10);
    ASSERT_TRUE(rows) << history().lastError();
    std::vector<std::string> shown;
    for (const RunRecord& run : *rows)
        if (run.result != RunResult::Skipped)
            shown.push_back(runResultText(run, true) + runNotesText(run) +
                            (run.finalResult() ? " (final)" : ""));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "exit 3, attempt 2 of 2, on-failure command: exit 0 (final)",
                         "exit 3, attempt 1 of 2"}));
    EXPECT_FALSE(
        history().retryRun(rows->back().id, 190, RunResult::Exited, 3, "", 250, ::getpid()))
        << "an ended row is retried";
}

// A run history written before runs had attempts is given their columns at its open, each old row
// one attempt of one and the run's final result, and takes new runs after it.
TEST(RunHistoryOpen, AHistoryWithoutAttemptsIsUpgradedKeepingItsRows) {
    test::TempDir dir;
    const auto file = dir.path() / "runs.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const char* old =
        "PRAGMA application_id = 1364611656;"
        "CREATE TABLE runs( id INTEGER PRIMARY KEY AUTOINCREMENT, job INTEGER NOT NULL,"
        " handle INTEGER NOT NULL, started INTEGER NOT NULL, ended INTEGER NOT NULL,"
        " result INTEGER NOT NULL, code INTEGER NOT NULL, reason TEXT NOT NULL,"
        " runner INTEGER NOT NULL);"
        "CREATE INDEX runs_by_job ON runs(job);"
        "CREATE INDEX runs_running ON runs(result, job) WHERE result = 0;"
        "CREATE TABLE settings(name TEXT PRIMARY KEY, value NOT NULL);"
        "INSERT INTO runs(job, handle, started, ended, result, code, reason, runner)"
        " VALUES(3, 9, 100, 105, 1, 2, '', 0);";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ::chmod(file.c_str(), 0600);

    const FixedClock clock{200};
    std::string error;
    auto history = RunHistory::open(file, clock, &error);
    ASSERT_TRUE(history) << error;
    const auto rows = history->runs(3, 10);
    ASSERT_TRUE(rows) << history->lastError();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().code, 2);
    EXPECT_EQ(rows->front().attempt, 1);
    EXPECT_EQ(rows->front().attempts, 1);
    EXPECT_TRUE(rows->front().finalResult());
    EXPECT_EQ(runNotesText(rows->front()), "");
    auto lock = history->beginRun(3, 9, 200, ::getpid());
    ASSERT_TRUE(lock) << history->lastError();
    EXPECT_TRUE(history->setAttempts(lock->id(), 1, 3)) << history->lastError();
    history.reset();
    // Opened again, it is taken as it now is.
    EXPECT_TRUE(RunHistory::open(file, clock, &error)) << error;
}

// A run history written before runs went to clusters gets the cluster's columns at its open,
// every old row a local run; a run handed to Slurm then keeps its Slurm job and state.
TEST(RunHistoryOpen, AHistoryWithoutClusterJobsIsUpgradedKeepingItsRows) {
    test::TempDir dir;
    const auto file = dir.path() / "runs.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const char* old =
        "PRAGMA application_id = 1364611656;"
        "CREATE TABLE runs( id INTEGER PRIMARY KEY AUTOINCREMENT, job INTEGER NOT NULL,"
        " handle INTEGER NOT NULL, started INTEGER NOT NULL, ended INTEGER NOT NULL,"
        " result INTEGER NOT NULL, code INTEGER NOT NULL, reason TEXT NOT NULL,"
        " runner INTEGER NOT NULL, attempt INTEGER NOT NULL DEFAULT 1,"
        " attempts INTEGER NOT NULL DEFAULT 1, retried INTEGER NOT NULL DEFAULT 0,"
        " on_failure TEXT NOT NULL DEFAULT '');"
        "CREATE INDEX runs_by_job ON runs(job);"
        "CREATE INDEX runs_running ON runs(result, job) WHERE result = 0;"
        "CREATE TABLE settings(name TEXT PRIMARY KEY, value NOT NULL);"
        "INSERT INTO runs(job, handle, started, ended, result, code, reason, runner, attempt,"
        " attempts) VALUES(3, 9, 100, 105, 1, 2, '', 0, 2, 3);";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ::chmod(file.c_str(), 0600);

    const FixedClock clock{200};
    std::string error;
    auto history = RunHistory::open(file, clock, &error);
    ASSERT_TRUE(history) << error;
    auto rows = history->runs(3, 10);
    ASSERT_TRUE(rows) << history->lastError();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().attempt, 2);
    EXPECT_EQ(rows->front().clusterJob, 0);
    EXPECT_EQ(rows->front().clusterState, "");
    auto lock = history->beginRun(3, 9, 200, ::getpid());
    ASSERT_TRUE(lock) << history->lastError();
    EXPECT_FALSE(history->setClusterJob(lock->id(), 0, "PENDING")) << "no Slurm job has id 0";
    EXPECT_TRUE(history->setClusterJob(lock->id(), 1234, "PENDING")) << history->lastError();
    EXPECT_TRUE(history->setClusterJob(lock->id(), 1234, "RUNNING")) << history->lastError();
    rows = history->runs(3, 10);
    ASSERT_TRUE(rows && rows->size() == 2u);
    EXPECT_EQ(rows->front().clusterJob, 1234);
    EXPECT_EQ(rows->front().clusterState, "RUNNING");
    EXPECT_TRUE(history->finishRun(lock->id(), 210, RunResult::Exited, 0, ""));
    EXPECT_FALSE(history->setClusterJob(lock->id(), 1234, "RUNNING")) << "an ended run is changed";
    history.reset();
    EXPECT_TRUE(RunHistory::open(file, clock, &error)) << error;
}

TEST(RunHistoryOpen, ForeignOrGarbageFilesAreRefusedUntouched) {
    test::TempDir dir;
    // A file the open must refuse, made either by running SQL or by writing raw bytes.
    struct Foreign {
        const char* name;
        const char* sql; // nullptr: the bytes below
        std::string bytes;
    };
    // Two are valid SQLite databases with other contents, and two are not databases at all, one of
    // 4096 bytes and one far shorter.
    const Foreign files[] = {
        {"foreign.db", "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');", {}},
        // A profile database: ours, but another kind.
        {"profile.db",
         "PRAGMA application_id = 1364611142; CREATE TABLE runs(id); INSERT INTO runs VALUES(1);",
         {}},
        {"garbage.db", nullptr, std::string(4096, '\x5a')},
        {"short.db", nullptr, "not a database"},
    };
    const FixedClock clock;
    for (const Foreign& foreign : files) {
        SCOPED_TRACE(foreign.name);
        const auto file = dir.path() / foreign.name;
        if (foreign.sql) {
            sqlite3* db = nullptr;
            // Uses SQLite directly, since the history's own open is the code under test.
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, foreign.sql, nullptr, nullptr, nullptr), SQLITE_OK);
            // Closed before the file is read, so the bytes kept for comparison are those of a
            // finished database.
            sqlite3_close(db);
        } else {
            std::ofstream(file, std::ios::binary) << foreign.bytes;
        }
        const std::string before = test::readFile(file);
        std::string error;
        EXPECT_EQ(RunHistory::open(file, clock, &error), nullptr);
        // The reason has to name the file, so that a user knows which one to move away.
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        // Byte for byte the same: a refused open must not have changed settings or added tables.
        EXPECT_EQ(test::readFile(file), before);
    }
}

} // namespace
} // namespace qv
