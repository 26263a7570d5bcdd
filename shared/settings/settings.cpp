/*
 * Stores the workdays, the work offset and the exception calendars as text values in a user
 * profile. The calendar list keeps its count under LAST and one application name under each of
 * NAME1, NAME2 and so on; the numbers must have no gaps, so adding appends and deleting moves the
 * last entry into the hole. Marks live apart from the list, in each calendar's own application, as
 * month strings with one character per day. Nothing is cached, and changes to the list or to marks
 * run inside a profile transaction.
 */
#include "shared/settings/settings.h"

#include "platform/decimal.h"

#include "shared/profile/profile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

namespace qv {

namespace {

constexpr std::size_t kWorkdaysBuffer = 8;
constexpr std::size_t kOffsetBuffer = 33;
// Every other text of the settings is read with a buffer of this size.
constexpr std::size_t kTextBuffer = 255;
// Index 0 is a filler so that a day's number is its index; day 31 then needs 32 characters.
constexpr std::size_t kMonthLength = 32;
constexpr const char* kLastKey = "LAST";

// The usual decimal-to-integer rule: leading blanks, an optional sign, digits up to the first
// non-digit; no digits gives 0. Saturates instead of overflowing.
std::string nameKey(int index) {
    return "NAME" + std::to_string(index);
}

// "LAST", but never more than the list's keys can name: a damaged count must not send a walk
// over the list through billions of absent keys.
int readCalendarCount(Profile& profile) {
    // A healthy list of n calendars has n + 1 keys, LAST included, so the clamp leaves its count
    // alone. With LAST = 2147483647 as the only key the result is 1; a negative count becomes 0.
    const int stored =
        leadingDecimal(profile.queryString(kCalendarListApplication, kLastKey, "0", kTextBuffer));
    // A list that cannot be read names none, as its values then read as their defaults.
    const auto keyCount = static_cast<int>(
        profile.keys(kCalendarListApplication).value_or(std::vector<std::string>{}).size());
    return std::clamp(stored, 0, keyCount);
}

std::string readCalendarApplication(Profile& profile, int index) {
    return profile.queryString(kCalendarListApplication, nameKey(index), "", kTextBuffer);
}

// Months count from 0. Day 31 is accepted for every month, as each month string has room for it.
bool validDay(int month, int day) {
    return month >= 0 && month <= 11 && day >= 1 && day <= 31;
}

// Puts mark at index day of the month string under key, as one read-modify-write.
bool writeMark(Profile& profile, std::string_view app, const std::string& key, int day, char mark) {
    std::string month = readMonthString(profile, app, key);
    // A short string is padded first, or the index below could lie past its end; callers have
    // already limited day to 1..31 with validDay. A string longer than 32 characters keeps its
    // length.
    if (month.size() < kMonthLength)
        month.resize(kMonthLength, 'N');
    month[static_cast<std::size_t>(day)] = mark;
    return profile.writeString(app, key, month);
}

} // namespace

std::string readWorkdaysText(Profile& profile) {
    return profile.queryString(kDefaultsApplication, kWorkdaysKey, kDefaultWorkdays,
                               kWorkdaysBuffer);
}

Workdays readWorkdays(Profile& profile) {
    const std::string text = readWorkdaysText(profile);
    Workdays days{};
    // A short value leaves the remaining days as not workdays: "YY" gives Sunday and Monday only.
    // A lower-case 'y' does not count.
    for (std::size_t day = 0; day < days.size(); ++day)
        days[day] = day < text.size() && text[day] == 'Y';
    return days;
}

bool writeWorkdays(Profile& profile, const Workdays& days) {
    std::string text;
    for (bool workday : days)
        text += workday ? 'Y' : 'N';
    return profile.writeString(kDefaultsApplication, kWorkdaysKey, text);
}

int readWorkOffset(Profile& profile) {
    // The 0..24 limit applies only when writing; a stored "-3" comes back as -3.
    return leadingDecimal(
        profile.queryString(kDefaultsApplication, kOffsetKey, "0", kOffsetBuffer));
}

bool writeWorkOffset(Profile& profile, int hours) {
    if (hours < 0 || hours > 24)
        return false;
    return profile.writeString(kDefaultsApplication, kOffsetKey, std::to_string(hours));
}

std::string calendarApplicationName(std::string_view name) {
    return std::string(kCalendarPrefix).append(name);
}

std::vector<std::string> readCalendarList(Profile& profile) {
    const int count = readCalendarCount(profile);
    const std::string_view prefix = kCalendarPrefix;
    std::vector<std::string> names;
    // Position i of the result is list index i + 1, the number deleteCalendar expects, so entries
    // without the prefix or without a key are kept, not skipped.
    for (int index = 1; index <= count; ++index) {
        std::string application = readCalendarApplication(profile, index);
        if (application.starts_with(prefix))
            application.erase(0, prefix.size());
        names.push_back(std::move(application));
    }
    return names;
}

AddCalendarResult addCalendar(Profile& profile, std::string_view name) {
    const std::string application = calendarApplicationName(name);
    // The built-in calendar is not kept in the list, so its name needs a check of its own.
    if (application == calendarApplicationName(kDefaultCalendarName))
        return AddCalendarResult::AlreadyDefined;
    // A longer name would not read back whole from the list.
    if (application.size() >= kTextBuffer || name.find('\0') != std::string_view::npos)
        return AddCalendarResult::Failed;
    AddCalendarResult result = AddCalendarResult::Failed;
    const bool committed = profile.transaction([&] {
        const int count = readCalendarCount(profile);
        for (int index = count; index >= 1; --index) {
            if (readCalendarApplication(profile, index) == application) {
                result = AddCalendarResult::AlreadyDefined;
                return false;
            }
        }
        const int added = count + 1;
        if (!profile.writeString(kCalendarListApplication, kLastKey, std::to_string(added)) ||
            !profile.writeString(kCalendarListApplication, nameKey(added), application))
            return false;
        result = AddCalendarResult::Added;
        return true;
    });
    // The result is already Added when the lambda returns, so a transaction that still fails must
    // turn it into Failed. AlreadyDefined also makes the lambda return false, yet it has to reach
    // the caller unchanged.
    return committed || result == AddCalendarResult::AlreadyDefined ? result
                                                                    : AddCalendarResult::Failed;
}

bool deleteCalendar(Profile& profile, int index) {
    return profile.transaction([&] {
        const int count = readCalendarCount(profile);
        if (index < 1 || index > count)
            return false;
        const std::string application = readCalendarApplication(profile, index);
        // Only a user calendar's own application goes: whatever else a damaged list names (the
        // built-in calendar, "BATCHSTRUCT", ...) keeps its values.
        const bool userCalendar = application.starts_with(kCalendarPrefix) &&
                                  application != calendarApplicationName(kDefaultCalendarName);
        if (userCalendar && !profile.writeString(application, std::nullopt, std::nullopt))
            return false;
        // With One, Two and Three, deleting index 1 writes Three to NAME1, removes NAME3 and sets
        // LAST to 2. Marks need no move, as they are stored under the calendar's name.
        if (index != count) {
            const std::string last = readCalendarApplication(profile, count);
            if (!profile.writeString(kCalendarListApplication, nameKey(index), last))
                return false;
        }
        return profile.writeString(kCalendarListApplication, nameKey(count), std::nullopt) &&
               profile.writeString(kCalendarListApplication, kLastKey, std::to_string(count - 1));
    });
}

std::string readMonthString(Profile& profile, std::string_view app, std::string_view key) {
    return profile.queryString(app, key, kEmptyMonth, kTextBuffer);
}

bool setMark(Profile& profile, std::string_view app, int month, int year, int day, bool yearly) {
    if (!validDay(month, day))
        return false;
    return profile.transaction([&] {
        return yearly ? writeMark(profile, app, yearlyKey(month), day, 'Y')
                      : writeMark(profile, app, datedKey(month, year), day, 'D');
    });
}

bool clearMarks(Profile& profile, std::string_view app, int month, int year, int day) {
    if (!validDay(month, day))
        return false;
    // Both keys are written even where no mark was set, so an absent month string comes into
    // being. The yearly mark goes for all years, not just the given one.
    return profile.transaction([&] {
        return writeMark(profile, app, yearlyKey(month), day, 'N') &&
               writeMark(profile, app, datedKey(month, year), day, 'N');
    });
}

bool isDayExcluded(Profile& profile, std::string_view app, int month, int year, int day) {
    if (!validDay(month, day))
        return false;
    return isDayMarked(readMonthString(profile, app, datedKey(month, year)),
                       readMonthString(profile, app, yearlyKey(month)), day);
}

} // namespace qv
