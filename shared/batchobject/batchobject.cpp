/*
 * Converts the values kept with a job between their stored text and C++ types, and builds object
 * ids and output file names. The functions share no state. A parser takes the whole text or
 * refuses it with nullopt or false; only parseJobEnvironment() drops what is damaged and keeps the
 * rest. Lists of times are built on the functions for a single time, so both follow the same
 * format. Characters are compared with ASCII ranges, which keeps the result independent of the
 * locale.
 */
#include "shared/batchobject/batchobject.h"

#include "platform/localtime.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace qv {

namespace {

// Shared by batchObjectId() and recordNumberOfObjectId(); after a change here, ids made before are
// no longer recognised.
constexpr std::string_view kIdPrefix = "<";
constexpr std::string_view kIdSuffix = "BATCHZZ>";

// Two digits, no more and no less, at most maximum.
std::optional<int> twoDigits(std::string_view text, int maximum) {
    // Testing the characters themselves refuses signs and blanks, which a number parser might let
    // through.
    if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
        return std::nullopt;
    const int value = (text[0] - '0') * 10 + (text[1] - '0');
    return value <= maximum ? std::optional(value) : std::nullopt;
}

} // namespace

std::string batchObjectId(int number) {
    return std::string(kIdPrefix).append(std::to_string(number)).append(kIdSuffix);
}

// Expects 0 to 86399. 9015 gives 9015 / 3600 = 2 hours, 150 % 60 = 30 minutes and 15 seconds, so
// "02:30:15".
std::string jobTimeText(int secondsAfterMidnight) {
    const int hours = secondsAfterMidnight / 3600;
    const int minutes = secondsAfterMidnight / 60 % 60;
    const int seconds = secondsAfterMidnight % 60;
    char text[16];
    if (seconds == 0)
        std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
    return text;
}

std::optional<int> parseJobTime(std::string_view text) {
    // The length is tested first, so that positions 2 and 5 exist when they are read.
    if ((text.size() != 5 && text.size() != 8) || text[2] != ':' ||
        (text.size() == 8 && text[5] != ':'))
        return std::nullopt;
    const auto hours = twoDigits(text.substr(0, 2), 23);
    const auto minutes = twoDigits(text.substr(3, 2), 59);
    // Missing seconds count as 0, so "02:30" and "02:30:00" both give 9000.
    const auto seconds = text.size() == 8 ? twoDigits(text.substr(6, 2), 59) : std::optional(0);
    if (!hours || !minutes || !seconds)
        return std::nullopt;
    return *hours * 3600 + *minutes * 60 + *seconds;
}

std::string jobTimesText(std::vector<int> times) {
    // std::unique only drops equal neighbours, so the sort has to come first.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::string text;
    for (const int time : times)
        text.append(text.empty() ? "" : ",").append(jobTimeText(time));
    return text;
}

std::optional<std::vector<int>> parseJobTimes(std::string_view text) {
    std::vector<int> times;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma, substr() takes the rest, so the last time goes the same way as the
        // others. An empty piece, from an empty text or a comma at either end, is refused by
        // parseJobTime().
        const std::optional<int> time = parseJobTime(text.substr(0, comma));
        if (!time)
            return std::nullopt;
        times.push_back(*time);
        // Has to leave before the next step: npos + 1 wraps round to 0, and the same text would be
        // read without end.
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Counted after the repeats are gone, so 49 entries of which two are equal still pass.
    if (times.size() > kMostJobTimes)
        return std::nullopt;
    return times;
}

std::optional<int> parseRunTimeout(std::string_view text) {
    if (text == "none")
        return 0;
    // 366 days are 31622400 seconds, which fits an int, so the cast at the end loses nothing.
    constexpr long long kYear = 366LL * 24 * 3600;
    // At least two characters leave at least one before the unit, which digits.front() needs.
    if (text.size() < 2)
        return std::nullopt;
    const char unit = text.back();
    const long long scale = unit == 's'   ? 1
                            : unit == 'm' ? 60
                            : unit == 'h' ? 3600
                            : unit == 'd' ? 24 * 3600
                            : unit == 'w' ? 7 * 24 * 3600
                                          : 0;
    const std::string_view digits = text.substr(0, text.size() - 1);
    long long amount = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), amount);
    // An unknown unit has scale 0 and must be caught before the division. Comparing with kYear /
    // scale avoids an overflow in the product: for 'w' the limit is 31622400 / 604800 = 52. The
    // first character is tested because from_chars accepts a minus.
    if (scale == 0 || digits.front() < '0' || digits.front() > '9' || error != std::errc() ||
        end != digits.data() + digits.size() || amount <= 0 || amount > kYear / scale)
        return std::nullopt;
    return static_cast<int>(amount * scale);
}

