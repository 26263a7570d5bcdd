// Point reads and writes through the profile next to the same statements run directly on SQLite,
// on the same database file. The summary line gives profile/raw for each; the profile layer is
// meant to keep at least 80% of raw SQLite's read rate.

#include "shared/profile/profile.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Compares the profile layer with hand-written SQLite statements on one temporary database. main
// has prepareDatabase create the file and seed every key, which must come first because each
// benchmark opens g_file. The four benchmarks then walk the keys in the same order, RateReporter
// keeps their rates, and main deletes the folder and prints the profile rates divided by the raw
// ones.
constexpr int kKeyCount = 1000;
constexpr const char* kApp = "BENCH";

std::filesystem::path g_file;

std::vector<std::string> makeKeys() {
    std::vector<std::string> keys;
    for (int i = 1; i <= kKeyCount; ++i)
        keys.push_back(std::to_string(i));
    return keys;
}
const std::vector<std::string> g_keys = makeKeys();

// The next key of a fixed stride through all keys, so reads do not hit one row only.
const std::string& nextKey(std::size_t& position) {
    // 389 and 1,000 share no factor, so every key is visited once before any repeats: from 0 the
    // positions run 389, 778, 167 and so on.
    position = (position + 389) % g_keys.size();
    return g_keys[position];
}

// A raw connection set up as the profile sets up its own.
class RawConnection {
public:
    // Opens without SQLITE_OPEN_CREATE, so the file must already exist. NOMUTEX drops SQLite's own
    // locking of the connection, which therefore must not be used by two threads at once.
    RawConnection() {
        sqlite3_open_v2(g_file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr);
        sqlite3_busy_timeout(m_db, 5000);
        // This setting belongs to the connection and is not stored in the file, so it has to be
        // made on each open; a different level would skew the write comparison.
        sqlite3_exec(m_db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }
    ~RawConnection() {
        // The statement goes before its connection. Finalizing a null statement does nothing, so
        // this also holds if prepare was not called.
        sqlite3_finalize(m_statement);
        sqlite3_close_v2(m_db);
    }
    // Call it once per connection: the object holds a single statement and finalizes only that
    // one. The caller borrows the pointer and must not finalize it. PERSISTENT tells SQLite that
    // the statement will be kept and reused many times.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr);
        return m_statement;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

void profileRead(benchmark::State& state) {
    auto profile = qv::Profile::open(g_file);
    char buffer[255];
    std::size_t position = 0;
    for (auto _ : state) {
        profile->queryString(kApp, nextKey(position), "", buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    // This makes the library compute items_per_second, the counter that RateReporter looks up.
    state.SetItemsProcessed(state.iterations());
}

void rawRead(benchmark::State& state) {
    RawConnection raw;
    sqlite3_stmt* select =
        raw.prepare("SELECT value, is_text FROM profile WHERE app = ?1 AND key = ?2");
    char buffer[255];
    std::size_t position = 0;
    for (auto _ : state) {
        const std::string& key = nextKey(position);
        sqlite3_bind_text(select, 1, kApp, -1, SQLITE_STATIC);
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying; the key lives in g_keys,
        // so it outlasts the step.
        sqlite3_bind_text(select, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (sqlite3_step(select) == SQLITE_ROW) {
            // Takes at most 254 bytes, leaving room for the terminator in the 255-byte buffer.
            const auto size = std::min<std::size_t>(
                static_cast<std::size_t>(sqlite3_column_bytes(select, 0)), sizeof buffer - 1);
            std::memcpy(buffer, sqlite3_column_blob(select, 0), size);
            buffer[size] = '\0';
        }
        // A statement must be reset before it can be bound again, and the reset also ends its read
        // of the database.
        sqlite3_reset(select);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

void profileWrite(benchmark::State& state) {
    auto profile = qv::Profile::open(g_file);
    std::size_t position = 0;
    const std::string value = "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNDN";
    for (auto _ : state)
        benchmark::DoNotOptimize(profile->writeString(kApp, nextKey(position), value));
    state.SetItemsProcessed(state.iterations());
}

void rawWrite(benchmark::State& state) {
    RawConnection raw;
    // Every key is already seeded, so the conflict branch runs: the value is replaced and the row
    // keeps its seq. The computed seq would be stored only for a new key.
    sqlite3_stmt* upsert =
        raw.prepare("INSERT INTO profile(app, key, value, is_text, seq)"
                    " VALUES(?1, ?2, ?3, 1, (SELECT ifnull(max(seq), 0) + 1 FROM profile))"
                    " ON CONFLICT(app, key) DO UPDATE SET value = excluded.value, is_text = 1");
    std::size_t position = 0;
    const std::string value = "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNDN";
    // No transaction is open around the loop, so each step commits by itself and that cost is part
    // of the rate.
    for (auto _ : state) {
        const std::string& key = nextKey(position);
        sqlite3_bind_text(upsert, 1, kApp, -1, SQLITE_STATIC);
        sqlite3_bind_text(upsert, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(upsert, 3, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        benchmark::DoNotOptimize(sqlite3_step(upsert));
        sqlite3_reset(upsert);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(profileRead);
BENCHMARK(rawRead);
BENCHMARK(profileWrite);
BENCHMARK(rawWrite);

// Keeps each benchmark's rate for the summary line: the mean when repeated.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            // Aggregates other than the mean, such as the standard deviation, are passed over,
            // since they are not rates to compare.
            const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "mean";
            if (usable && rate != run.counters.end())
                rates[run.run_name.function_name] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

bool prepareDatabase() {
    char pattern[] = "/tmp/qvbatch-bench-XXXXXX";
    // mkdtemp writes the generated name over the X's, so pattern has to be a writable array.
    if (mkdtemp(pattern) == nullptr)
        return false;
    g_file = std::filesystem::path(pattern) / "profile.db";
    std::string error;
    auto profile = qv::Profile::open(g_file, &error);
    if (!profile) {
        std::fprintf(stderr, "profile_bench: %s\n", error.c_str());
        return false;
    }
    // One transaction for all the seeding spares a commit per key.
    return profile->transaction([&] {
        for (const std::string& key : g_keys) {
            if (!profile->writeString(kApp, key, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"))
                return false;
        }
        return true;
    });
}

} // namespace

int main(int argc, char** argv) {
    // Initialize removes the options it knows from argv, so whatever is left is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    if (!prepareDatabase())
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    // With the error_code overload, a failed removal neither throws nor changes the exit status.
    std::filesystem::remove_all(g_file.parent_path(), ignored);

    // Divides rates, not times, so higher is better: 900,000 reads a second against 1,000,000
    // gives 0.90. A missing benchmark or a zero raw rate gives 0.0, which stands for no ratio and
    // avoids dividing by zero.
    auto ratio = [&](const char* profile, const char* raw) {
        const auto p = reporter.rates.find(profile);
        const auto r = reporter.rates.find(raw);
        return p != reporter.rates.end() && r != reporter.rates.end() && r->second > 0
                   ? p->second / r->second
                   : 0.0;
    };
    // A filter that left some of them out leaves no ratio to print.
    if (ratio("profileRead", "rawRead") > 0 || ratio("profileWrite", "rawWrite") > 0)
        std::printf("profile/raw: reads %.2f (goal >= 0.80), writes %.2f\n",
                    ratio("profileRead", "rawRead"), ratio("profileWrite", "rawWrite"));
    return 0;
}
