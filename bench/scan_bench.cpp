// One scan pass over 100, 1,000 and 10,000 idle records and over 1,000 due records, with a desktop
// that does nothing, next to one plain read of a record from the profile (the floor); and the
// idle agent's passes over 100 records with what the last pass read kept. The summary gives the
// time per record of each pass and its ratio to the floor (the goal for 10,000 idle records:
// within 1.2 times), and the CPU of an hour of passes every 20 seconds over 100 idle records
// against an idle cron's (the goal: within 2 times).

#include "agent/scan/scanworker.h"
#include "platform/localtime.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

class NoDesktop : public qv::ObjectServices {
public:
    std::uint32_t queryObject(std::string_view) override { return 0; }
    std::optional<int> recordOfObject(std::uint32_t handle) override {
        return static_cast<int>(handle);
    }
    qv::AppliedSetup setObjectData(std::uint32_t, std::string_view) override {
        return {true, 0, {}};
    }
    std::optional<std::string> objectValue(std::uint32_t, std::string_view) override {
        return std::nullopt;
    }
};

// 2026-03-02 09:00:30 local: due records were due at 09:00 and repeat every minute.
qv::TimeValue startTime() {
    qv::LocalTime fields;
    fields.year = 2026;
    fields.month = 2;
    fields.day = 2;
    fields.hour = 9;
    fields.second = 30;
    return qv::fromLocalTime(fields).value_or(0);
}

// A profile in its own folder holding count job records, all idle or all due.
struct Store {
    Store(int count, bool due) : records(count) {
        profile = qv::Profile::open(dir.path() / "profile.db");
        if (!profile)
            return;
        const qv::TimeValue now = startTime();
        const bool written = profile->transaction([&] {
            for (int number = 1; number <= count; ++number) {
                qv::JobRecord record;
                qv::initJobRecord(record);
                record.setObjectIdText(
                    std::string("<").append(std::to_string(number)).append("BATCHZZ>;"));
                record.setObjectHandle(static_cast<std::uint32_t>(number));
                record.setRepeatType(due ? qv::RepeatMinutes : qv::RepeatDays);
                record.setRepeatAmount(1);
                // Idle: due tomorrow. Due: due half a minute ago.
                record.setNextRunTime(static_cast<std::int32_t>(due ? now - 30 : now + 86400));
                if (!qv::writeJobRecord(*profile, number, record))
                    return false;
            }
            return true;
        });
        if (!written)
            profile.reset();
    }

    qv::test::TempDir dir;
    std::unique_ptr<qv::Profile> profile;
    int records;
};

Store& store(int count, bool due) {
    static std::map<std::pair<int, bool>, std::unique_ptr<Store>> stores;
    std::unique_ptr<Store>& entry = stores[{count, due}];
    if (!entry)
        entry = std::make_unique<Store>(count, due);
    return *entry;
}

void runPasses(benchmark::State& state, bool due) {
    Store& records = store(static_cast<int>(state.range(0)), due);
    if (!records.profile) {
        state.SkipWithError("the profile could not be written");
        return;
    }
    NoDesktop desktop;
    qv::FixedClock clock(startTime());
    const qv::ScanHost host;
    for (auto _ : state) {
        qv::runScanPass(*records.profile, desktop, clock, host);
        // Due records moved to the next minute: one minute later they are due again.
        if (due)
            clock.advance(60);
    }
    state.SetItemsProcessed(state.iterations() * records.records);
}

void BM_PassIdle(benchmark::State& state) {
    runPasses(state, false);
}

// The idle agent: passes over the same idle records with what the last pass read kept, as the
// worker makes them every interval; nothing writes the profile between them.
void BM_PassIdleKept(benchmark::State& state) {
    Store& records = store(static_cast<int>(state.range(0)), false);
    if (!records.profile) {
        state.SkipWithError("the profile could not be written");
        return;
    }
    NoDesktop desktop;
    qv::FixedClock clock(startTime());
    const qv::ScanHost host;
    qv::PassMemory memory;
    for (auto _ : state) {
        qv::runScanPass(*records.profile, desktop, clock, host, memory);
        clock.advance(20);
    }
    state.SetItemsProcessed(state.iterations() * records.records);
}

void BM_PassDue(benchmark::State& state) {
    runPasses(state, true);
}

// The floor: one record read from the profile, stepping through all keys.
void BM_ProfileRead(benchmark::State& state) {
    Store& records = store(1000, false);
    if (!records.profile) {
        state.SkipWithError("the profile could not be written");
        return;
    }
    int number = 0;
    qv::JobRecord record;
    for (auto _ : state) {
        number = (number + 389) % records.records;
        std::size_t length = qv::kJobRecordSize;
        const bool read =
            records.profile->queryData(qv::kJobRecordApplication, qv::jobRecordKey(number + 1),
                                       record.bytes().data(), length) == qv::Lookup::Found;
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ProfileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassIdle)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassIdleKept)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassDue)->Arg(1000)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and, at the end, each pass's time per record against the floor.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto items = run.counters.find("items_per_second");
            if (items == run.counters.end() || items->second.value <= 0)
                continue;
            const double microsecondsPerItem = 1e6 / items->second.value;
            const std::string name = run.benchmark_name();
            if (name.ends_with("/100"))
                m_idleHour.emplace_back(name, run.GetAdjustedCPUTime() * kPassesPerHour /
                                                  cpuUnitsPerSecond(run.time_unit));
            if (name.find("ProfileRead") != std::string::npos)
                m_floor = microsecondsPerItem;
            else
                m_passes.emplace_back(name, microsecondsPerItem);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!m_floor || *m_floor <= 0)
            return;
        std::printf("CPU time of one profile read of a record (the floor): %.2f us\n", *m_floor);
        for (const auto& [name, perRecord] : m_passes)
            std::printf("%-22s %.2f us per record, %.2f x the floor%s\n", name.c_str(), perRecord,
                        perRecord / *m_floor,
                        name == "BM_PassIdle/10000" ? " (goal: within 1.2x)" : "");
        for (const auto& [name, seconds] : m_idleHour)
            std::printf("%-22s %.4f CPU s per hour of passes every 20 s, %.2f x cron's %.3f "
                        "(goal: within 2x)\n",
                        name.c_str(), seconds, seconds / kCronCpuPerHour, kCronCpuPerHour);
    }

private:
    // An idle `cron -f` on this kind of machine, in CPU seconds per hour.
    static constexpr double kCronCpuPerHour = 0.035;
    static constexpr double kPassesPerHour = 3600.0 / 20;
    static double cpuUnitsPerSecond(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1e9;
        case benchmark::kMicrosecond:
            return 1e6;
        case benchmark::kMillisecond:
            return 1e3;
        default:
            return 1;
        }
    }
    std::optional<double> m_floor;
    std::vector<std::pair<std::string, double>> m_passes;
    std::vector<std::pair<std::string, double>> m_idleHour;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
