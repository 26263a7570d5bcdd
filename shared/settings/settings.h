#pragma once
// The scheduler settings in the user profile: company workdays, work offset, exception calendars.
// Missing values read as their defaults; nothing is created until first written.

#include "shared/calendarmarks/calendarmarks.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class Profile;

inline constexpr const char* kDefaultsApplication = "BATCHDEFAULTS";
inline constexpr const char* kWorkdaysKey = "WORKDAYS";
inline constexpr const char* kOffsetKey = "OFFSET";
inline constexpr const char* kDefaultWorkdays = "NYYYYYN";
inline constexpr const char* kCalendarListApplication = "BATCHCAL";
inline constexpr const char* kCalendarPrefix = "BATCHCALNAME";
inline constexpr const char* kDefaultCalendarName = "Default";

// Index 0 = Sunday .. 6 = Saturday.
using Workdays = std::array<bool, 7>;

// "WORKDAYS" as read into its 8-byte buffer (at most 7 characters), default "NYYYYYN".
std::string readWorkdaysText(Profile& profile);
Workdays readWorkdays(Profile& profile);
[[nodiscard]] bool writeWorkdays(Profile& profile, const Workdays& days);

// "OFFSET" (33-byte buffer, default "0") converted as atoi does.
int readWorkOffset(Profile& profile);
// hours must be 0..24; false otherwise, nothing written.
[[nodiscard]] bool writeWorkOffset(Profile& profile, int hours);

// "BATCHCALNAME" + name.
std::string calendarApplicationName(std::string_view name);

// The user calendars' names in list order ("Default" is never part of it).
std::vector<std::string> readCalendarList(Profile& profile);

enum class AddCalendarResult { Added, AlreadyDefined, Failed };
[[nodiscard]] AddCalendarResult addCalendar(Profile& profile, std::string_view name);

// Deletes user calendar index (1..n) with its month strings; the last calendar moves into the
// freed place. False when index is out of range.
[[nodiscard]] bool deleteCalendar(Profile& profile, int index);

// A month string of the calendar application app (255-byte buffer, default 32 'N').
std::string readMonthString(Profile& profile, std::string_view app, std::string_view key);

// A one-day mark 'D' under the dated key, or a yearly mark 'Y' under the yearly key, at index day.
[[nodiscard]] bool setMark(Profile& profile, std::string_view app, int month, int year, int day,
                           bool yearly);
// Clears index day in the yearly key, then in the dated key.
[[nodiscard]] bool clearMarks(Profile& profile, std::string_view app, int month, int year, int day);
// isDayMarked on the calendar's stored month strings.
bool isDayExcluded(Profile& profile, std::string_view app, int month, int year, int day);

} // namespace qv
