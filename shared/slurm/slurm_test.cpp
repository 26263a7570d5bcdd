/*
 * Checks, mostly with tables of inputs and expected values, how Slurm is spoken to: the arguments
 * built for sbatch and squeue, the reading of what sbatch, scontrol and squeue print, and the
 * turning of an ended job into a run's end. These tests work on strings and plain values, so they
 * need no cluster. The last test does start child processes and needs sh and sleep on PATH. Table
 * rows run under SCOPED_TRACE, so a failure names its row.
 */
#include "shared/slurm/slurm.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The first check compares the whole vector, so order counts too, and the requests left at their
// defaults (partition, cpus, memory, time) must add no argument at all. The blank in the directory
// and the quotes in the command stay as they are, since each element is one argument that no shell
// splits.
TEST(SbatchArguments, EveryRequestIsOneWordAndTheCommandIsWrappedAsGiven) {
    ClusterSubmission submission;
    submission.command = "echo \"a b\"; exit 3";
    submission.directory = "/home/u/my dir";
    submission.output = "/r/output/5.20300101-100000.42.log";
    submission.jobName = "qvbatch-5";
    EXPECT_EQ(sbatchArguments(submission),
              (std::vector<std::string>{"--parsable", "--export=ALL", "--job-name=qvbatch-5",
                                        "--output=/r/output/5.20300101-100000.42.log",
                                        "--chdir=/home/u/my dir", "--wrap=echo \"a b\"; exit 3"}));
    struct Row {
        const char* name;
        int timeout;
        const char* expected;
    };
    const Row rows[] = {
        {"a second is a minute", 1, "--time=1"},
        {"a minute", 60, "--time=1"},
        {"past a minute", 61, "--time=2"},
        {"two hours", 7200, "--time=120"},
    };
    // Only the timeout changes from row to row. Seconds round up to minutes, so 61 gives 2;
    // rounding down would turn 1 into --time=0, which Slurm takes as no limit.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        submission.timeoutSeconds = row.timeout;
        const auto arguments = sbatchArguments(submission);
        // A count of exactly one fails on a missing argument and on a repeated one.
        EXPECT_EQ(std::count(arguments.begin(), arguments.end(), row.expected), 1);
    }
    // The timeout is still 7200 from the last row, so here every optional request is set at once.
    submission.partition = "long";
    submission.cpus = 2;
    submission.memory = "4G";
    const auto arguments = sbatchArguments(submission);
    for (const char* given : {"--partition=long", "--cpus-per-task=2", "--mem=4G"}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(std::count(arguments.begin(), arguments.end(), given), 1);
    }
    EXPECT_EQ(arguments.back(), "--wrap=echo \"a b\"; exit 3");
}

