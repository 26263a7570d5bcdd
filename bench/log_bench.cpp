// Whole-process cost of one `log` append against the cheapest possible process, /bin/true.
// Jobs run log once per entry, so its start-up is what they pay. The ratio benchmark runs the
// two interleaved, so both see the same machine load, and compares their medians; the goal is a
// ratio of at most 1.0.
#include "bench/support/benchsupport.h"
#include "shared/logfile/logfile.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A system root and a working directory holding a fresh log, removed at exit.
class Workspace {
public:
    Workspace() {
        fs::create_directories(m_dir.path() / "cwd");
        if (!qv::initializeLogFile(m_dir.path() / "cwd" / qv::kLogFileName))
            std::abort();
        m_options.environment = qv::bench::rootEnvironment(m_dir.path() / "root", m_dir.path());
        m_options.workingDirectory = m_dir.path() / "cwd";
        m_options.captureOutput = false;
    }

    // Runs program to its end in the working directory; its wall time in seconds.
    double run(const std::vector<std::string>& argv) const {
        return qv::bench::runSeconds(argv.front(), {argv.begin() + 1, argv.end()}, m_options);
    }

private:
    qv::test::TempDir m_dir;
    qv::test::ProcessOptions m_options;
};

const std::vector<std::string> kLogAppend = {(qv::test::binDirectory() / "log").string(), "BENCH",
                                             "one append"};
const std::vector<std::string> kTrue = {"/bin/true"};

void runProcess(benchmark::State& state, const std::vector<std::string>& argv) {
    Workspace workspace;
    workspace.run(argv); // the first run of log creates the boot files
    for (auto _ : state)
        state.SetIterationTime(workspace.run(argv));
}

void BM_LogAppendProcess(benchmark::State& state) {
    runProcess(state, kLogAppend);
}
void BM_TrueProcess(benchmark::State& state) {
    runProcess(state, kTrue);
}

using qv::bench::median;

// Medians, not means: a neighbour's burst of load would otherwise decide the ratio.
void BM_LogVsTrueRatio(benchmark::State& state) {
    Workspace workspace;
    workspace.run(kLogAppend);
    std::vector<double> logTimes;
    std::vector<double> trueTimes;
    for (auto _ : state) {
        trueTimes.push_back(workspace.run(kTrue));
        logTimes.push_back(workspace.run(kLogAppend));
        state.SetIterationTime(trueTimes.back() + logTimes.back());
    }
    const double logMedian = median(logTimes);
    const double trueMedian = median(trueTimes);
    state.counters["log_us"] = logMedian * 1e6;
    state.counters["true_us"] = trueMedian * 1e6;
    state.counters["ratio"] = logMedian / trueMedian;
}

BENCHMARK(BM_LogAppendProcess)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrueProcess)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogVsTrueRatio)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace

BENCHMARK_MAIN();
