// Whole-process wall time of one run through the runner: `qvbatch run-object H` of a job whose
// command is `true`, and `qvbatch open N` (which returns once its runner is started), against the
// floor `sh -c true`, the shell the runner itself starts. The three run interleaved, so all see
// the same machine load, and their medians are compared; the goal for the runner is at most 5
// times the floor.
#include "bench/support/benchsupport.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A system root with one job, whose command is `true`, due in 2030.
class Root : public qv::bench::BenchRoot {
public:
    Root()
        : m_handle(handle(newJob({"--name", "quick", "--command", "true", "--at",
                                  "2030-01-01 00:00", "--repeat", "days"}))) {}

    // Runs program (qvbatch of the build, or one on PATH) to its end; its wall time in seconds.
    double run(const std::string& program, const std::vector<std::string>& arguments) const {
        qv::test::ProcessOptions quiet = options();
        quiet.captureOutput = false;
        return qv::bench::runSeconds(program == "qvbatch" ? qv::test::binDirectory() / "qvbatch"
                                                          : fs::path(program),
                                     arguments, quiet);
    }

    const std::string m_handle;
};

using qv::bench::median;

void BM_RunnerAgainstShellRatio(benchmark::State& state) {
    const Root root;
    std::vector<double> shell;
    std::vector<double> runner;
    std::vector<double> open;
    for (auto _ : state) {
        shell.push_back(root.run("/bin/sh", {"-c", "true"}));
        runner.push_back(root.run("qvbatch", {"run-object", root.m_handle}));
        open.push_back(root.run("qvbatch", {"open", "1"}));
        state.SetIterationTime(shell.back() + runner.back() + open.back());
    }
    state.counters["sh_ms"] = median(shell) * 1e3;
    state.counters["runner_ms"] = median(runner) * 1e3;
    state.counters["open_ms"] = median(open) * 1e3;
    state.counters["runner_ratio"] = median(runner) / median(shell);
    state.counters["open_ratio"] = median(open) / median(shell);
}

BENCHMARK(BM_RunnerAgainstShellRatio)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(41);

} // namespace

BENCHMARK_MAIN();
