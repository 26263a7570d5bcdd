#include "platform/localtime.h"

#include "platform/civildate.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace qv {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The zone's offset east of UTC at instant t.
std::int64_t utcOffsetAt(std::int64_t t) {
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm fields{};
    if (localtime_r(&value, &fields) == nullptr)
        return 0;
    return fields.tm_gmtoff;
}

} // namespace

std::optional<LocalTime> toLocalTime(TimeValue t) {
    tzset();
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm fields{};
    if (localtime_r(&value, &fields) == nullptr)
        return std::nullopt;
    // In 64 bits: tm_year may lie close to the int's end.
    const std::int64_t year = std::int64_t{fields.tm_year} + 1900;
    if (year < kFirstYear || year > kLastYear)
        return std::nullopt;
    return LocalTime{static_cast<int>(year), fields.tm_mon, fields.tm_mday, fields.tm_hour,
                     fields.tm_min,          fields.tm_sec, fields.tm_wday};
}

std::string zoneAbbreviation(TimeValue t) {
    tzset();
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm fields{};
    if (localtime_r(&value, &fields) == nullptr || fields.tm_zone == nullptr)
        return {};
    return fields.tm_zone;
}

std::optional<LocalTimeLookup> lookUpLocalTime(const LocalTime& fields) {
    tzset();
    // The wall time read as if it were UTC; 64-bit arithmetic normalises every field at once.
    const std::int64_t wall =
        daysFromCivil(fields.year, fields.month, fields.day) * kSecondsPerDay +
        std::int64_t{fields.hour} * 3600 + std::int64_t{fields.minute} * 60 + fields.second;
    const std::int64_t normalisedYear = civilFromDays(floorDiv(wall, kSecondsPerDay)).year;
    if (normalisedYear < kFirstYear || normalisedYear > kLastYear)
        return std::nullopt;

    // Zones change their offset at most once in any two days, so the offsets a day either side
    // are the ones that can apply. Each offset whose instant shows this wall time is a match:
    // two in the repeated hour, none in the skipped one.
    const std::int64_t offsetBefore = utcOffsetAt(wall - kSecondsPerDay);
    const std::int64_t offsetAfter = utcOffsetAt(wall + kSecondsPerDay);
    const std::int64_t early = wall - std::max(offsetBefore, offsetAfter);
    const std::int64_t late = wall - std::min(offsetBefore, offsetAfter);
    const bool earlyShows = utcOffsetAt(early) == std::max(offsetBefore, offsetAfter);
    const bool lateShows = utcOffsetAt(late) == std::min(offsetBefore, offsetAfter);
    if (earlyShows && lateShows && early != late)
        return LocalTimeLookup{WallTime::Repeated, early, late};
    if (earlyShows || lateShows) {
        const std::int64_t instant = earlyShows ? early : late;
        return LocalTimeLookup{WallTime::Unique, instant, instant};
    }
    return LocalTimeLookup{WallTime::Skipped, wall - offsetBefore, wall - offsetAfter};
}

std::optional<TimeValue> fromLocalTime(const LocalTime& fields) {
    // A skipped time moves forward by the change; a repeated one is its first occurrence.
    const std::optional<LocalTimeLookup> lookup = lookUpLocalTime(fields);
    if (!lookup || lookup->first < 0 || lookup->first > INT32_MAX)
        return std::nullopt;
    return lookup->first;
}

bool isRepresentable(TimeValue t) {
    return t >= 0 && t <= INT32_MAX && toLocalTime(t).has_value();
}

} // namespace qv
