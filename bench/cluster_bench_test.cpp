// cluster_bench without a cluster: one line that says why, and exit status 1, before any
// benchmark runs.
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs the cluster_bench program once per table row and checks how it refuses to start. Each row's
// variables are added to a copy of this process's environment with both cluster variables taken
// out, so settings on the developer's machine cannot change the outcome.
struct MissingClusterRow {
    const char* name;
    std::vector<std::string> environment; // over this process's, without the cluster's
    std::string says;
};

TEST(ClusterBenchTest, RefusesInOneLineWithoutACluster) {
    const MissingClusterRow rows[] = {
        {"no cluster named", {}, "cluster_bench: no Slurm cluster (SLURM_CONF or "},
        {"no partition named",
         {"SLURM_CONF=/nonexistent/slurm.conf"},
         "cluster_bench: no Slurm cluster (SLURM_CONF or "},
        {"a configuration that is not there",
         {"SLURM_CONF=/nonexistent/slurm.conf", "QVBATCH_TEST_SLURM_PARTITION=qvtest"},
         "cluster_bench: SLURM_CONF names no file: /nonexistent/slurm.conf\n"},
    };
    for (const MissingClusterRow& row : rows) {
        SCOPED_TRACE(row.name);
        qv::test::ProcessOptions options;
        options.environment =
            qv::test::environmentWithout({"SLURM_CONF", "QVBATCH_TEST_SLURM_PARTITION"});
        // Added after the removal, so the first row, which adds nothing, runs with neither
        // variable set.
        options.environment->insert(options.environment->end(), row.environment.begin(),
                                    row.environment.end());
        const auto ran = qv::test::runProcess(QVBATCH_CLUSTER_BENCH, {}, options);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.out, "") << "no benchmark runs";
        // Two rows give only the start of the message. The third includes the newline, so nothing
        // may follow the path on that line.
        EXPECT_TRUE(ran.err.starts_with(row.says)) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    }
}

} // namespace