TEST(SubmittedJob, TheIdOfParsableOutputOnly) {
    EXPECT_EQ(parseSubmittedJob("1234\n"), 1234);
    EXPECT_EQ(parseSubmittedJob("77;cluster\n"), 77);
    // An id must be a positive number that fills its field: 0, -3 and 12x are refused, and so is
    // the sentence sbatch prints without --parsable, although it holds a number.
    for (const char* bad : {"", "\n", "Submitted batch job 12\n", "0\n", "-3\n", "12x\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseSubmittedJob(bad), std::nullopt);
    }
}

TEST(JobState, ReadFromScontrolsOneLine) {
    struct Row {
        const char* name;
        const char* line;
        const char* state;
        int exitCode;
        int signal;
        const char* reason;
        bool ended;
    };
    // ExitCode reads as status:signal, so 3:0 is exit status 3 and 0:15 is signal 15. A Reason of
    // None becomes an empty reason. The job name is free text, so the row with
    // JobName=JobState=RUNNING must still give COMPLETED: a key counts only where a field begins.
    const Row rows[] = {
        {"failed",
         "JobId=1 JobName=wrap UserId=root(0) JobState=FAILED Reason=NonZeroExitCode "
         "Dependency=(null) Requeue=1 ExitCode=3:0 RunTime=00:00:00\n",
         "FAILED", 3, 0, "NonZeroExitCode", true},
        {"pending",
         "JobId=2 JobName=x JobState=PENDING Reason=Resources Dependency=(null) "
         "ExitCode=0:0",
         "PENDING", 0, 0, "Resources", false},
        {"running", "JobId=3 JobState=RUNNING Reason=None ExitCode=0:0", "RUNNING", 0, 0, "",
         false},
        {"signalled", "JobId=4 JobState=CANCELLED Reason=None ExitCode=0:15", "CANCELLED", 0, 15,
         "", true},
        {"a job name that looks like a field",
         "JobId=5 JobName=JobState=RUNNING "
         "JobState=COMPLETED Reason=None ExitCode=0:0",
         "COMPLETED", 0, 0, "", true},
        {"timed out", "JobId=6 JobState=TIMEOUT Reason=TimeLimit ExitCode=0:15", "TIMEOUT", 0, 15,
         "TimeLimit", true},
        {"node failed", "JobId=7 JobState=NODE_FAIL Reason=NodeDown ExitCode=0:0", "NODE_FAIL", 0,
         0, "NodeDown", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto job = parseJobState(row.line);
        // The lines below dereference job, so a row that does not parse must end the test here.
        ASSERT_TRUE(job);
        EXPECT_EQ(job->state, row.state);
        EXPECT_EQ(job->exitCode, row.exitCode);
        EXPECT_EQ(job->signal, row.signal);
        EXPECT_EQ(job->reason, row.reason);
        EXPECT_EQ(job->ended(), row.ended);
    }
    EXPECT_EQ(parseJobState("slurm_load_jobs error: Invalid job id specified\n"), std::nullopt);
    // A key that merely ends in JobState is another key.
    EXPECT_EQ(parseJobState("JobId=1 MyJobState=RUNNING"), std::nullopt);
}

// The ids keep the order given, 12 before 7. Without --states=all squeue leaves out jobs that have
// ended. Each format field carries a bar as its suffix, which is why a line also ends in one.
TEST(QueuedJobs, OneSqueueAsksForEveryIdInAnyState) {
    EXPECT_EQ(
        squeueArguments({12, 7, 1234}),
        (std::vector<std::string>{"--jobs=12,7,1234", "--states=all", "--noheader",
                                  "--Format=JobID:|,State:|,exit_code:|,EndTime:|,Reason:|"}));
}

// exit_code is the raw wait status: 768 is exit 3, 9 is signal 9.
TEST(QueuedJobs, ReadFromSqueuesLinesByJobId) {
    struct Row {
        const char* name;
        const char* line;
        std::int64_t id;
        const char* state;
        int exitCode;
        int signal;
        const char* reason;
        std::int64_t endTime;
    };
    // The exit status sits above the low eight bits of the wait status: 65280 / 256 is 255. Reason
    // comes last because it may hold bars itself: the first four bars separate fields and the
    // final one closes the line. The end time must be a number as a whole, or 2027-01-03T19:40:12
    // would read as 2027 instead of 0.
    const Row rows[] = {
        {"failed with exit 3", "1|FAILED|768|1799003538|NonZeroExitCode|", 1, "FAILED", 3, 0,
         "NonZeroExitCode", 1799003538},
        {"killed by a signal", "2|FAILED|9|1799003539|JobLaunchFailure|", 2, "FAILED", 0, 9,
         "JobLaunchFailure", 1799003539},
        {"completed", "3|COMPLETED|0|1799003540|None|", 3, "COMPLETED", 0, 0, "", 1799003540},
        {"pending", "4|PENDING|0|N/A|Resources|", 4, "PENDING", 0, 0, "Resources", 0},
        {"exit 255", "5|FAILED|65280|1799003541|NonZeroExitCode|", 5, "FAILED", 255, 0,
         "NonZeroExitCode", 1799003541},
        {"a reason with blanks and bars", "6|PENDING|0|Unknown|(Nodes required|unavailable)|", 6,
         "PENDING", 0, 0, "(Nodes required|unavailable)", 0},
        {"an end time that is not the epoch's", "7|COMPLETED|0|2027-01-03T19:40:12|None|", 7,
         "COMPLETED", 0, 0, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto jobs = parseQueuedJobs(std::string(row.line) + "\n");
        ASSERT_EQ(jobs.size(), 1U);
        ASSERT_EQ(jobs.begin()->first, row.id);
        const ClusterJobState& job = jobs.begin()->second;
        EXPECT_EQ(job.state, row.state);
        EXPECT_EQ(job.exitCode, row.exitCode);
        EXPECT_EQ(job.signal, row.signal);
        EXPECT_EQ(job.reason, row.reason);
        EXPECT_EQ(job.endTime, row.endTime);
    }
    // Several at once, in squeue's order; lines that do not read so are left out.
    const auto jobs = parseQueuedJobs("3|CANCELLED|0|1799003538|Priority|\n"
                                      "1|FAILED|768|1799003538|NonZeroExitCode|\n"
                                      "slurm_load_jobs error: Invalid job id specified\n"
                                      "x|RUNNING|0|NONE|None|\n"
                                      "8|RUNNING|zero|NONE|None|\n"
                                      "9||0|NONE|None|\n"
                                      "10|RUNNING|0|NONE|None\n"
                                      "11|RUNNING|0|None|\n"
                                      "4|RUNNING|0|NONE|None|");
    // Jobs 3, 1 and 4 remain. The others fall out for an id or status that is not a number, an
    // empty state, no closing bar (10) or a field too few (11).
    ASSERT_EQ(jobs.size(), 3U);
    EXPECT_EQ(jobs.at(3).state, "CANCELLED");
    EXPECT_EQ(jobs.at(1).exitCode, 3);
    // The last line counts even without a line end.
    EXPECT_EQ(jobs.at(4).state, "RUNNING");
    EXPECT_TRUE(parseQueuedJobs("").empty());
}

TEST(ClusterJobEnd, EachEndedStateIsARunsEnd) {
    using Kind = CommandEnd::Kind;
    struct Row {
        const char* name;
        const char* state;
        int exitCode;
        int signal;
        bool cancelledAtTimeout;
        Kind kind;
        int code;
        const char* error;
    };
    // The state is looked at before the exit code: CANCELLED with signal 15 is Stopped with code
    // 0, not Signalled with 15. Only cancelledAtTimeout tells the two CANCELLED rows apart.
    const Row rows[] = {
        {"completed", "COMPLETED", 0, 0, false, Kind::Exited, 0, ""},
        {"failed", "FAILED", 3, 0, false, Kind::Exited, 3, ""},
        {"killed", "FAILED", 0, 9, false, Kind::Signalled, 9, ""},
        {"out of memory", "OUT_OF_MEMORY", 0, 9, false, Kind::Signalled, 9, ""},
        {"cancelled", "CANCELLED", 0, 15, false, Kind::Stopped, 0, ""},
        {"cancelled at the run's timeout", "CANCELLED", 0, 15, true, Kind::TimedOut, 0, ""},
        {"preempted", "PREEMPTED", 0, 0, false, Kind::Stopped, 0, ""},
        {"its time limit", "TIMEOUT", 0, 15, false, Kind::TimedOut, 0, ""},
        {"its deadline", "DEADLINE", 0, 0, false, Kind::TimedOut, 0, ""},
        {"node failed", "NODE_FAIL", 0, 0, false, Kind::Failed, 0, "cluster: node failed"},
        {"boot failed", "BOOT_FAIL", 0, 0, false, Kind::Failed, 0, "cluster: node failed"},
        {"anything else", "SPECIAL_EXIT", 0, 0, false, Kind::Failed, 0,
         "cluster: slurm job 42 ended SPECIAL_EXIT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClusterJobState state;
        state.state = row.state;
        state.exitCode = row.exitCode;
        state.signal = row.signal;
        const CommandEnd end = clusterJobEnd(42, state, row.cancelledAtTimeout);
        EXPECT_EQ(end.kind, row.kind);
        EXPECT_EQ(end.code, row.code);
        EXPECT_EQ(end.error, row.error);
    }
}

TEST(ClusterCommand, CapturesOutputAndStatusAndSaysWhatIsMissing) {
    const CommandOutput said =
        runClusterCommand("sh",
                          {"-c", "echo out; echo 'sbatch: error: Batch job submission "
                                 "failed: Invalid partition name specified' >&2; exit 1"},
                          nullptr, std::chrono::seconds(10));
    EXPECT_TRUE(said.started);
    EXPECT_EQ(said.status, 1);
    EXPECT_EQ(said.out, "out\n");
    EXPECT_EQ(said.message(), "Batch job submission failed: Invalid partition name specified");

    // A given environment replaces this process's own: an inherited HOME would show up after the
    // yes. It holds no PATH, yet sh must still be found.
    const std::vector<std::string> environment{"GIVEN=yes"};
    EXPECT_EQ(runClusterCommand("sh", {"-c", "echo \"$GIVEN${HOME:-}\""}, &environment,
                                std::chrono::seconds(10))
                  .out,
              "yes\n");

    const CommandOutput missing =
        runClusterCommand("qvbatch-no-such-program", {}, nullptr, std::chrono::seconds(10));
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.message(), "qvbatch-no-such-program is not on PATH");

    // The 10 s bound leaves room for a slow machine but lies well below the 30 s of sleep, so
    // waiting for the program's own end would fail.
    const auto before = std::chrono::steady_clock::now();
    const CommandOutput slow =
        runClusterCommand("sleep", {"30"}, nullptr, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(slow.status, -1);
    // The limit is told in whole seconds, so 300 ms shows as 0.
    EXPECT_EQ(slow.message(), "no answer within 0 s");
}

} // namespace
} // namespace qv
