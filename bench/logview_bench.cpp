// The viewer's load of a full log (2000 entries) with the shown list rebuilt for one weekday,
// against a plain read of the same 402201 bytes: the least any load must cost. The ratio
// benchmark runs the two interleaved, so both see the same machine load, and compares their
// medians; the goal is a ratio of at most 5.
#include "bench/support/benchsupport.h"
#include "shared/logfile/logfile.h"
#include "testsupport/testenv.h"
#include "viewer/logview.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kStamps[] = {"Sun Jan 04 10:00:00 2026", "Mon Jan 05 10:00:00 2026",
                                   "Tue Feb 03 10:00:00 2026", "Wed Mar 04 10:00:00 2026",
                                   "Thu Apr 02 10:00:00 2026", "Fri May 01 10:00:00 2026",
                                   "Sat Jun 06 10:00:00 2026"};
constexpr int kMonday = 1;

// A log whose 2000 slots all hold entries, a seventh of them Monday's, wrapped at slot 501.
class FullLog {
public:
    FullLog() {
        std::string text = qv::formatLogHeader(501) + "\n";
        for (int slot = 1; slot <= qv::kLogSlotCount; ++slot) {
            text += qv::formatLogEntry(kStamps[slot % 7], "JOB" + std::to_string(slot % 40),
                                       "ended, exit status 0");
            text += '\n';
        }
        if (text.size() != static_cast<std::size_t>(qv::kLogFileBytes))
            std::abort();
        qv::test::writeFile(path(), text);
    }
    fs::path path() const { return m_dir.path() / qv::kLogFileName; }

private:
    qv::test::TempDir m_dir;
};

using qv::bench::secondsSince;

double loadAndFilter(qv::LogView& view, const fs::path& path) {
    const auto start = std::chrono::steady_clock::now();
    if (!view.refresh(path))
        std::abort();
    view.chooseDay(kMonday);
    benchmark::DoNotOptimize(view.shown().data());
    return secondsSince(start);
}

double plainRead(const fs::path& path) {
    static std::array<char, qv::kLogFileBytes> buffer;
    const auto start = std::chrono::steady_clock::now();
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        std::abort();
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t n = ::read(file, buffer.data() + total, buffer.size() - total);
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    ::close(file);
    benchmark::DoNotOptimize(buffer.data());
    if (total != buffer.size())
        std::abort();
    return secondsSince(start);
}

void BM_LoadAndDayFilter(benchmark::State& state) {
    const FullLog log;
    qv::LogView view;
    for (auto _ : state)
        state.SetIterationTime(loadAndFilter(view, log.path()));
    state.counters["shown"] = static_cast<double>(view.shown().size());
}

void BM_PlainRead(benchmark::State& state) {
    const FullLog log;
    for (auto _ : state)
        state.SetIterationTime(plainRead(log.path()));
}

using qv::bench::median;

// Medians, not means: a neighbour's burst of load would otherwise decide the ratio.
void BM_LoadVsReadRatio(benchmark::State& state) {
    const FullLog log;
    qv::LogView view;
    std::vector<double> loadTimes;
    std::vector<double> readTimes;
    for (auto _ : state) {
        readTimes.push_back(plainRead(log.path()));
        loadTimes.push_back(loadAndFilter(view, log.path()));
        state.SetIterationTime(readTimes.back() + loadTimes.back());
    }
    const double loadMedian = median(loadTimes);
    const double readMedian = median(readTimes);
    state.counters["load_us"] = loadMedian * 1e6;
    state.counters["read_us"] = readMedian * 1e6;
    state.counters["ratio"] = loadMedian / readMedian;
}

BENCHMARK(BM_LoadAndDayFilter)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRead)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadVsReadRatio)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

} // namespace

BENCHMARK_MAIN();