bool isEnvironmentName(std::string_view name) {
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    return !name.empty() && letter(name.front()) &&
           std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::vector<std::string> parseJobEnvironment(std::string_view stored) {
    std::vector<std::string> entries;
    while (!stored.empty()) {
        // The last entry may lack its NUL; find() then gives npos, and the minimum takes the text
        // up to its end.
        const std::size_t end = std::min(stored.find('\0'), stored.size());
        const std::string_view entry = stored.substr(0, end);
        // Without an '=' the whole entry is taken as the name and may well look valid, so the '='
        // needs a test of its own.
        if (isEnvironmentName(entry.substr(0, entry.find('='))) &&
            entry.find('=') != std::string_view::npos)
            entries.emplace_back(entry);
        stored.remove_prefix(std::min(end + 1, stored.size()));
    }
    return entries;
}

// The entries are written unchecked; a NUL inside a value would split it in two when read back.
std::string jobEnvironmentText(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries)
        text.append(entry).push_back('\0');
    return text;
}

std::vector<std::string> changedEnvironment(std::vector<std::string> entries,
                                            const std::vector<std::string>& changes) {
    for (const std::string& change : changes) {
        // The '=' belongs to the prefix, so that "A=1" does not replace "AB=2". Every change must
        // hold an '=', or the prefix is empty and matches whichever entry comes first.
        const std::string prefix = change.substr(0, change.find('=') + 1);
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [&](const std::string& e) { return e.starts_with(prefix); });
        // Nothing follows the '=', so the variable goes; removing one that is not there changes
        // nothing.
        if (change.size() == prefix.size()) {
            if (same != entries.end())
                entries.erase(same);
        } else if (same != entries.end()) {
            *same = change;
        } else {
            entries.push_back(change);
        }
    }
    return entries;
}

bool isNotifyValue(std::string_view text) {
    return text == kNotifyFailure || text == kNotifyAlways || text == kNotifyNever;
}

std::optional<JobPlace> parseJobPlace(std::string_view text) {
    if (text == kPlaceLocal)
        return JobPlace{};
    if (text == kPlaceSlurm)
        return JobPlace{true, {}};
    const std::string_view prefix = "slurm:";
    if (!text.starts_with(prefix))
        return std::nullopt;
    // Empty after "slurm:" is refused below, because an empty partition in JobPlace already means
    // the cluster's default.
    const std::string_view partition = text.substr(prefix.size());
    const auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    };
    // Never an option to sbatch, never a list of partitions.
    if (partition.empty() || partition.size() > 64 || partition.front() == '-' ||
        !std::all_of(partition.begin(), partition.end(), allowed))
        return std::nullopt;
    return JobPlace{true, std::string(partition)};
}

bool isMemorySize(std::string_view text) {
    if (text.size() < 2 || text.size() > 10)
        return false;
    const char unit = text.back();
    const std::string_view digits = text.substr(0, text.size() - 1);
    // The length test above leaves 1 to 9 digits. Leading zeros pass as long as another digit
    // follows, so "010M" is valid and "00G" is not.
    return (unit == 'K' || unit == 'M' || unit == 'G' || unit == 'T') &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           digits.find_first_not_of('0') != std::string_view::npos;
}

std::string runOutputName(int number, std::int64_t start, long runner, int attempt) {
    char stamp[32];
    // When the local time cannot be worked out, the plain number of seconds takes its place, so a
    // run still gets a name.
    if (const auto fields = toLocalTime(start))
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", fields->year,
                      fields->month + 1, fields->day, fields->hour, fields->minute, fields->second);
    else
        std::snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(start));
    // For record 5 and runner 1234 the first attempt ends in ".1234.log" and the second in
    // ".1234.2.log", so a retry does not share the first attempt's file.
    return std::to_string(number) + "." + stamp + "." + std::to_string(runner) +
           (attempt > 1 ? "." + std::to_string(attempt) : std::string()) + ".log";
}

std::optional<int> recordNumberOfObjectId(std::string_view id) {
    if (!id.starts_with(kIdPrefix) || !id.ends_with(kIdSuffix))
        return std::nullopt;
    // The suffix does not begin with '<', so prefix and suffix cannot overlap and the length
    // cannot go below 0.
    const std::string_view digits =
        id.substr(kIdPrefix.size(), id.size() - kIdPrefix.size() - kIdSuffix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Refusing a leading 0 leaves one spelling for each record. from_chars reports a number too
    // large for an int as an error, and the comparison with end catches anything after the digits.
    if (digits.empty() || digits[0] == '0' || error != std::errc() ||
        end != digits.data() + digits.size() || number <= 0)
        return std::nullopt;
    return number;
}

} // namespace qv
