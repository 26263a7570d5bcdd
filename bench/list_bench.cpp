// Whole-process cost of `qvbatch list` over 1,000 jobs, each with 100 runs in its history, against
// the same 1,000 jobs with none: the list's last-result column is what the history adds. The two
// run interleaved, so both see the same machine load, and their medians are compared; the goal is
// a ratio of at most 1.5.
#include "platform/clock.h"
#include "shared/runhistory/runhistory.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kJobs = 1000;
constexpr int kRunsEach = 100;

// Two system roots with the same jobs, one with a full history, removed at exit.
class Roots {
public:
    Roots() {
        for (int job = 1; job <= kJobs; ++job)
            run(m_plain, {"new", "--name", "job" + std::to_string(job), "--command", "true", "--at",
                          "2030-01-01 00:00", "--repeat", "days"});
        fs::copy(m_plain, m_full, fs::copy_options::recursive);
        const qv::FixedClock clock(1900000000);
        auto history = qv::RunHistory::open(m_full / "runs.db", clock);
        if (!history)
            std::abort();
        for (int run = 0; run < kRunsEach; ++run)
            for (int job = 1; job <= kJobs; ++job)
                if (!history->recordNotStarted(job, static_cast<std::uint32_t>(job),
                                               1900000000 + run, qv::RunResult::CouldNotStart,
                                               "bench"))
                    std::abort();
    }

    // Runs qvbatch with arguments on root to its end; its wall time in seconds.
    double run(const fs::path& root, const std::vector<std::string>& arguments) const {
        qv::test::ProcessOptions options;
        options.environment = {"QVBATCH_ROOT=" + root.string(), "PATH=/usr/bin:/bin", "TZ=UTC",
                               "HOME=" + m_dir.path().string()};
        options.captureOutput = false;
        const auto start = std::chrono::steady_clock::now();
        qv::test::ChildProcess child(qv::test::binDirectory() / "qvbatch", arguments, options);
        if (child.exitCode(std::chrono::seconds(60)) != 0)
            std::abort();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    qv::test::TempDir m_dir;
    fs::path m_plain = m_dir.path() / "plain";
    fs::path m_full = m_dir.path() / "full";
};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void BM_ListWithAndWithoutHistoryRatio(benchmark::State& state) {
    const Roots roots;
    std::vector<double> plain;
    std::vector<double> full;
    for (auto _ : state) {
        plain.push_back(roots.run(roots.m_plain, {"list"}));
        full.push_back(roots.run(roots.m_full, {"list"}));
        state.SetIterationTime(plain.back() + full.back());
    }
    state.counters["no_history_ms"] = median(plain) * 1e3;
    state.counters["history_ms"] = median(full) * 1e3;
    state.counters["ratio"] = median(full) / median(plain);
}

BENCHMARK(BM_ListWithAndWithoutHistoryRatio)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

} // namespace

BENCHMARK_MAIN();
