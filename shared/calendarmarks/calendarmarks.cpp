#include "shared/calendarmarks/calendarmarks.h"

#include "platform/localtime.h"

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

DayMarks dayMarks(std::string_view datedMonth, std::string_view yearlyMonth, int day) {
    return {markAt(datedMonth, day) == 'D', markAt(yearlyMonth, day) == 'Y'};
}

bool isDayMarked(std::string_view datedMonth, std::string_view yearlyMonth, int day) {
    const DayMarks marks = dayMarks(datedMonth, yearlyMonth, day);
    return marks.oneDay || marks.yearly;
}

int calendarMonthDays(int month, int year) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 1 && (year - 1992) % 4 == 0)
        return 29;
    return kDays[month];
}

std::optional<int> firstWeekdayOfMonth(int month, int year) {
    if (month < 0 || month > 11)
        return std::nullopt;
    LocalTime first;
    first.year = year;
    first.month = month;
    first.day = 1;
    first.hour = 1;
    first.minute = 1;
    first.second = 1;
    // The instant may lie before 1970-01-01 00:00 UTC in a zone east of it (January 1970): its
    // local date is still in range, so the lookup's instant is taken as it is.
    const std::optional<LocalTimeLookup> instant = lookUpLocalTime(first);
    if (!instant)
        return std::nullopt;
    const std::optional<LocalTime> fields = toLocalTime(instant->first);
    if (!fields)
        return std::nullopt;
    return fields->weekday;
}

} // namespace qv
