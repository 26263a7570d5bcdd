// Local time both ways in a zone with daylight saving time (mktime as the yardstick for
// fromLocalTime), path translation with its case lookups, and the DOS wildcard match.

#include "platform/filesearch.h"
#include "platform/localtime.h"
#include "platform/paths.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>

namespace {

constexpr qv::TimeValue kStart = 1767225600; // 2026-01-01 UTC
constexpr qv::TimeValue kStep = 3607;        // wanders through every hour of the day

void toLocalTime(benchmark::State& state) {
    const qv::test::ScopedTimeZone zone("Europe/Berlin");
    qv::TimeValue t = kStart;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::toLocalTime(t));
        t += kStep;
    }
}
BENCHMARK(toLocalTime);

void fromLocalTime(benchmark::State& state) {
    const qv::test::ScopedTimeZone zone("Europe/Berlin");
    qv::LocalTime fields{2026, 0, 1, 0, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::fromLocalTime(fields));
        fields.hour = (fields.hour + 1) % 24;
        fields.day = fields.day % 365 + 1; // normalised into the following months
    }
}
BENCHMARK(fromLocalTime);

void libcMktime(benchmark::State& state) {
    const qv::test::ScopedTimeZone zone("Europe/Berlin");
    int hour = 0;
    int day = 1;
    for (auto _ : state) {
        std::tm fields{};
        fields.tm_year = 126;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_isdst = -1;
        benchmark::DoNotOptimize(std::mktime(&fields));
        hour = (hour + 1) % 24;
        day = day % 365 + 1;
    }
}
BENCHMARK(libcMktime);

// A drive path three levels deep whose last directory holds 200 names, written in the
// wrong case so every component takes the directory scan.
void translatePath(benchmark::State& state) {
    const qv::test::ScopedRoot root;
    const auto dir = root.path() / "drives" / "c" / "batch" / "jobs" / "triggers";
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 200; ++i)
        std::ofstream(dir / ("file" + std::to_string(i) + ".dat")) << "x";
    for (auto _ : state)
        benchmark::DoNotOptimize(qv::translatePath("C:\\BATCH\\JOBS\\TRIGGERS\\FILE199.DAT"));
}
BENCHMARK(translatePath);

void dosWildcardMatch(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::dosWildcardMatch("*job*.d?t", "nightly_JOB_output.dat"));
        benchmark::DoNotOptimize(qv::dosWildcardMatch("*.*", "readme"));
    }
}
BENCHMARK(dosWildcardMatch);

} // namespace

BENCHMARK_MAIN();
