#pragma once
// The length of every month of a common and a leap year, for the tests of whatever lays out a
// month. Header only.

namespace qv::test {

struct MonthDaysRow {
    const char* name;
    int month; // 0 = January
    int year;
    int days;
};

inline constexpr MonthDaysRow kMonthDays[] = {
    {"January 2026", 0, 2026, 31}, {"February 2026", 1, 2026, 28},  {"March 2026", 2, 2026, 31},
    {"April 2026", 3, 2026, 30},   {"May 2026", 4, 2026, 31},       {"June 2026", 5, 2026, 30},
    {"July 2026", 6, 2026, 31},    {"August 2026", 7, 2026, 31},    {"September 2026", 8, 2026, 30},
    {"October 2026", 9, 2026, 31}, {"November 2026", 10, 2026, 30}, {"December 2026", 11, 2026, 31},
    {"January 2028", 0, 2028, 31}, {"February 2028", 1, 2028, 29},  {"March 2028", 2, 2028, 31},
    {"April 2028", 3, 2028, 30},   {"May 2028", 4, 2028, 31},       {"June 2028", 5, 2028, 30},
    {"July 2028", 6, 2028, 31},    {"August 2028", 7, 2028, 31},    {"September 2028", 8, 2028, 30},
    {"October 2028", 9, 2028, 31}, {"November 2028", 10, 2028, 30}, {"December 2028", 11, 2028, 31},
};

} // namespace qv::test
