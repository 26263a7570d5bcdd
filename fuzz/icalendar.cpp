// An iCalendar file of any bytes, read into calendar marks as qvbatch calendar import reads it.
// Every mark must be one a month string can hold, in the years a calendar knows.
#include "fuzz/fuzzinput.h"
#include "platform/civildate.h"
#include "platform/localtime.h"
#include "shared/icalendar/icalendarmodule.h"

#include <algorithm>

using qv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv::ICalendarRead result =
        qv::parseICalendarMarks(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!result.error.empty())
        return 0;
    const qv::ICalendarMarks* read = &result.marks;
    check(read->events >= 0 && read->timed >= 0 && read->cancelled >= 0 && read->outOfRange >= 0,
          "counts are counts");
    check(std::is_sorted(read->marks.begin(), read->marks.end()) &&
              std::adjacent_find(read->marks.begin(), read->marks.end()) == read->marks.end(),
          "each mark once, in order");
    for (const qv::CalendarMark& mark : read->marks) {
        check(mark.month >= 0 && mark.month <= 11 && mark.day >= 1 && mark.day <= 31,
              "a mark names a day of a month");
        if (mark.yearly)
            check(mark.year == 0 && mark.day <= qv::daysInMonth(2000, mark.month),
                  "a yearly mark is a day of its month in some year");
        else
            check(mark.year >= qv::kFirstYear && mark.year <= qv::kLastYear &&
                      mark.day <= qv::daysInMonth(mark.year, mark.month),
                  "a one-day mark is a date in 1970..2037");
    }
    check(read->marks.empty() || read->events > 0, "marks come from events");
    return 0;
}
