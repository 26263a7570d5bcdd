/*
 * These tests check the shape of a calendar month (its length and first weekday) and the reading
 * of day marks from month strings. Months count from 0, so 1 is February and 11 is December. The
 * weekday test runs under several time zones because the answer comes from a local time
 * conversion.
 */
#include "shared/calendarmarks/calendarmarks.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qv {
namespace {

TEST(CalendarMonth, DaysFollowTheNoCenturyRule) {
    struct Row {
        const char* name;
        int month;
        int year;
        int days;
    };
    // The leap years lie a multiple of four from 1992: 2036 is 44 years after it and 1970 is 22
    // before, so only the first has 29 days.
    const std::vector<Row> rows = {
        {"February 1992", 1, 1992, 29}, {"February 2000", 1, 2000, 29},
        {"February 1991", 1, 1991, 28}, {"February 1970", 1, 1970, 28},
        {"February 2036", 1, 2036, 29}, {"January", 0, 1991, 31},
        {"April", 3, 1992, 30},         {"December", 11, 2037, 31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(calendarMonthDays(row.month, row.year), row.days);
    }
}

TEST(CalendarMonth, FirstWeekdayInEveryZoneAndOnlyIn1970To2037) {
    struct Row {
        const char* name;
        int month;
        int year;
        std::optional<int> weekday;
    };
    const std::vector<Row> rows = {
        {"January 1970, a Thursday", 0, 1970, 4},
        {"March 1992, a Sunday", 2, 1992, 0},
        {"February 2015 starts on a Sunday", 1, 2015, 0},
        {"August 2026 starts on a Saturday", 7, 2026, 6},
        {"December 2037, a Tuesday", 11, 2037, 2},
        {"December 1969", 11, 1969, std::nullopt},
        {"January 2038", 0, 2038, std::nullopt},
    };
    // Tokyo's 01:01:01 on 1 January 1970 lies before the epoch; Sao Paulo skipped its midnights
    // at the start of summer time.
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/Sao_Paulo", "America/New_York"}) {
        // A zone that did not load would leave the rows below running under another zone's rules,
        // so the test stops here.
        ASSERT_TRUE(test::zoneLoaded(zone)) << zone;
        const test::ScopedTimeZone pinned(zone);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << zone << ": " << row.name);
            EXPECT_EQ(firstWeekdayOfMonth(row.month, row.year), row.weekday);
        }
    }
}

// Day 5 is the sixth character, as index 0 belongs to no day. The swapped letters show that 'Y' in
// the dated string and 'D' in the yearly one count for nothing, and the last row that a string of
// three characters reads as unmarked at index 5.
TEST(CalendarMonth, MarksAreReadByTheirOwnLetterOnly) {
    struct Row {
        const char* name;
        const char* dated;
        const char* yearly;
        int day;
        bool oneDay;
        bool everyYear;
    };
    const std::vector<Row> rows = {
        {"one-day mark", "NNNNND", kEmptyMonth, 5, true, false},
        {"yearly mark", kEmptyMonth, "NNNNNY", 5, false, true},
        {"both", "NNNNND", "NNNNNY", 5, true, true},
        {"the other letters mean nothing", "NNNNNY", "NNNNND", 5, false, false},
        {"past a short string's end", "NND", "NNY", 5, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DayMarks marks = dayMarks(row.dated, row.yearly, row.day);
        EXPECT_EQ(marks.oneDay, row.oneDay);
        EXPECT_EQ(marks.yearly, row.everyYear);
        EXPECT_EQ(isDayMarked(row.dated, row.yearly, row.day), row.oneDay || row.everyYear);
    }
}

} // namespace
} // namespace qv
