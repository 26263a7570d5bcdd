// What the agent's pass pays per desktop call: finding a job object by its id among 1,000 and
// refreshing one through batch.dll ("TIME=REDOO", which reads the record and rewrites the title),
// next to one plain profile read of a job record (the floor the scan is measured against).

#include "batchclass/batchclass.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// Times three operations on one shared set of 1,000 job records and their desktop objects: a
// record read, an object lookup, and a lookup followed by a refresh. Each benchmark gets the set
// from fixture() before its loop, so building it is never timed. The loops then step through job
// numbers 1 to 1,000 and rebuild each object id from its number.
constexpr int kJobCount = 1000;

struct Fixture {
    Fixture() {
        profile = qv::Profile::openUserProfile();
        desktop = qv::Desktop::openSystemDesktop();
        // The class has to be registered before the loop below creates objects of it.
        if (!profile || !desktop ||
            !qv::WinRegisterObjectClass(*desktop, qv::kBatchClassName,
                                        qv::test::binDirectory() / qv::kBatchLibraryName))
            std::abort();
        for (int i = 0; i < kJobCount; ++i) {
            std::string idText;
            const int number = qv::allocateJobRecord(*profile, idText);
            const qv::ObjectHandle handle = qv::WinCreateObject(
                *desktop, qv::kBatchClassName, "job", "OBJECTID=" + qv::batchObjectId(number),
                qv::kDesktopObjectId, qv::CO_REPLACEIFEXISTS);
            // Ties the record to its desktop object and sets a next run in March 2030.
            const auto own = [&](qv::JobRecord& record) {
                record.setObjectHandle(handle);
                record.setNextRunTime(1900000000);
            };
            // The checks run left to right, so a zero number or handle aborts before anything is
            // set on the object or the record.
            if (number == 0 || handle == 0 ||
                !qv::setObjectValue(*desktop, handle, qv::kJobNameKey, "job") ||
                !qv::setObjectValue(*desktop, handle, qv::kJobCommandKey, "true") ||
                qv::updateJobRecord(*profile, number, own) != qv::UpdateResult::Updated)
                std::abort();
        }
    }

    // Declared first, so it exists before the constructor opens the profile and desktop, and is
    // destroyed only after both are closed.
    qv::test::ScopedRoot root;
    std::unique_ptr<qv::Profile> profile;
    std::unique_ptr<qv::Desktop> desktop;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_ProfileRecordRead(benchmark::State& state) {
    auto& f = fixture();
    int number = 0;
    for (auto _ : state) {
        qv::JobRecord record;
        // Cycles through 1 to 1,000: 0 gives 1, 999 gives 1,000, and 1,000 wraps to 1.
        number = number % kJobCount + 1;
        benchmark::DoNotOptimize(qv::readJobRecord(*f.profile, number, record));
    }
}
BENCHMARK(BM_ProfileRecordRead);

void BM_WinQueryObject(benchmark::State& state) {
    auto& f = fixture();
    int number = 0;
    for (auto _ : state) {
        number = number % kJobCount + 1;
        benchmark::DoNotOptimize(qv::WinQueryObject(*f.desktop, qv::batchObjectId(number)));
    }
}
BENCHMARK(BM_WinQueryObject);

void BM_RefreshThroughBatchDll(benchmark::State& state) {
    auto& f = fixture();
    int number = 0;
    for (auto _ : state) {
        number = number % kJobCount + 1;
        // The lookup is inside the timed loop, so this result includes the cost that
        // BM_WinQueryObject measures alone.
        const qv::ObjectHandle handle = qv::WinQueryObject(*f.desktop, qv::batchObjectId(number));
        if (!qv::WinSetObjectData(*f.desktop, handle, "TIME=REDOO"))
            state.SkipWithError("TIME=REDOO failed");
    }
}
BENCHMARK(BM_RefreshThroughBatchDll);

} // namespace

BENCHMARK_MAIN();
