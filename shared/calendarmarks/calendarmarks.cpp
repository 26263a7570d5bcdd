#include "shared/calendarmarks/calendarmarks.h"

namespace qv {

namespace {

char markAt(std::string_view month, int day) {
    const auto index = static_cast<std::size_t>(day);
    return day >= 0 && index < month.size() ? month[index] : 'N';
}

} // namespace

std::string datedKey(int month, int year) {
    return std::to_string(month).append(std::to_string(year));
}

std::string yearlyKey(int month) {
    return std::to_string(month).append("*");
}

bool isDayMarked(std::string_view datedMonth, std::string_view yearlyMonth, int day) {
    return markAt(datedMonth, day) == 'D' || markAt(yearlyMonth, day) == 'Y';
}

} // namespace qv
