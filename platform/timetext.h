#pragma once
// Dates, times and weekdays as the command line writes and reads them, in local time (the process
// TZ): "YYYY-MM-DD HH:MM:SS", "HH:MM" and the weekday abbreviations "sun" to "sat".

#include "platform/clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// 0 = "sun" .. 6 = "sat" (taken modulo 7).
std::string_view weekdayName(int weekday);
// Minutes after midnight as "HH:MM"; 1440 is "24:00".
std::string minutesText(int minutes);
// "YYYY-MM-DD HH:MM:SS ZONE" local, ZONE the zone's abbreviation then ("CET", "CEST": the hour
// a clock change repeats is told apart), or "none" for 0 and for a time without a local date in
// 1970..2037.
std::string localTimeText(TimeValue t);
// ISO 8601 with the zone's offset then, "YYYY-MM-DDTHH:MM:SS+HH:MM", for the documents scripts
// read; "" for 0 and for a time without a local date in 1970..2037.
std::string isoTimeText(TimeValue t);

// "YYYY-MM-DD HH:MM" (":SS" may follow, and a blank and the zone's abbreviation as localTimeText
// writes it), local time, years 1970..2037. A wall time that a clock change repeats is its first
// occurrence unless the abbreviation names the second. nullopt with a message that names option
// when the text is no such time, one that cannot be stored, or its abbreviation is not the zone's
// at that time.
std::optional<TimeValue> parseDateTime(std::string_view text, std::string_view option,
                                       std::string& error);

} // namespace qv
