// Jobs handed to a Slurm cluster: the private one-node cluster of scripts/private-slurm.sh (the
// test command starts it; SLURM_CONF names it). Without it these tests skip, and fail in CI.
#include "batchclass/batchclass.h"
#include "shared/runhistory/runhistory.h"
#include "shared/slurm/slurm.h"
#include "testsupport/process.h"
#include "testsupport/qvbatchprocess.h"
#include "testsupport/skip.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runQvbatch;
using test::waitFor;

class ClusterTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("SLURM_CONF"))
            QV_SKIP_OUTSIDE_CI("no private Slurm cluster (SLURM_CONF unset): run the tests "
                               "inside scripts/private-slurm.sh run");
        std::filesystem::create_directories(workDir);
    }

    // Every job a test left on the cluster is cancelled, so none outlives it.
    void TearDown() override {
        if (!std::getenv("SLURM_CONF"))
            return;
        for (const int number : m_numbers)
            (void)runQvbatch({"stop", std::to_string(number)});
        if (const auto history = RunHistory::open(RunHistory::systemHistoryPath(), m_clock))
            if (const auto rows = history->runs(std::nullopt, 100))
                for (const RunRecord& run : *rows)
                    if (run.clusterJob > 0)
                        (void)test::runProcess("/usr/bin/scancel",
                                               {std::to_string(run.clusterJob)});
    }

    int newJob(const std::string& command, const std::vector<std::string>& more) {
        std::vector<std::string> arguments{
            "new",   "--name",         "Cluster job", "--command",       command,
            "--dir", workDir.string(), "--at",        "2030-01-04 07:00"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const auto result = runQvbatch(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        m_numbers.push_back(std::atoi(result.out.c_str()));
        return m_numbers.back();
    }

    // The job's newest row once it satisfies done, within 60 s.
    std::optional<RunRecord> newestRun(int number,
                                       const std::function<bool(const RunRecord&)>& done) {
        std::optional<RunRecord> found;
        waitFor(
            [&] {
                const auto history = RunHistory::open(RunHistory::systemHistoryPath(), m_clock);
                const auto rows = history ? history->runs(number, 1) : std::nullopt;
                if (!rows || rows->empty() || !done(rows->front()))
                    return false;
                found = rows->front();
                return true;
            },
            60s);
        return found;
    }
    static bool ended(const RunRecord& run) { return run.result != RunResult::Running; }
    static bool inState(const RunRecord& run, const char* state) {
        return run.result == RunResult::Running && run.clusterState == state;
    }

    // A command that holds its CPUs until release() is called (at most a minute, by its
    // timeout), so that a test can keep the node full while it looks at a job that waits.
    std::string heldCommand() const {
        return "while [ ! -e '" + (workDir / "release").string() + "' ]; do sleep 0.1; done";
    }
    void release() const { test::writeFile(workDir / "release", ""); }

    // Starts job number and, once its Slurm job is in state (nullptr: has been submitted at all),
    // kills its runner outright: the running row as it was before, once the runner is dead (no
    // process or only its zombie left, its lock free then).
    std::optional<RunRecord> runWithoutItsRunner(int number, const char* state = "RUNNING") {
        if (runQvbatch({"open", std::to_string(number)}).status != 0)
            return std::nullopt;
        auto running = newestRun(number, [state](const RunRecord& run) {
            return run.result == RunResult::Running && run.clusterJob > 0 &&
                   (state == nullptr || run.clusterState == state);
        });
        if (!running || running->runner <= 0 || ::kill(running->runner, SIGKILL) != 0)
            return std::nullopt;
        const auto dead = [pid = running->runner] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            std::getline(stat, text);
            const auto close = text.rfind(") ");
            return !stat || close == std::string::npos || text.substr(close + 2, 1) == "Z";
        };
        if (!waitFor(dead, 30s))
            return std::nullopt;
        return running;
    }

    // A folder whose scancel refuses the first cancel (and notes its job id in "refused"), then
    // cancels as Slurm's own does: for PATH.
    std::filesystem::path binRefusingTheFirstCancel() const {
        const std::filesystem::path bin = root.path() / "bin";
        test::writeFile(bin / "scancel", R"(#!/bin/sh
refused="$(dirname "$0")/refused"
if [ ! -e "$refused" ]; then
    echo "$1" >"$refused"
    echo 'scancel: error: Socket timed out' >&2
    exit 1
fi
exec /usr/bin/scancel "$@"
)");
        std::filesystem::permissions(bin / "scancel", std::filesystem::perms::owner_all);
        return bin;
    }

    // What squeue says of Slurm job id now ("PENDING", "RUNNING"; empty once it is gone).
    static std::string squeueState(std::int64_t id) {
        std::string state =
            test::runProcess("/usr/bin/squeue", {"-h", "-o", "%T", "-j", std::to_string(id)}).out;
        while (!state.empty() && (state.back() == '\n' || state.back() == ' '))
            state.pop_back();
        return state;
    }

    test::ScopedRoot root;
    std::filesystem::path workDir = root.path() / "work";
    const Clock& m_clock = systemClock();
    std::vector<int> m_numbers;
};

