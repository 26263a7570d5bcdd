#pragma once
// The month strings of an exception calendar: 32 characters per month, index = day of the month,
// under a dated key (one year's month) and a yearly key (that month in every year), and the shape
// of a calendar month as the calendar's views show it. The strings themselves are read and
// written by shared/settings.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline constexpr const char* kEmptyMonth = "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN";

// Dated key: month (0..11) then year, "111992". Yearly key: month then "*", "11*".
std::string datedKey(int month, int year);
std::string yearlyKey(int month);

// The marks a day carries: 'D' at its index in the dated month string, 'Y' in the yearly one;
// any other letter, or an index past a string's end, is no mark.
struct DayMarks {
    bool oneDay = false;
    bool yearly = false;
};
DayMarks dayMarks(std::string_view datedMonth, std::string_view yearlyMonth, int day);

// The calendar's one rule: a day with either mark is marked.
bool isDayMarked(std::string_view datedMonth, std::string_view yearlyMonth, int day);

// The days of month (0..11) of year as the scheduler counts them: February has 29 days when the
// year lies a multiple of four from 1992, with no century rule (2000 is one such year, and the
// calendar's years 1970..2037 hold no other century year).
int calendarMonthDays(int month, int year);

// The weekday (0 = Sunday) of the first day of month (0..11) of year, as the local time
// conversion gives it for 01:01:01 that day; nullopt for a month outside January 1970 to
// December 2037.
std::optional<int> firstWeekdayOfMonth(int month, int year);

} // namespace qv
