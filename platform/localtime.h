#pragma once
// Local calendar fields <-> time values, by the process TZ. Only years 1970..2037 are
// representable (time values are stored as signed 32 bits); everything outside is a failure.

#include "platform/clock.h"

#include <optional>
#include <string>

namespace qv {

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2037;

struct LocalTime {
    int year = 1970; // full year
    int month = 0;   // 0 = January .. 11 = December
    int day = 1;     // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4; // 0 = Sunday; output only, ignored by fromLocalTime
};

// The local fields of t. nullopt when t lies outside 1970..2037 (local year).
std::optional<LocalTime> toLocalTime(TimeValue t);

// The time value of the given local fields, normalising out-of-range fields the way mktime does
// (month 12 is January of the next year, day 0 the last day of the previous month, 31 February
// is 3 March). Daylight saving time is decided afresh for the date, never carried over:
// a time of day that does not exist (spring forward) moves forward by the clock change
// (02:30 becomes 03:30); one that occurs twice (fall back) is its first occurrence.
// nullopt when the normalised date lies outside 1970..2037 or the result does not fit 32 bits.
std::optional<TimeValue> fromLocalTime(const LocalTime& fields);

// How a local wall time maps to instants in the process TZ.
enum class WallTime {
    Unique,   // it occurs once
    Skipped,  // it lies in a gap (spring forward): it never occurs
    Repeated, // it occurs twice (fall back)
};
struct LocalTimeLookup {
    WallTime kind = WallTime::Unique;
    // Unique: the instant (twice). Repeated: the first and the second occurrence. Skipped: the
    // wall time read with the offset before the gap (so moved forward by the change), and with
    // the offset after it.
    TimeValue first = 0;
    TimeValue second = 0;
};
// The lookup of the given local fields, normalised as fromLocalTime normalises them. nullopt
// when the normalised date lies outside 1970..2037.
std::optional<LocalTimeLookup> lookUpLocalTime(const LocalTime& fields);

// The local zone's abbreviation at instant t ("CET", "CEST", "UTC"); empty when the zone gives
// none.
std::string zoneAbbreviation(TimeValue t);

// True when t can be stored in a record: 0 <= t <= INT32_MAX and its local year is 1970..2037.
bool isRepresentable(TimeValue t);

} // namespace qv
