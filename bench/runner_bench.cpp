// Whole-process wall time of one run through the runner: `qvbatch run-object H` of a job whose
// command is `true`, and `qvbatch open N` (which returns once its runner is started), against the
// floor `sh -c true`, the shell the runner itself starts. The three run interleaved, so all see
// the same machine load, and their medians are compared; the goal for the runner is at most 5
// times the floor.
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Root {
public:
    Root() {
        if (run("qvbatch", {"new", "--name", "quick", "--command", "true", "--at",
                            "2030-01-01 00:00", "--repeat", "days"}) < 0)
            std::abort();
        qv::test::ProcessOptions options = optionsFor();
        qv::test::ChildProcess show(qv::test::binDirectory() / "qvbatch", {"show", "1"}, options);
        if (show.exitCode(std::chrono::seconds(60)) != 0)
            std::abort();
        std::istringstream lines(show.output());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("handle: "))
                m_handle = line.substr(8);
        if (m_handle.empty())
            std::abort();
    }

    qv::test::ProcessOptions optionsFor() const {
        qv::test::ProcessOptions options;
        options.environment = {"QVBATCH_ROOT=" + m_dir.path().string(), "PATH=/usr/bin:/bin",
                               "TZ=UTC", "HOME=" + m_dir.path().string()};
        return options;
    }

    // Runs program (qvbatch of the build, or one on PATH) to its end; its wall time in seconds.
    double run(const std::string& program, const std::vector<std::string>& arguments) const {
        qv::test::ProcessOptions options = optionsFor();
        options.captureOutput = false;
        const fs::path path =
            program == "qvbatch" ? qv::test::binDirectory() / "qvbatch" : fs::path(program);
        const auto start = std::chrono::steady_clock::now();
        qv::test::ChildProcess child(path, arguments, options);
        if (child.exitCode(std::chrono::seconds(60)) != 0)
            std::abort();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    qv::test::TempDir m_dir;
    std::string m_handle;
};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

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
