#pragma once
// The all-day events of an iCalendar file as the marks of an exception calendar. Pure: the marks
// are returned, and shared/settings sets them. An event that recurs every year on its own month
// and day (FREQ=YEARLY, every year, for ever, without BYDAY, BYWEEKNO, BYYEARDAY, BYSETPOS or an
// EXDATE, and BYMONTH and BYMONTHDAY, if any, naming its own date) gives yearly marks; every other
// event is expanded over the years 1970..2037, each day of each occurrence a one-day mark.

#include <compare>
#include <optional>
#include <string_view>
#include <vector>

namespace qv {

struct CalendarMark {
    int year = 0;  // 0 for a yearly mark
    int month = 0; // 0..11
    int day = 1;   // 1..31
    bool yearly = false;
    friend auto operator<=>(const CalendarMark&, const CalendarMark&) = default;
};

struct ICalendarMarks {
    std::vector<CalendarMark> marks; // each once, ordered
    int events = 0;                  // all-day events that gave at least one mark
    int timed = 0;      // events skipped for a time of day, or no valid date, in DTSTART
    int outOfRange = 0; // all-day events skipped for no day in 1970..2037
};

// nullopt when text is no iCalendar object (no VCALENDAR at its top).
[[nodiscard]] std::optional<ICalendarMarks> readICalendarMarks(std::string_view text);

} // namespace qv