TEST_F(ClusterTest, AJobsExitStatusAndOutputAreTheRunsOwn) {
    const int number = newJob("echo \"in $(pwd) as $QVBATCH_RUN\"; exit 3", {"--on", "slurm"});
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    const auto run = newestRun(number, ended);
    ASSERT_TRUE(run);
    EXPECT_EQ(runResultText(*run, true), "exit 3");
    EXPECT_GT(run->clusterJob, 0);
    EXPECT_EQ(test::readFile(jobOutputPath(number)),
              "in " + workDir.string() + " as " + std::to_string(run->id) + "\n");
    const auto history = runQvbatch({"history", std::to_string(number)});
    EXPECT_NE(history.out.find("exit 3, slurm job " + std::to_string(run->clusterJob)),
              std::string::npos)
        << history.out;
}

TEST_F(ClusterTest, ATimeoutEndsALongJobAsTimedOut) {
    const int number = newJob("sleep 300", {"--on", "slurm", "--timeout", "2s"});
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    const auto run = newestRun(number, ended);
    ASSERT_TRUE(run);
    EXPECT_EQ(runResultText(*run, true), "timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

TEST_F(ClusterTest, StopCancelsARunningJob) {
    const int number = newJob("echo started; sleep 300", {"--on", "slurm"});
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    const auto running =
        newestRun(number, [](const RunRecord& run) { return run.clusterState == "RUNNING"; });
    ASSERT_TRUE(running);
    const auto status = runQvbatch({"show", std::to_string(number)});
    EXPECT_NE(status.out.find("(slurm job " + std::to_string(running->clusterJob) + ", running)"),
              std::string::npos)
        << status.out;
    ASSERT_EQ(runQvbatch({"stop", std::to_string(number)}).status, 0);
    const auto run = newestRun(number, ended);
    ASSERT_TRUE(run);
    EXPECT_EQ(runResultText(*run, true), "stopped");
    const auto left =
        test::runProcess("/usr/bin/squeue", {"-h", "-j", std::to_string(run->clusterJob)});
    EXPECT_EQ(left.out, "") << "the Slurm job is still queued";
}

// The runner looks at its Slurm job at its interval (200 ms), not as fast as scontrol answers:
// the end of each scontrol must not cut the wait short.
TEST_F(ClusterTest, TheRunnerAsksAboutItsJobAtItsInterval) {
    const std::filesystem::path bin = root.path() / "bin";
    test::writeFile(bin / "scontrol", R"(#!/bin/sh
echo >>"$(dirname "$0")/asked"
exec /usr/bin/scontrol "$@"
)");
    std::filesystem::permissions(bin / "scontrol", std::filesystem::perms::owner_all);
    const int number = newJob("sleep 2", {"--on", "slurm"});
    const auto started = std::chrono::steady_clock::now();
    {
        const test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
        ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    }
    const auto run = newestRun(number, ended);
    ASSERT_TRUE(run);
    EXPECT_EQ(runResultText(*run, true), "ok");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string asked = test::readFile(bin / "asked");
    const auto questions = std::count(asked.begin(), asked.end(), '\n');
    EXPECT_GE(questions, 2);
    // Five a second, and some to spare for a slow machine's scontrol.
    EXPECT_LE(questions, static_cast<long>(seconds * 5) + 3) << "in " << seconds << " s";
}

// A runner whose scancel is refused asks again at its next look, so a stop ends the run long
// before the job's own time limit would.
TEST_F(ClusterTest, ARefusedCancelIsAskedAgain) {
    const std::filesystem::path bin = binRefusingTheFirstCancel();
    const std::filesystem::path refused = bin / "refused";
    const int number = newJob(heldCommand(), {"--on", "slurm", "--timeout", "60s"});
    {
        // The runner inherits its starter's PATH, and so finds the refusing scancel.
        const test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
        ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    }
    ASSERT_TRUE(newestRun(number, [](const RunRecord& run) { return inState(run, "RUNNING"); }));
    const auto asked = std::chrono::steady_clock::now();
    const auto stopped = runQvbatch({"stop", std::to_string(number)});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    const auto run = newestRun(number, ended);
    ASSERT_TRUE(run);
    EXPECT_TRUE(std::filesystem::exists(refused)) << "the first cancel was not refused";
    EXPECT_EQ(runResultText(*run, true), "stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
}

TEST_F(ClusterTest, AStartTheClusterRefusesIsOneClearFailure) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::optional<std::string> path;
        const char* expected;
    };
    const Row rows[] = {
        {"a partition that does not exist",
         {"--on", "slurm:qvbatch-no-such-partition"},
         std::nullopt,
         "could not start: sbatch: Batch job submission failed: Invalid partition name specified"},
        {"no sbatch on PATH",
         {"--on", "slurm"},
         "/nonexistent",
         "could not start: sbatch: sbatch is not on PATH"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int number = newJob("echo ran", row.options);
        {
            const test::ScopedEnv path("PATH", row.path ? row.path : std::getenv("PATH"));
            ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
        }
        const auto run = newestRun(number, ended);
        ASSERT_TRUE(run);
        EXPECT_EQ(runResultText(*run, true), row.expected);
        EXPECT_EQ(run->clusterJob, 0);
    }
}

// Two jobs that each ask for the node's 2 CPUs queue: the second waits, and says so, until the
// first has ended; then both have completed.
TEST_F(ClusterTest, JobsThatFillTheNodeQueueAndBothComplete) {
    const std::vector<std::string> options{"--on", "slurm", "--cpus", "2", "--timeout", "60s"};
    const int first = newJob(heldCommand(), options);
    const int second = newJob(heldCommand(), options);
    ASSERT_EQ(runQvbatch({"open", std::to_string(first)}).status, 0);
    const auto running =
        newestRun(first, [](const RunRecord& run) { return inState(run, "RUNNING"); });
    ASSERT_TRUE(running);
    ASSERT_EQ(runQvbatch({"open", std::to_string(second)}).status, 0);
    const auto waiting = newestRun(second, [](const RunRecord& run) { return run.clusterJob > 0; });
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waitFor([&] { return squeueState(waiting->clusterJob) == "PENDING"; }, 30s));
    // Each command that shows the runs going says where each Slurm job is.
    const std::string one = "slurm job " + std::to_string(running->clusterJob) + ", running";
    const std::string two = "slurm job " + std::to_string(waiting->clusterJob) + ", pending";
    struct Row {
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {{"show", std::to_string(second)}, {"running since: ", " (" + two + ")\n"}},
        {{"status"},
         {"running: job " + std::to_string(first) + " (" + one + ") since ",
          "running: job " + std::to_string(second) + " (" + two + ") since "}},
        {{"list"}, {"\trunning (" + one + ")\n", "\trunning (" + two + ")\n"}},
        {{"list", "--json"},
         {"\"last_result\": \"running\"", "\"slurm_job\": " + std::to_string(waiting->clusterJob) +
                                              ",\n      \"slurm_state\": \"PENDING\""}},
        {{"status", "--json"},
         {"\"slurm_job\": " + std::to_string(running->clusterJob) +
          ",\n      \"slurm_state\": \"RUNNING\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.front() +
                     (row.arguments.size() > 1 ? " " + row.arguments[1] : ""));
        const auto shown = runQvbatch(row.arguments);
        for (const std::string& expected : row.expected)
            EXPECT_NE(shown.out.find(expected), std::string::npos) << expected << " in\n"
                                                                   << shown.out;
    }
    EXPECT_EQ(squeueState(running->clusterJob), "RUNNING");
    release();
    for (const int number : {first, second}) {
        SCOPED_TRACE(number);
        const auto run = newestRun(number, ended);
        ASSERT_TRUE(run);
        EXPECT_EQ(runResultText(*run, true), "ok");
    }
}

// A job that does not allow overlap counts its run as going while the Slurm job still waits
// for the node: a second start is skipped, and no second Slurm job is submitted.
TEST_F(ClusterTest, OverlapOffSkipsAStartWhileTheSlurmJobIsPending) {
    const int filler = newJob(heldCommand(), {"--on", "slurm", "--cpus", "2", "--timeout", "60s"});
    const int number = newJob("echo ran", {"--on", "slurm", "--overlap", "skip"});
    ASSERT_EQ(runQvbatch({"open", std::to_string(filler)}).status, 0);
    ASSERT_TRUE(newestRun(filler, [](const RunRecord& run) { return inState(run, "RUNNING"); }));
    ASSERT_EQ(runQvbatch({"open", std::to_string(number)}).status, 0);
    const auto pending = newestRun(number, [](const RunRecord& run) { return run.clusterJob > 0; });
    ASSERT_TRUE(pending);
    ASSERT_TRUE(waitFor([&] { return squeueState(pending->clusterJob) == "PENDING"; }, 30s));
    const auto again = runQvbatch({"open", std::to_string(number)});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("previous run still running"), std::string::npos) << again.err;
    EXPECT_EQ(squeueState(pending->clusterJob), "PENDING");
    release();
    // The skip is the newest row now: the run is the one before it.
    std::optional<std::vector<RunRecord>> rows;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto history = RunHistory::open(RunHistory::systemHistoryPath(), m_clock);
            rows = history ? history->runs(number, 10) : std::nullopt;
            return rows && rows->size() == 2 && ended(rows->back());
        },
        60s));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ(runResultText(rows->front(), true), "skipped: previous run still running");
    EXPECT_EQ(rows->back().id, pending->id);
    EXPECT_EQ(runResultText(rows->back(), true), "ok");
}

