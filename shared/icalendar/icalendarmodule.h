#pragma once
// What passes between readICalendarMarks and icalendar.so, the module that holds the reading with
// libical: loaded at the first import, so that no other start of qvbatch (no run of a job) maps
// libical or the ICU libraries it brings. The module keeps nothing between calls.

#include "shared/icalendar/icalendar.h"

#include <string_view>

namespace qv {

// The module's file, found as libraryFilePath finds it.
inline constexpr const char* kICalendarLibrary = "icalendar.so";
// Its one exported function, a ReadICalendarEntry.
inline constexpr const char* kICalendarEntry = "qvbatch_read_icalendar_marks";

// Sets *read to parseICalendarMarks(text).
using ReadICalendarEntry = void (*)(std::string_view text, ICalendarRead* read);

// The module's work, readICalendarMarks without the loading, for a text of at most
// kMaxICalendarBytes: linked into the module, and directly only by the fuzz target.
[[nodiscard]] ICalendarRead parseICalendarMarks(std::string_view text);

} // namespace qv
