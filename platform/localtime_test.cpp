#include "platform/localtime.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace qv {
namespace {

struct FromLocalRow {
    const char* name;
    const char* zone;
    LocalTime fields;
    std::optional<TimeValue> expected;
};

// Expected values computed independently (the IANA rules through Python's zoneinfo).
const std::vector<FromLocalRow> kFromLocalRows = {
    {"utc plain", "UTC", {2026, 11, 16, 14, 33, 7}, 1797431587},
    {"utc epoch", "UTC", {1970, 0, 1, 0, 0, 0}, 0},
    {"utc last second of 2037", "UTC", {2037, 11, 31, 23, 59, 59}, 2145916799},
    {"utc before 1970", "UTC", {1969, 11, 31, 23, 59, 59}, std::nullopt},
    {"utc 2038", "UTC", {2038, 0, 1, 0, 0, 0}, std::nullopt},
    {"utc month 12 of 2037 is 2038", "UTC", {2037, 12, 1, 0, 0, 0}, std::nullopt},
    {"utc month -1 of 1970 is 1969", "UTC", {1970, -1, 1, 0, 0, 0}, std::nullopt},
    {"month 12 is next January", "UTC", {2025, 12, 10, 0, 0, 0}, 1768003200},
    {"month -1 is previous December", "UTC", {2026, -1, 5, 0, 0, 0}, 1764892800},
    {"day 0 of March, leap year", "UTC", {2024, 2, 0, 0, 0, 0}, 1709164800},
    {"day 0 of March, common year", "UTC", {2023, 2, 0, 0, 0, 0}, 1677542400},
    {"31 February, leap year", "UTC", {2024, 1, 31, 0, 0, 0}, 1709337600},
    {"31 February, common year", "UTC", {2023, 1, 31, 0, 0, 0}, 1677801600},
    {"hour 24, minute -1", "UTC", {2026, 5, 1, 24, 59, 0}, 1780361940},
    {"seconds carry over", "UTC", {2026, 5, 1, 23, 0, 7140}, 1780361940},
    {"berlin winter", "Europe/Berlin", {2026, 0, 15, 8, 0, 0}, 1768460400},
    {"berlin summer", "Europe/Berlin", {2026, 6, 1, 12, 0, 0}, 1782900000},
    {"berlin skipped hour moves forward", "Europe/Berlin", {2026, 2, 29, 2, 30, 0}, 1774747800},
    {"berlin repeated hour is the first", "Europe/Berlin", {2026, 9, 25, 2, 30, 0}, 1792888200},
    {"berlin after the repeated hour", "Europe/Berlin", {2026, 9, 25, 3, 0, 0}, 1792893600},
    {"berlin 1970 local midnight is before 0",
     "Europe/Berlin",
     {1970, 0, 1, 0, 30, 0},
     std::nullopt},
    {"new york skipped hour moves forward", "America/New_York", {2026, 2, 8, 2, 30, 0}, 1772955000},
    {"new york repeated hour is the first",
     "America/New_York",
     {2026, 10, 1, 1, 30, 0},
     1793511000},
    {"new york 1970 local midnight", "America/New_York", {1970, 0, 1, 0, 0, 0}, 18000},
};

// Each wall time is unique, skipped or repeated; both instants are told. Southern-hemisphere
// changes (Sydney: April back, October forward) and a zone that shifts by 30 minutes
// (Lord Howe Island), with instants read off zdump.
TEST(LocalTime, LookUpTellsUniqueSkippedAndRepeated) {
    struct Row {
        const char* name;
        const char* zone;
        LocalTime fields;
        WallTime kind;
        TimeValue first;
        TimeValue second;
    };
    const Row rows[] = {
        {"sydney winter",
         "Australia/Sydney",
         {2026, 6, 1, 12, 0, 0},
         WallTime::Unique,
         1782871200,
         1782871200},
        {"sydney spring gap",
         "Australia/Sydney",
         {2026, 9, 4, 2, 30, 0},
         WallTime::Skipped,
         1791045000,
         1791041400},
        {"sydney autumn repeat",
         "Australia/Sydney",
         {2026, 3, 5, 2, 30, 0},
         WallTime::Repeated,
         1775316600,
         1775320200},
        {"lord howe half-hour gap",
         "Australia/Lord_Howe",
         {2026, 9, 4, 2, 15, 0},
         WallTime::Skipped,
         1791042300,
         1791040500},
        {"lord howe half-hour repeat",
         "Australia/Lord_Howe",
         {2026, 3, 5, 1, 45, 0},
         WallTime::Repeated,
         1775313900,
         1775315700},
        {"lord howe just after the repeat",
         "Australia/Lord_Howe",
         {2026, 3, 5, 2, 0, 0},
         WallTime::Unique,
         1775316600,
         1775316600},
        {"berlin gap",
         "Europe/Berlin",
         {2026, 2, 29, 2, 30, 0},
         WallTime::Skipped,
         1774747800,
         1774744200},
        {"berlin repeat",
         "Europe/Berlin",
         {2026, 9, 25, 2, 30, 0},
         WallTime::Repeated,
         1792888200,
         1792891800},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(test::zoneLoaded(row.zone)) << row.zone;
        const test::ScopedTimeZone zone(row.zone);
        const std::optional<LocalTimeLookup> lookup = lookUpLocalTime(row.fields);
        ASSERT_TRUE(lookup);
        EXPECT_EQ(static_cast<int>(lookup->kind), static_cast<int>(row.kind));
        EXPECT_EQ(lookup->first, row.first);
        EXPECT_EQ(lookup->second, row.second);
        // The conversion takes the first: a skipped time moved forward, a repeated one's first.
        EXPECT_EQ(fromLocalTime(row.fields), std::optional<TimeValue>(row.first));
    }
    const test::ScopedTimeZone utc("UTC");
    EXPECT_FALSE(lookUpLocalTime({2038, 0, 1, 0, 0, 0}));
}

// A time whose local year lies near the end of the int range has no local time here, and the
// year is worked out without overflowing (found by fuzzing, visible under the sanitizers).
TEST(LocalTime, YearsNearTheIntLimitAreNoLocalTime) {
    const test::ScopedTimeZone zone("UTC");
    for (const TimeValue t :
         {TimeValue{67768036191676799} - 86400 * 400, TimeValue{67768036191676799}}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(toLocalTime(t));
        EXPECT_FALSE(isRepresentable(t));
    }
}

TEST(LocalTime, FromLocalTimeTable) {
    for (const FromLocalRow& row : kFromLocalRows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(test::zoneLoaded(row.zone)) << row.zone;
        const test::ScopedTimeZone zone(row.zone);
        EXPECT_EQ(fromLocalTime(row.fields), row.expected);
    }
}

// glibc's mktime answers the repeated hour by what the previous call saw; the answer here
// must not depend on it.
TEST(LocalTime, RepeatedHourDoesNotDependOnEarlierCalls) {
    ASSERT_TRUE(test::zoneLoaded("Europe/Berlin"));
    const test::ScopedTimeZone zone("Europe/Berlin");
    const LocalTime repeated{2026, 9, 25, 2, 30, 0};
    ASSERT_TRUE(fromLocalTime({2026, 0, 15, 8, 0, 0}));
    EXPECT_EQ(fromLocalTime(repeated), 1792888200);
    ASSERT_TRUE(fromLocalTime({2026, 6, 1, 12, 0, 0}));
    EXPECT_EQ(fromLocalTime(repeated), 1792888200);
}

TEST(LocalTime, ToLocalTimeFields) {
    {
        const test::ScopedTimeZone zone("UTC");
        const auto fields = toLocalTime(1797431587);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->year, 2026);
        EXPECT_EQ(fields->month, 11);
        EXPECT_EQ(fields->day, 16);
        EXPECT_EQ(fields->hour, 14);
        EXPECT_EQ(fields->minute, 33);
        EXPECT_EQ(fields->second, 7);
        EXPECT_EQ(fields->weekday, 3); // a Wednesday
        EXPECT_FALSE(toLocalTime(-1));
        EXPECT_FALSE(toLocalTime(2145916800));
    }
    {
        ASSERT_TRUE(test::zoneLoaded("America/New_York"));
        const test::ScopedTimeZone zone("America/New_York");
        const auto fields = toLocalTime(2145916800); // 2038 in UTC, still 2037 here
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->year, 2037);
        EXPECT_EQ(fields->hour, 19);
        EXPECT_FALSE(toLocalTime(17999)); // 1969 local
    }
}

