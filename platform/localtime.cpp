#include "platform/localtime.h"

#include <cstdint>
#include <ctime>

namespace qv {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12), after H. Hinnant's
// days_from_civil.
constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The year of the given day count since 1970-01-01.
constexpr std::int64_t yearOfDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153; // 0 = March
    return yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0);
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11017);
static_assert(yearOfDays(daysFromCivil(2037, 12, 31)) == 2037);
static_assert(yearOfDays(daysFromCivil(2038, 1, 1)) == 2038);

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
    const int year = fields.tm_year + 1900;
    if (year < kFirstYear || year > kLastYear)
        return std::nullopt;
    return LocalTime{year,          fields.tm_mon, fields.tm_mday, fields.tm_hour,
                     fields.tm_min, fields.tm_sec, fields.tm_wday};
}

std::optional<TimeValue> fromLocalTime(const LocalTime& fields) {
    tzset();
    // The wall time read as if it were UTC; 64-bit arithmetic normalises every field at once.
    const std::int64_t year = std::int64_t{fields.year} + floorDiv(fields.month, 12);
    const std::int64_t month = fields.month - floorDiv(fields.month, 12) * 12;
    const std::int64_t wall =
        (daysFromCivil(year, month + 1, 1) + fields.day - 1) * kSecondsPerDay +
        std::int64_t{fields.hour} * 3600 + std::int64_t{fields.minute} * 60 + fields.second;
    const std::int64_t normalisedYear = yearOfDays(floorDiv(wall, kSecondsPerDay));
    if (normalisedYear < kFirstYear || normalisedYear > kLastYear)
        return std::nullopt;

    // Zones change their offset at most once in any two days, so the offsets a day either side
    // are the ones that can apply. Each offset whose instant shows this wall time is a match:
    // two in the repeated hour (the earlier wins), none in the skipped one, which moves
    // forward by the change (the offset before it applies).
    const std::int64_t offsetBefore = utcOffsetAt(wall - kSecondsPerDay);
    const std::int64_t offsetAfter = utcOffsetAt(wall + kSecondsPerDay);
    std::optional<std::int64_t> result;
    for (const std::int64_t offset : {offsetBefore, offsetAfter}) {
        const std::int64_t candidate = wall - offset;
        if (utcOffsetAt(candidate) == offset && (!result || candidate < *result))
            result = candidate;
    }
    const std::int64_t t = result.value_or(wall - offsetBefore);
    if (t < 0 || t > INT32_MAX)
        return std::nullopt;
    return t;
}

bool isRepresentable(TimeValue t) {
    return t >= 0 && t <= INT32_MAX && toLocalTime(t).has_value();
}

} // namespace qv
