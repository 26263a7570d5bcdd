// The worst next-run search: a daily job whose time of day lies outside its window, so every one
// of the 10079 candidates reaches the calendar test and fails. Measured against a SQLite profile
// with a well-filled calendar, and against the same values held in memory (the floor: what the
// search costs without the profile). Prints both and their ratio.

#include "agent/inputs/inputs.h"
#include "agent/schedule/schedule.h"
#include "platform/localtime.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/settings/settings.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kCalendar = "BATCHCALNAMEHolidays";
constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2028;

struct Fixture {
    qv::test::TempDir root;
    qv::test::ScopedEnv rootVariable{"QVBATCH_ROOT", root.path().string()};
    qv::test::ScopedTimeZone zone{"Europe/Berlin"};
    std::unique_ptr<qv::Profile> profile;
    std::map<std::string, std::string> monthStrings; // key -> value, as stored
    qv::JobRecord job;
    qv::TimeValue now = 0;

    Fixture() {
        profile = qv::Profile::open(root.path() / "profile.db");
        if (!profile)
            return;
        // Marks in every month of the years the search passes, and a few yearly ones: every
        // calendar read finds a stored value.
        bool filled = true;
        for (int year = kFirstYear; year <= kLastYear; ++year) {
            for (int month = 0; month < 12; ++month) {
                std::string value = qv::kEmptyMonth;
                value[static_cast<std::size_t>(1 + (year + month) % 28)] = 'D';
                const std::string key = qv::datedKey(month, year);
                filled = profile->writeString(kCalendar, key, value) && filled;
                monthStrings[key] = value;
            }
        }
        for (int month = 0; month < 12; ++month) {
            std::string value = qv::kEmptyMonth;
            value[31] = 'Y';
            const std::string key = qv::yearlyKey(month);
            filled = profile->writeString(kCalendar, key, value) && filled;
            monthStrings[key] = value;
        }
        // Other applications in the same profile, as a real one has.
        for (int number = 1; number <= 40; ++number) {
            qv::JobRecord other;
            qv::initJobRecord(other);
            filled = qv::writeJobRecord(*profile, number, other) && filled;
        }
        // A profile without its values would measure another search.
        if (!filled)
            profile.reset();

        qv::initJobRecord(job);
        job.setRepeatType(qv::RepeatDays);
        job.setRepeatAmount(1);
        job.setCalendarName(kCalendar);
        job.setWindowStart(8 * 60);
        job.setWindowEnd(17 * 60);
        const qv::TimeValue old = qv::fromLocalTime({kFirstYear, 0, 1, 7, 0, 0, 0}).value_or(0);
        job.setNextRunTime(static_cast<std::int32_t>(old));
        now = old + 60;
    }

    qv::ScheduleSettings inMemory() const {
        qv::ScheduleSettings settings;
        for (const auto& [key, value] : monthStrings)
            settings.setMonthString(kCalendar, key, value);
        return settings;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void runSearch(benchmark::State& state, const qv::ScheduleSettings& settings) {
    qv::JobRecord record = fixture().job;
    qv::NextRunOutcome outcome{};
    const bool found =
        qv::computeNextRunTime(settings, record, fixture().now, std::nullopt, &outcome);
    benchmark::DoNotOptimize(record);
    if (found || outcome != qv::NextRunOutcome::AttemptLimit)
        state.SkipWithError("the search did not fail at the attempt limit");
}

void BM_FailingSearchSqliteProfile(benchmark::State& state) {
    if (!fixture().profile) {
        state.SkipWithError("profile could not be opened or filled");
        return;
    }
    for (auto _ : state) {
        // A new snapshot per search, as the scan cycle makes it: every value read afresh.
        qv::ScheduleSettings settings = qv::readScheduleSettings(*fixture().profile, fixture().job);
        runSearch(state, settings);
    }
}

void BM_FailingSearchInMemory(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        qv::ScheduleSettings settings = fixture().inMemory();
        state.ResumeTiming();
        runSearch(state, settings);
    }
}

BENCHMARK(BM_FailingSearchSqliteProfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailingSearchInMemory)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and, at the end, the profile search against the floor (the median
// when repetitions were asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool usable = run.run_type == Run::RT_Iteration ? !run.error_occurred
                                                                  : run.aggregate_name == "median";
            if (!usable)
                continue;
            const std::string name = run.benchmark_name();
            Times& times = name.find("SqliteProfile") != std::string::npos ? m_profile : m_memory;
            times.realMs = run.GetAdjustedRealTime();
            times.cpuMs = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (m_profile.realMs <= 0 || m_memory.realMs <= 0 || m_memory.cpuMs <= 0)
            return;
        std::printf("failing search (10079 candidates): SQLite profile %.2f ms (cpu %.2f ms), "
                    "from memory %.2f ms (cpu %.2f ms), ratio %.2f (cpu %.2f); "
                    "goal: under 20 ms and within 10x\n",
                    m_profile.realMs, m_profile.cpuMs, m_memory.realMs, m_memory.cpuMs,
                    m_profile.realMs / m_memory.realMs, m_profile.cpuMs / m_memory.cpuMs);
    }

private:
    struct Times {
        double realMs = 0;
        double cpuMs = 0;
    };
    Times m_profile;
    Times m_memory;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!qv::test::zoneLoaded("Europe/Berlin")) {
        std::fprintf(stderr, "schedule_bench: the zone Europe/Berlin is not installed\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