// A runner killed outright leaves its Slurm job going: the run stays running, and says where its
// Slurm job is and that its runner is gone, for as long as Slurm has it pending or running; once
// it has ended there, the run is closed with the Slurm job's own result.
TEST_F(ClusterTest, ARunWhoseRunnerDiesStaysRunningWhileItsSlurmJobGoesOn) {
    const int number = newJob(heldCommand() + "; exit 3", {"--on", "slurm", "--timeout", "60s"});
    const auto running = runWithoutItsRunner(number);
    ASSERT_TRUE(running);
    const std::string place = "slurm job " + std::to_string(running->clusterJob) + ", running";
    const auto shown = runQvbatch({"show", std::to_string(number)});
    EXPECT_NE(shown.out.find("(" + place + ", runner gone)"), std::string::npos) << shown.out;
    const auto status = runQvbatch({"status"});
    EXPECT_NE(status.out.find("(" + place + ", runner gone) since "), std::string::npos)
        << status.out;
    const auto history = RunHistory::open(RunHistory::systemHistoryPath(), m_clock);
    ASSERT_TRUE(history);
    const auto rows = history->runs(number, 1);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front().result, RunResult::Running);
    EXPECT_TRUE(rows->front().runnerGone);
    EXPECT_EQ(squeueState(running->clusterJob), "RUNNING");
    release();
    // Slurm ends the job while nobody reads the history: the read that comes later records the
    // job's own end, not its own moment.
    std::int64_t endedAt = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto jobs = queuedJobStates({running->clusterJob}, 10s);
            const auto job = jobs.find(running->clusterJob);
            if (job != jobs.end() && job->second.ended())
                endedAt = job->second.endTime;
            return endedAt > 0;
        },
        60s));
    ASSERT_TRUE(waitFor([&] { return m_clock.now() > endedAt + 1; }, 10s));
    const auto run = newestRun(number, ended);
    ASSERT_TRUE(run);
    EXPECT_EQ(runResultText(*run, true), "exit 3");
    EXPECT_EQ(run->clusterState, "FAILED");
    EXPECT_EQ(run->end, endedAt);
    const auto listed = runQvbatch({"history", std::to_string(number)});
    EXPECT_NE(
        listed.out.find("exit 3, slurm job " + std::to_string(run->clusterJob) + ", runner gone\n"),
        std::string::npos)
        << listed.out;
}

