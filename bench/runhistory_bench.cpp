// The last-run lookup that listing the jobs makes: the newest run of each of 1,000 jobs, with
// 100 runs kept per job and with 1, next to the same lookup in an empty history. The summary
// line gives the full history's time as a multiple of the empty one's and of the 1-run one's: the
// lookup is meant to cost the same whether a job keeps 1 run or 100.

#include "shared/runhistory/runhistory.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kJobs = 1000;

std::filesystem::path g_folder;
const qv::FixedClock g_clock(1'700'000'000);

std::filesystem::path historyFile(int runsPerJob) {
    return g_folder / (std::to_string(runsPerJob) + "-runs") / "runs.db";
}

// Made through the module (schema) and filled in one transaction, as the runners would have
// left it: runs of all jobs interleaved, in time order.
bool makeHistory(int runsPerJob) {
    const std::filesystem::path file = historyFile(runsPerJob);
    std::filesystem::create_directories(file.parent_path());
    std::string error;
    if (!qv::RunHistory::open(file, g_clock, &error)) {
        std::fprintf(stderr, "runhistory_bench: %s\n", error.c_str());
        return false;
    }
    if (runsPerJob == 0)
        return true;
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO runs(job, handle, started, ended, result, code, reason, runner)"
                       " VALUES(?1, ?2, ?3, ?3 + 30, 1, 0, '', 4242)",
                       -1, &insert, nullptr);
    bool ok = true;
    for (int run = 0; run < runsPerJob && ok; ++run) {
        for (int job = 1; job <= kJobs && ok; ++job) {
            sqlite3_bind_int(insert, 1, job);
            sqlite3_bind_int(insert, 2, 1000 + job);
            sqlite3_bind_int64(insert, 3, 1'600'000'000 + run * 3600);
            ok = sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "runhistory_bench: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

void lastRuns(benchmark::State& state) {
    const int runsPerJob = static_cast<int>(state.range(0));
    auto history = qv::RunHistory::open(historyFile(runsPerJob), g_clock);
    const std::size_t expected = runsPerJob == 0 ? 0 : kJobs;
    for (auto _ : state) {
        const auto last = history->lastRuns();
        if (!last || last->size() != expected) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(last);
    }
}

BENCHMARK(lastRuns)->ArgName("runsPerJob")->Arg(0)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// Keeps each case's time per lookup for the summary line: the mean when repeated.
class TimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "mean";
            if (usable && !run.error_occurred)
                times[run.run_name.args] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    // A lookup's temporary tables take a little over glibc's default trim threshold, so in a loop
    // the heap would be given back and taken again on every call: on a virtual machine that costs
    // more than an empty lookup. One lookup in a listing process pays it at most once.
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    char pattern[] = "/tmp/qvbatch-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    g_folder = pattern;
    const bool made = makeHistory(0) && makeHistory(1) && makeHistory(100);
    TimeReporter reporter;
    if (made)
        benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    if (!made)
        return 1;

    auto timeOf = [&](const char* args) {
        const auto found = reporter.times.find(args);
        return found != reporter.times.end() ? found->second : 0.0;
    };
    const double empty = timeOf("runsPerJob:0");
    const double one = timeOf("runsPerJob:1");
    const double hundred = timeOf("runsPerJob:100");
    // A filter that left some of them out leaves no ratio to print.
    if (hundred > 0 && (empty > 0 || one > 0))
        std::printf("last runs of %d jobs: 100 runs each / empty history %.1fx, 100 runs each / 1 "
                    "run each %.2fx (goal about 1)\n",
                    kJobs, empty > 0 ? hundred / empty : 0.0, one > 0 ? hundred / one : 0.0);
    return 0;
}
