/*
 * Checks the day count arithmetic in two ways: day by day against the C library, and with rows of
 * months and days outside their usual ranges. The first test also converts each date back, so both
 * directions must agree with each other.
 */
#include "platform/civildate.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qv {
namespace {

TEST(CivilDate, DaysWeekdaysAndMonthLengthsAgreeWithTheCLibrary) {
    // Every day of the representable years and a little beyond, against timegm/gmtime.
    for (std::int64_t days = daysFromCivil(1969, 11, 1); days <= daysFromCivil(2038, 1, 28);
         ++days) {
        // The range starts in December 1969, so negative counts test the rounding towards minus
        // infinity as well.
        const std::time_t t = static_cast<std::time_t>(days * 86400);
        std::tm fields{};
        ASSERT_NE(gmtime_r(&t, &fields), nullptr);
        const CivilDate date = civilFromDays(days);
        ASSERT_EQ(date, (CivilDate{fields.tm_year + 1900, fields.tm_mon, fields.tm_mday})) << days;
        ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), days);
        ASSERT_EQ(weekdayOfDays(days), fields.tm_wday) << days;
    }
}

TEST(CivilDate, NormalisesLikeMktimeAndKnowsMonthLengths) {
    struct Row {
        const char* name;
        std::int64_t year, month, day;
        CivilDate expected;
    };
    // 31 February 2023 runs three days past the 28th, to 3 March; month 25 of 2020 is two years
    // and one month on, February 2022.
    const Row rows[] = {
        {"month 12 is next January", 2025, 12, 10, {2026, 0, 10}},
        {"month -1 is previous December", 2026, -1, 5, {2025, 11, 5}},
        {"day 0 of March, leap year", 2024, 2, 0, {2024, 1, 29}},
        {"day 0 of March, common year", 2023, 2, 0, {2023, 1, 28}},
        {"31 February", 2023, 1, 31, {2023, 2, 3}},
        {"month 25", 2020, 25, 1, {2022, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(civilFromDays(daysFromCivil(row.year, row.month, row.day)), row.expected);
    }
    struct Length {
        std::int64_t year, month;
        int days;
    };
    // Month -11 of 2026 is February 2025, hence 28 days; 2000 is a leap year and 2100 is not.
    for (const Length& row :
         {Length{2024, 1, 29}, Length{2023, 1, 28}, Length{2000, 1, 29}, Length{2100, 1, 28},
          Length{2026, 3, 30}, Length{2026, 12, 31}, Length{2026, -11, 28}}) {
        SCOPED_TRACE(testing::Message() << row.year << "-" << row.month);
        EXPECT_EQ(daysInMonth(row.year, row.month), row.days);
    }
}

} // namespace
} // namespace qv
