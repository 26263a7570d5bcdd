/*
 * Turns stored times, minutes and weekday numbers into text, and reads a typed date and time back
 * into a stored time. Writing goes through toLocalTime and treats 0 as no time, so the parser
 * refuses an input that would come out as 0. Parsing checks the layout first, then the number
 * ranges, then the conversion to an instant, and last whether that instant can be stored. The zone
 * abbreviation that localTimeText appends is what lets parseDateTime find the right one of two
 * equal wall times.
 */
#include "platform/timetext.h"

#include "platform/civildate.h"
#include "platform/localtime.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace qv {

namespace {

constexpr std::array<std::string_view, 7> kWeekdayNames = {"sun", "mon", "tue", "wed",
                                                           "thu", "fri", "sat"};

std::optional<int> parseNumber(std::string_view text) {
    int value = 0;
    // Digits only: the form has no sign, so "-0" is no number.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping early (as in "1x") or a value too large for int refuses the whole text.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string_view weekdayName(int weekday) {
    // floorMod keeps the index in 0 to 6 for negative numbers too: -1 gives 6, "sat", where %
    // would give -1.
    return kWeekdayNames[static_cast<std::size_t>(floorMod(weekday, 7))];
}

std::string minutesText(int minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
    return text;
}

std::string localTimeText(TimeValue t) {
    const auto fields = t != 0 ? toLocalTime(t) : std::nullopt;
    if (!fields)
        return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields->year,
                  fields->month + 1, fields->day, fields->hour, fields->minute, fields->second);
    const std::string zone = zoneAbbreviation(t);
    return zone.empty() ? std::string(text) : text + (" " + zone);
}

std::string isoTimeText(TimeValue t) {
    const auto fields = t != 0 ? toLocalTime(t) : std::nullopt;
    if (!fields)
        return {};
    // The offset is what the local fields, read as UTC, lie ahead of the instant.
    const std::int64_t asUtc = daysFromCivil(fields->year, fields->month, fields->day) * 86400 +
                               fields->hour * 3600 + fields->minute * 60 + fields->second;
    const std::int64_t offset = asUtc - t;
    // The sign is printed separately, so the division works on the magnitude: -16200 seconds gives
    // 270 minutes, written "-04:30".
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", fields->year,
                  fields->month + 1, fields->day, fields->hour, fields->minute, fields->second,
                  offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    return text;
}

std::optional<TimeValue> parseDateTime(std::string_view text, std::string_view option,
                                       std::string& error) {
    const std::string name(option);
    // Set before any check, so the layout refusals below can just return; later refusals replace
    // it. It stays filled on success, so only the return value tells whether parsing worked.
    error =
        name + " needs a date and time as \"YYYY-MM-DD HH:MM\", not \"" + std::string(text) + "\"";
    // The zone's abbreviation, as the times are written, may follow after one blank.
    std::string_view zone;
    // Searching from index 11 skips the blank between date and time at index 10. A text shorter
    // than that finds nothing and fails the length check below.
    if (const auto blank = text.find(' ', 11); blank != std::string_view::npos) {
        zone = text.substr(blank + 1);
        text = text.substr(0, blank);
        if (zone.empty())
            return std::nullopt;
    }
    // The length is tested first, which keeps the fixed indexes here and the substr positions
    // below within the text.
    if ((text.size() != 16 && text.size() != 19) || text[4] != '-' || text[7] != '-' ||
        text[10] != ' ' || text[13] != ':' || (text.size() == 19 && text[16] != ':'))
        return std::nullopt;
    const auto year = parseNumber(text.substr(0, 4));
    const auto month = parseNumber(text.substr(5, 2));
    const auto day = parseNumber(text.substr(8, 2));
    const auto hour = parseNumber(text.substr(11, 2));
    const auto minute = parseNumber(text.substr(14, 2));
    const auto second = text.size() == 19 ? parseNumber(text.substr(17, 2)) : std::optional<int>(0);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    if (*year < kFirstYear || *year > kLastYear) {
        error = name + ": the year must lie in " + std::to_string(kFirstYear) + ".." +
                std::to_string(kLastYear);
        return std::nullopt;
    }
    // The month is checked before daysInMonth is called with it, counted from 0. No lower bound is
    // needed for the time fields, since parseNumber accepts no sign.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month - 1) ||
        *hour > 23 || *minute > 59 || *second > 59) {
        error = name + ": no such date or time: " + std::string(text);
        return std::nullopt;
    }
    LocalTime fields;
    fields.year = *year;
    fields.month = *month - 1;
    fields.day = *day;
    fields.hour = *hour;
    fields.minute = *minute;
    fields.second = *second;
    std::optional<TimeValue> t = fromLocalTime(fields);
    if (t && !zone.empty()) {
        // For 2027-10-31 02:30 in Berlin, t starts as the first occurrence, 1824942600 (CEST).
        // "CET" matches the second, so t becomes 1824946200; "CEST" does not, and the next branch
        // confirms the first.
        const auto lookup = lookUpLocalTime(fields);
        if (lookup && lookup->kind == WallTime::Repeated &&
            zoneAbbreviation(lookup->second) == zone)
            t = lookup->second;
        else if (zoneAbbreviation(*t) != zone) {
            error = name + ": " + std::string(text) + " is not " + std::string(zone) +
                    " in this time zone";
            return std::nullopt;
        }
    }
    // An empty t, which skipped the zone check, is refused here as well.
    if (!t || !isRepresentable(*t) || *t == 0) {
        error = name + ": " + std::string(text) + " cannot be stored";
        return std::nullopt;
    }
    return t;
}

} // namespace qv
