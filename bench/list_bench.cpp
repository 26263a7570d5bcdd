// Whole-process cost of `qvbatch list` over 1,000 jobs, each with 100 runs in its history, against
// the same 1,000 jobs with none (the list's last-result column is what the history adds), and
// against one sqlite3 script printing the same list from the same files (the peer). The two
// run interleaved, so both see the same machine load, and their medians are compared; the goal is
// a ratio of at most 1.5.
#include "bench/support/benchsupport.h"
#include "platform/clock.h"
#include "shared/runhistory/runhistory.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kJobs = 1000;
constexpr int kRunsEach = 100;

// The peer: one sqlite3 script that prints the same list from the same files: each job's number,
// name, next run (read from its record's bytes), repeat rule and its newest run's result.
constexpr const char* kPeerScript = R"(
ATTACH 'desktop.db' AS desktop; ATTACH 'runs.db' AS runs;
WITH r(number, value) AS (SELECT CAST(key AS INTEGER), value FROM profile WHERE app = 'BATCHSTRUCT'),
h(number, next, repeat) AS (SELECT number, hex(substr(value, 381, 4)), hex(substr(value, 17, 2))
  FROM r)
SELECT h.number, d.value, datetime(
  (instr('0123456789ABCDEF', substr(next, 7, 1)) - 1) * 268435456 +
  (instr('0123456789ABCDEF', substr(next, 8, 1)) - 1) * 16777216 +
  (instr('0123456789ABCDEF', substr(next, 5, 1)) - 1) * 1048576 +
  (instr('0123456789ABCDEF', substr(next, 6, 1)) - 1) * 65536 +
  (instr('0123456789ABCDEF', substr(next, 3, 1)) - 1) * 4096 +
  (instr('0123456789ABCDEF', substr(next, 4, 1)) - 1) * 256 +
  (instr('0123456789ABCDEF', substr(next, 1, 1)) - 1) * 16 +
  (instr('0123456789ABCDEF', substr(next, 2, 1)) - 1), 'unixepoch'), repeat,
  (SELECT result || ' ' || code FROM runs.runs WHERE job = h.number ORDER BY id DESC LIMIT 1)
FROM h LEFT JOIN desktop.object_data d ON d.handle = (SELECT handle FROM desktop.objects
  WHERE object_id = '<' || h.number || 'BATCHZZ>') AND d.key = 'name' ORDER BY h.number;
)";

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
        options.environment = qv::bench::rootEnvironment(root, m_dir.path());
        options.captureOutput = false;
        return qv::bench::runSeconds(qv::test::binDirectory() / "qvbatch", arguments, options);
    }

    // The peer script over root's files, to its end; its wall time in seconds.
    double runPeer(const fs::path& root) const {
        qv::test::ProcessOptions options;
        options.environment = {"PATH=/usr/bin:/bin", "TZ=UTC"};
        options.workingDirectory = root;
        options.captureOutput = false;
        return qv::bench::runSeconds("/usr/bin/sqlite3", {"profile.db", kPeerScript}, options);
    }

    qv::test::TempDir m_dir;
    fs::path m_plain = m_dir.path() / "plain";
    fs::path m_full = m_dir.path() / "full";
};

using qv::bench::median;

void BM_ListWithAndWithoutHistoryRatio(benchmark::State& state) {
    const Roots roots;
    std::vector<double> plain;
    std::vector<double> full;
    std::vector<double> peer;
    for (auto _ : state) {
        plain.push_back(roots.run(roots.m_plain, {"list"}));
        full.push_back(roots.run(roots.m_full, {"list"}));
        peer.push_back(roots.runPeer(roots.m_full));
        state.SetIterationTime(plain.back() + full.back() + peer.back());
    }
    state.counters["no_history_ms"] = median(plain) * 1e3;
    state.counters["history_ms"] = median(full) * 1e3;
    state.counters["ratio"] = median(full) / median(plain);
    state.counters["sqlite3_ms"] = median(peer) * 1e3;
    state.counters["peer_ratio"] = median(full) / median(peer);
}

BENCHMARK(BM_ListWithAndWithoutHistoryRatio)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

} // namespace

BENCHMARK_MAIN();
