#include "shared/slurm/slurm.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        submission.timeoutSeconds = row.timeout;
        const auto arguments = sbatchArguments(submission);
        EXPECT_EQ(std::count(arguments.begin(), arguments.end(), row.expected), 1);
    }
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
        ASSERT_TRUE(job);
        EXPECT_EQ(job->state, row.state);
        EXPECT_EQ(job->exitCode, row.exitCode);
        EXPECT_EQ(job->signal, row.signal);
        EXPECT_EQ(job->reason, row.reason);
        EXPECT_EQ(job->ended(), row.ended);
    }
    EXPECT_EQ(parseJobState("slurm_load_jobs error: Invalid job id specified\n"), std::nullopt);
    EXPECT_EQ(parseJobState("JobId=1 MyJobState=RUNNING"), std::nullopt);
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

    const std::vector<std::string> environment{"GIVEN=yes"};
    EXPECT_EQ(runClusterCommand("sh", {"-c", "echo \"$GIVEN${HOME:-}\""}, &environment,
                                std::chrono::seconds(10))
                  .out,
              "yes\n");

    const CommandOutput missing =
        runClusterCommand("qvbatch-no-such-program", {}, nullptr, std::chrono::seconds(10));
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.message(), "qvbatch-no-such-program is not on PATH");

    const auto before = std::chrono::steady_clock::now();
    const CommandOutput slow =
        runClusterCommand("sleep", {"30"}, nullptr, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(slow.status, -1);
    EXPECT_EQ(slow.message(), "no answer within 0 s");
}

} // namespace
} // namespace qv