// stop reaches a run whose runner is gone through its Slurm job, never through the runner's stale
// id: the job is cancelled, and the next read records the run as stopped. A scancel that fails
// is said, and the run goes on.
TEST_F(ClusterTest, StopCancelsTheSlurmJobOfARunWhoseRunnerIsGone) {
    const int number = newJob(heldCommand(), {"--on", "slurm", "--timeout", "60s"});
    const auto running = runWithoutItsRunner(number);
    ASSERT_TRUE(running);

    const std::filesystem::path bin = root.path() / "bin";
    test::writeFile(bin / "scancel",
                    "#!/bin/sh\necho \"scancel: error: Kill job error on job id $1: "
                    "Access/permission denied\" >&2\nexit 1\n");
    std::filesystem::permissions(bin / "scancel", std::filesystem::perms::owner_all);
    {
        const test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
        const auto refused = runQvbatch({"stop", std::to_string(number)});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("cannot stop job " + std::to_string(number) +
                                   ": scancel: Kill job error on job id " +
                                   std::to_string(running->clusterJob) +
                                   ": Access/permission denied\n"),
                  std::string::npos)
            << refused.err;
    }
    EXPECT_EQ(squeueState(running->clusterJob), "RUNNING");

    const auto stopped = runQvbatch({"stop", std::to_string(number)});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    const auto run = newestRun(number, ended);
    ASSERT_TRUE(run);
    EXPECT_EQ(runResultText(*run, true), "stopped");
    // Recorded by the read from what Slurm said, which only a cancel makes CANCELLED here.
    EXPECT_EQ(run->clusterState, "CANCELLED");
    EXPECT_TRUE(run->runnerGone);
    const auto state = test::runProcess("/usr/bin/squeue", {"-h", "--states=all", "-o", "%T", "-j",
                                                            std::to_string(running->clusterJob)});
    EXPECT_EQ(state.out, "CANCELLED\n");
}

