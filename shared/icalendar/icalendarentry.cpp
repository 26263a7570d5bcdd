// icalendar.so: the iCalendar reading with libical. Only its entry leaves the module.
#include "shared/icalendar/icalendarmodule.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) void
qvbatch_read_icalendar_marks(std::string_view text, qv::ICalendarRead* read) {
    if (read != nullptr)
        *read = qv::parseICalendarMarks(text);
}

static_assert(std::is_same_v<decltype(&qvbatch_read_icalendar_marks), qv::ReadICalendarEntry>);
