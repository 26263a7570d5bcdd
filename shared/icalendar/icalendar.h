#pragma once
// The all-day events of an iCalendar file as the marks of an exception calendar. The file is read
// within bounds and checked before libical parses it; the marks are returned, and shared/settings
// sets them. Occurrences are libical's (RRULE, RDATE, EXDATE), with overrides of one occurrence
// (RECURRENCE-ID) in its place and cancelled events and occurrences left out. An event whose
// occurrences fall on one month and day in every year 1970..2037 gives yearly marks; every other
// event gives a one-day mark for each day of each occurrence in 1970..2037. libical is linked only
// by the module icalendar.so, which the first readICalendarMarks loads (icalendarmodule.h).

#include <compare>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Bounds on a file: past them libical takes minutes and gigabytes, and components nested deeper
// overflow its stack when it frees them.
inline constexpr std::size_t kMaxICalendarBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxICalendarLineBytes = 64 * 1024; // a content line, once unfolded
inline constexpr int kMaxICalendarNesting = 100;                 // BEGIN: lines open at once

struct CalendarMark {
    int year = 0;  // 0 for a yearly mark
    int month = 0; // 0..11
    int day = 1;   // 1..31
    bool yearly = false;
    friend auto operator<=>(const CalendarMark&, const CalendarMark&) = default;
};

struct ICalendarMarks {
    std::vector<CalendarMark> marks; // each once, ordered
    int events = 0;     // all-day events (an override counted with its event) that gave a mark
    int timed = 0;      // events skipped for a time of day, or no valid date, in DTSTART
    int cancelled = 0;  // events skipped for STATUS:CANCELLED
    int outOfRange = 0; // all-day events skipped for no day in 1970..2037
};

struct ICalendarFile {
    std::string text;
    std::string error; // empty when read; else why not, a phrase for the program's message
};

struct ICalendarRead {
    ICalendarMarks marks;
    std::string error; // empty when read; else why the text is refused, with its line if known
    bool unavailable = false; // refused for want of the module: error is "cannot load FILE: REASON"
};

// The text of a regular file of at most kMaxICalendarBytes; anything else (a FIFO, a device, a
// directory) is refused without being read.
[[nodiscard]] ICalendarFile readICalendarFile(const std::filesystem::path& path);

// The marks of text; refused when it is no iCalendar object (no VCALENDAR at its top), is over the
// bounds above, holds a NUL byte, an END that closes no BEGIN or a BEGIN never closed, or anything
// libical reports as an error; unavailable when icalendar.so cannot be loaded or is not the module.
[[nodiscard]] ICalendarRead readICalendarMarks(std::string_view text);

} // namespace qv
