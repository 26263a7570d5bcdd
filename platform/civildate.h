#pragma once
// Civil dates of the proleptic Gregorian calendar as a count of days since 1970-01-01: pure
// arithmetic, no time zone. Months are 0..11 and normalise the way mktime does: month 12 is
// January of the next year, month -1 December of the year before, day 0 the last day of the
// previous month.

#include <cstdint>

namespace qv {

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    return a - floorDiv(a, b) * b;
}

struct CivilDate {
    int year = 1970;
    int month = 0; // 0..11
    int day = 1;   // 1..31
    friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

constexpr bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days since 1970-01-01 of a date, month and day normalised (after H. Hinnant's days_from_civil).
constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year += floorDiv(month, 12);
    const std::int64_t month1 = floorMod(month, 12) + 1;
    const std::int64_t y = month1 <= 2 ? year - 1 : year;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month1 > 2 ? month1 - 3 : month1 + 9) + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + (day - 1);
}

// The date of a day count since 1970-01-01.
constexpr CivilDate civilFromDays(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month1 = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month1 <= 2 ? 1 : 0);
    return {static_cast<int>(year), static_cast<int>(month1 - 1), static_cast<int>(day)};
}

// 0 = Sunday .. 6 = Saturday; 1970-01-01 was a Thursday.
constexpr int weekdayOfDays(std::int64_t days) {
    return static_cast<int>(floorMod(days + 4, 7));
}

// The length of a month, month normalised into its year.
constexpr int daysInMonth(std::int64_t year, std::int64_t month) {
    return static_cast<int>(daysFromCivil(year, month + 1, 1) - daysFromCivil(year, month, 1));
}

static_assert(daysFromCivil(1970, 0, 1) == 0);
static_assert(daysFromCivil(2000, 2, 1) == 11017);
static_assert(civilFromDays(daysFromCivil(2037, 11, 31)) == CivilDate{2037, 11, 31});

} // namespace qv