TEST(LocalTime, RepresentableByLocalYearAnd32Bits) {
    {
        const test::ScopedTimeZone zone("UTC");
        EXPECT_TRUE(isRepresentable(0));
        EXPECT_TRUE(isRepresentable(2145916799));
        EXPECT_FALSE(isRepresentable(2145916800));
        EXPECT_FALSE(isRepresentable(-1));
    }
    {
        const test::ScopedTimeZone zone("America/New_York");
        EXPECT_TRUE(isRepresentable(2145916800));
        EXPECT_FALSE(isRepresentable(TimeValue{INT32_MAX} + 1));
        EXPECT_FALSE(isRepresentable(0)); // 1969 local
    }
}

// Every quarter hour of a year with both changes comes back to itself, except the second
// pass through the repeated hour, which comes back as the first.
TEST(LocalTime, RoundTripAcrossAYear) {
    for (const std::string zoneName : {"Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zoneName);
        ASSERT_TRUE(test::zoneLoaded(zoneName));
        const test::ScopedTimeZone zone(zoneName);
        int repeated = 0;
        for (TimeValue t = 1767225600; t < 1798761600; t += 900) { // 2026
            const auto fields = toLocalTime(t);
            ASSERT_TRUE(fields);
            const auto back = fromLocalTime(*fields);
            ASSERT_TRUE(back) << t;
            if (*back != t) {
                ++repeated;
                EXPECT_EQ(*back, t - 3600) << t;
            }
        }
        EXPECT_EQ(repeated, 4); // the four quarter hours of the second pass
    }
}

} // namespace
} // namespace qv