// A cancel that fails does not keep stop from the job's other runs: each is asked, and the
// failure is what stop says. Either run may still wait for the node: a pending Slurm job is
// cancelled as a running one is.
TEST_F(ClusterTest, StopAsksEveryRunAlsoAfterACancelThatFailed) {
    const int number =
        newJob(heldCommand(), {"--on", "slurm", "--timeout", "60s", "--overlap", "allow"});
    const auto first = runWithoutItsRunner(number, nullptr);
    ASSERT_TRUE(first);
    const auto second = runWithoutItsRunner(number, nullptr);
    ASSERT_TRUE(second);
    ASSERT_NE(first->clusterJob, second->clusterJob);
    const std::filesystem::path bin = binRefusingTheFirstCancel();
    {
        const test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
        const auto refused = runQvbatch({"stop", std::to_string(number)});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(": scancel: Socket timed out\n"), std::string::npos)
            << refused.err;
    }
    const std::string refusedJob = test::readFile(bin / "refused");
    ASSERT_TRUE(refusedJob == std::to_string(first->clusterJob) + "\n" ||
                refusedJob == std::to_string(second->clusterJob) + "\n")
        << refusedJob;
    const std::int64_t other = refusedJob == std::to_string(first->clusterJob) + "\n"
                                   ? second->clusterJob
                                   : first->clusterJob;
    const auto stateOf = [](std::int64_t id) {
        return test::runProcess("/usr/bin/squeue",
                                {"-h", "--states=all", "-o", "%T", "-j", std::to_string(id)})
            .out;
    };
    EXPECT_TRUE(waitFor([&] { return stateOf(other) == "CANCELLED\n"; }, 30s)) << stateOf(other);
    const std::string left =
        squeueState(other == first->clusterJob ? second->clusterJob : first->clusterJob);
    EXPECT_TRUE(left == "RUNNING" || left == "PENDING") << left;
}

} // namespace
} // namespace qv
