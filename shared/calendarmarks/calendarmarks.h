#pragma once
// The month strings of an exception calendar: 32 characters per month, index = day of the month,
// under a dated key (one year's month) and a yearly key (that month in every year). Pure: the
// strings themselves are read and written by shared/settings.

#include <string>
#include <string_view>

namespace qv {

inline constexpr const char* kEmptyMonth = "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN";

// Dated key: month (0..11) then year, "111992". Yearly key: month then "*", "11*".
std::string datedKey(int month, int year);
std::string yearlyKey(int month);

// The calendar's one rule: index day is marked by 'D' in the dated month string or by 'Y' in the
// yearly one; any other letter, or an index past a string's end, marks nothing.
bool isDayMarked(std::string_view datedMonth, std::string_view yearlyMonth, int day);

} // namespace qv
