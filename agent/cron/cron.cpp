/*
 * Turns a crontab schedule into a job rule, or refuses it with a reason, and finds the first
 * moment such a job runs. translateCron splits the text or replaces an @-word by its five fields,
 * parseFields turns these into bit sets, and translate tries to fit the sets to a days, months,
 * hours or minutes rule. The job keeps a step but not where the step begins, so firstCronRun goes
 * back to the sets to find the starting point. A caller therefore needs both the fields and the
 * job of one translation.
 */
#include "agent/cron/cron.h"

#include "platform/ascii.h"
#include "platform/civildate.h"
#include "platform/localtime.h"
#include "platform/timetext.h"
#include "shared/jobrecord/jobrecord.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace qv {

namespace {

constexpr int kMinutesPerDay = 1440;
// Far enough for a yearly expression whose day comes once in four years to be refused before.
constexpr int kDaysLooked = 4 * 366 + 1;

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"sun", "mon", "tue", "wed",
                                                           "thu", "fri", "sat"};

// How one field is read: its name in messages, its range, its optional names and the offset of its
// bits. The names line up with the values from minimum upwards, so "jan" at index 0 becomes 1 for
// months and "sun" becomes 0 for weekdays.
struct FieldRule {
    const char* what;
    int minimum;
    int maximum;
    const std::string_view* names; // names of minimum, minimum + 1, ...; nullptr: none
    std::size_t nameCount;
    int firstBit; // the value kept in bit 0
};

// Reads one whole name or number; nullopt for anything else, the empty text included. Names are
// tried first and need no range check, since their index already keeps them in range.
std::optional<int> fieldValue(std::string_view text, const FieldRule& rule) {
    for (std::size_t i = 0; i < rule.nameCount; ++i)
        if (equalsIgnoringAsciiCase(text, rule.names[i]))
            return rule.minimum + static_cast<int>(i);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The test for a leading digit is needed because from_chars accepts a minus sign. The
    // comparison of end refuses trailing characters such as "5x", and error catches numbers too
    // large for int.
    if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc() ||
        end != text.data() + text.size() || value < rule.minimum || value > rule.maximum)
        return std::nullopt;
    return value;
}

// The values of one field as bits counted from 0; false with the reason in error.
bool parseField(std::string_view text, const FieldRule& rule, std::uint64_t& bits,
                std::string& error) {
    bits = 0;
    const auto refuse = [&](std::string_view item, const std::string& why) {
        error = std::string(rule.what) + " field: \"" + std::string(item) + "\" " + why;
        return false;
    };
    // One comma-separated item a turn, its bits added to those before, so duplicates and overlaps
    // do no harm. A trailing comma leaves an empty item for the next turn, which fieldValue
    // refuses.
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t slash = item.find('/');
        const std::string_view base = item.substr(0, slash);
        int first = rule.minimum;
        int last = rule.maximum;
        int step = 1;
        if (base != "*") {
            const std::size_t dash = base.find('-');
            const std::optional<int> from = fieldValue(base.substr(0, dash), rule);
            const std::optional<int> to =
                dash == std::string_view::npos ? from : fieldValue(base.substr(dash + 1), rule);
            if (!from || !to)
                return refuse(item, "is not a value from " + std::to_string(rule.minimum) + " to " +
                                        std::to_string(rule.maximum) +
                                        (rule.names ? " or a name" : ""));
            // Ranges do not wrap. As "sun" reads as 0, "fri-sun" is refused here, while "5-7"
            // passes because 7 also stands for Sunday.
            if (*from > *to)
                return refuse(item, "is a range that ends before it starts");
            if (dash == std::string_view::npos && slash != std::string_view::npos)
                return refuse(item, "has a step without a range or *");
            first = *from;
            last = *to;
        }
        if (slash != std::string_view::npos) {
            const std::optional<int> given =
                fieldValue(item.substr(slash + 1), {rule.what, 1, 1000, nullptr, 0, 0});
            if (!given)
                return refuse(item, "has a step that is not a whole number from 1");
            step = *given;
        }
        // Steps count from the start of the range, not from 0: "5-30/10" sets 5, 15 and 25. The
        // largest value of the five fields is 59, so the shift stays within 64 bits.
        for (int value = first; value <= last; value += step)
            bits |= std::uint64_t{1} << (value - rule.firstBit);
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

// Reads the fields in crontab order and stops at the first bad one, whose reason stays in error.
// In a successful result each set has at least one value, because an accepted item sets at least
// the first of its range; translate relies on this when it takes front() or days[0].
std::optional<CronFields> parseFields(const std::array<std::string_view, 5>& text,
                                      std::string& error) {
    const FieldRule minute{"minute", 0, 59, nullptr, 0, 0};
    const FieldRule hour{"hour", 0, 23, nullptr, 0, 0};
    const FieldRule day{"day-of-month", 1, 31, nullptr, 0, 0};
    const FieldRule month{"month", 1, 12, kMonthNames.data(), kMonthNames.size(), 1};
    // 7 is Sunday as well as 0.
    const FieldRule weekday{"weekday", 0, 7, kWeekdayNames.data(), kWeekdayNames.size(), 0};
    std::uint64_t bits[5] = {};
    const FieldRule* rules[5] = {&minute, &hour, &day, &month, &weekday};
    for (std::size_t i = 0; i < 5; ++i)
        if (!parseField(text[i], *rules[i], bits[i], error))
            return std::nullopt;
    CronFields fields;
    fields.minutes = std::bitset<60>(bits[0]);
    fields.hours = std::bitset<24>(bits[1]);
    fields.days = std::bitset<32>(bits[2]);
    fields.months = std::bitset<12>(bits[3]);
    // Folds bit 7 onto bit 0 so that both spellings of Sunday meet. "5-7" sets bits 5, 6 and 7 and
    // ends up as Friday, Saturday and Sunday.
    fields.weekdays = std::bitset<7>((bits[4] | bits[4] >> 7) & 0x7f);
    fields.daysStar = text[2].starts_with('*');
    fields.weekdaysStar = text[4].starts_with('*');
    return fields;
}

// The positions of the set bits in ascending order. For months these are 0 to 11, one less than
// the month number, which is enough for measuring steps.
template <std::size_t N> std::vector<int> valuesOf(const std::bitset<N>& bits) {
    std::vector<int> values;
    for (std::size_t i = 0; i < N; ++i)
        if (bits[i])
            values.push_back(static_cast<int>(i));
    return values;
}

// The common step of values as a cycle of period (each value step after the one before, and the
// last step before the first one period on); 0 when they are no such cycle.
int cycleStep(const std::vector<int>& values, int period) {
    if (values.empty() || period % static_cast<int>(values.size()) != 0)
        return 0;
    const int step = period / static_cast<int>(values.size());
    for (std::size_t i = 1; i < values.size(); ++i)
        if (values[i] - values[i - 1] != step)
            return 0;
    return step;
}

// The common step of values as a progression, without wrapping; 0 when they are none (or one).
int progressionStep(const std::vector<int>& values) {
    if (values.size() < 2)
        return 0;
    const int step = values[1] - values[0];
    for (std::size_t i = 2; i < values.size(); ++i)
        if (values[i] - values[i - 1] != step)
            return 0;
    return step;
}

std::string clockText(int minuteOfDay) {
    return minutesText(minuteOfDay);
}

// The next-run search gives up after this many candidates (kAttemptLimit of the core), less an
// hour of one-minute steps for a clock change.
constexpr int kMostGridSteps = 10080 - 1 - 60;

// The longest stretch in minutes between two runs of a minute grid in a week: the candidates the
// search steps through between them.
int longestGap(const CronFields& fields, const CronJob& job) {
    // Walks one week from Sunday midnight, so that minute / kMinutesPerDay indexes skip directly.
    constexpr int kMinutesPerWeek = 7 * kMinutesPerDay;
    int first = -1;
    int last = -1;
    int longest = 0;
    for (int minute = 0; minute < kMinutesPerWeek; ++minute) {
        const int ofDay = minute % kMinutesPerDay;
        if (job.skip[static_cast<std::size_t>(minute / kMinutesPerDay)] ||
            !fields.hours[static_cast<std::size_t>(ofDay / 60)] ||
            !fields.minutes[static_cast<std::size_t>(ofDay % 60)])
            continue;
        if (last >= 0)
            longest = std::max(longest, minute - last);
        else
            first = minute;
        last = minute;
    }
    // The stretch from the last run over the end of the week to the first one counts too. With a
    // single run in the week it is the only one and equals the whole week, as does the answer when
    // nothing runs.
    return first < 0 ? kMinutesPerWeek : std::max(longest, first + kMinutesPerWeek - last);
}

// The skipped weekdays as an option to append to a suggested rule, with its leading space; empty
// when none is skipped. The remainder puts Sunday, day 0, at the end of the list.
std::string skipOptions(const std::array<bool, 7>& skip) {
    std::string text;
    for (int i = 1; i <= 7; ++i) {
        const int day = i % 7; // Monday first
        if (skip[static_cast<std::size_t>(day)])
            text.append(text.empty() ? "" : ",").append(weekdayName(day));
    }
    return text.empty() ? std::string() : " --skip " + text;
}

// Takes the translation by value and leaves job unset, so a refused expression still carries the
// fields it was read into.
CronTranslation refused(CronTranslation translation, std::string why, std::string nearest) {
    translation.refusal = std::move(why);
    translation.nearest = std::move(nearest);
    return translation;
}

// Tries the restrictions in an order that later steps build on. Once the listed times have
// returned, neither a day of the month nor a choice of months can be left, so the hours and
// minutes rules need to deal with weekdays alone. The local job reaches the result just before a
// successful return; a refusal in between leaves no half-made job behind.
CronTranslation translate(CronFields fields) {
    CronTranslation result;
    result.fields = fields;
    const bool everyDayOfMonth = fields.days.count() == 31;
    const bool everyWeekday = fields.weekdays.count() == 7;
    bool dayRestricted = !everyDayOfMonth;
    bool weekdayRestricted = !everyWeekday;
    // "0 9 1-31 * 1-5" comes here: a day that either field names runs, and 1-31 names them all, so
    // the weekdays must not become skipped days.
    if (!fields.daysStar && !fields.weekdaysStar && (everyDayOfMonth || everyWeekday)) {
        // Either field naming every day makes every day one.
        dayRestricted = weekdayRestricted = false;
    }
    CronJob job;
    for (std::size_t day = 0; day < 7; ++day)
        job.skip[day] = weekdayRestricted && !fields.weekdays[day];
    const std::vector<int> minutes = valuesOf(fields.minutes);
    const std::vector<int> hours = valuesOf(fields.hours);
    const std::vector<int> months = valuesOf(fields.months);
    const std::vector<int> days = valuesOf(fields.days);

    if (dayRestricted && weekdayRestricted)
        return refused(result,
                       std::string("the day of the month and the weekday are both restricted, "
                                   "and cron runs on a day that ") +
                           (!fields.daysStar && !fields.weekdaysStar ? "either" : "both") +
                           " names",
                       "the weekdays alone: --repeat days" + skipOptions(job.skip));
    // One minute in fewer than 24 hours can be written as times of day. One minute in all 24 hours
    // is left to the hours rule instead.
    const bool listedTimes = minutes.size() == 1 && hours.size() < 24;
    if (dayRestricted) {
        if (days.size() > 1)
            return refused(result, "several days of the month", "one job for each day");
        // Days up to 28 exist in each month, so a months rule passes over none.
        if (days[0] > 28)
            return refused(
                result,
                "day " + std::to_string(days[0]) +
                    " is not in every month, and cron passes over the months without it",
                "--repeat days-before-month-end --every 0 for the last day of each month");
        if (!listedTimes)
            return refused(result, "several minutes or every hour on one day of the month",
                           "--repeat months at each time as a job of its own");
    }
    if (months.size() < 12) {
        if (!dayRestricted)
            return refused(result, "chosen months without one day of the month",
                           "--repeat days (in every month)");
        if (cycleStep(months, 12) == 0)
            return refused(result, "months that do not come round at one step through the year",
                           "--repeat months --every 1 (every month)");
    }

    if (listedTimes) {
        // The hours ascend, so the times do as well, as CronJob::times requires. "0 7,19" gives
        // 25200 and 68400.
        for (const int hour : hours)
            job.times.push_back(hour * 3600 + minutes[0] * 60);
        job.repeatType = dayRestricted ? RepeatMonths : RepeatDays;
        job.every = dayRestricted ? cycleStep(months, 12) : 1;
        result.job = job;
        return result;
    }
    if (minutes.size() == 1) {
        // Every hour at one minute.
        job.repeatType = RepeatHours;
        result.job = job;
        return result;
    }
    const int cycle = cycleStep(minutes, 60);
    // A full cycle is preferred; the progression is the fallback for a part of an hour. cycle is
    // kept apart because the checks below must still know whether the grid fills the hour.
    const int step = cycle != 0 ? cycle : progressionStep(minutes);
    const std::string gridNearest =
        step != 0 ? "--repeat minutes --every " + std::to_string(step) : "--repeat minutes";
    if (step == 0 || 60 % step != 0)
        return refused(result, "minutes that are no even step through the hour",
                       gridNearest + " (which does not start again at each full hour)");
    job.repeatType = RepeatMinutes;
    job.every = step;
    const int firstMinute = minutes.front();
    const int lastMinute = minutes.back();
    if (hours.size() == 24) {
        if (cycle == 0)
            return refused(result, "several minutes in only a part of each hour",
                           gridNearest + " --window covering the first part of one hour");
        result.job = job;
        return result;
    }
    // The hours as one run of consecutive hours, maybe across midnight.
    std::size_t start = 0;
    // Looks for an hour whose predecessor is not in the set, the start of a run. There is one,
    // since fewer than 24 hours are left here. For 22, 23, 0 and 1 the list is 0, 1, 22, 23 and
    // start becomes 2, the index of 22.
    for (std::size_t i = 0; i < hours.size(); ++i)
        if (!fields.hours[static_cast<std::size_t>((hours[i] + 23) % 24)])
            start = i;
    bool consecutive = true;
    // Goes through the other hours in circular order from start; each must follow an hour in the
    // set. With 7 and 19, start is at 19 and the check of 7 fails because 6 is missing.
    for (std::size_t i = 1; i < hours.size(); ++i)
        consecutive =
            consecutive &&
            fields.hours[static_cast<std::size_t>((hours[(start + i) % hours.size()] + 23) % 24)];
    const int firstHour = hours[start];
    const int lastHour = hours[(start + hours.size() - 1) % hours.size()];
    const std::string window = " --window " + clockText(hours.front() * 60 + firstMinute) + "-" +
                               clockText(hours.back() * 60 + lastMinute);
    if (!consecutive)
        return refused(result, "several minutes in irregular hours", gridNearest + window);
    // One window can cut a grid at the start and end of a single hour, as 7:00 to 7:29 for "0-29
    // 7", but not in the middle of a longer stretch.
    if (hours.size() > 1 && cycle == 0)
        return refused(result, "several minutes in only a part of each of several hours",
                       gridNearest + window);
    if (firstHour <= lastHour) {
        job.windowStart = firstHour * 60 + firstMinute;
        job.windowEnd = lastHour * 60 + lastMinute;
    } else {
        // A window across midnight leaves out both its ends.
        job.windowStart = firstHour * 60 + firstMinute - 1;
        job.windowEnd = lastHour * 60 + lastMinute + 1;
    }
    if (const int gap = longestGap(fields, job); gap / job.every >= kMostGridSteps)
        return refused(result,
                       "runs " + std::to_string(gap / 60) +
                           " hours apart, more than a minute step can span",
                       "--repeat days" + skipOptions(job.skip) + " --times with the minutes");
    result.job = job;
    return result;
}

} // namespace

CronTranslation translateCronFields(const std::array<std::string_view, 5>& text) {
    CronTranslation result;
    // The reason goes straight into the result, so an unreadable field returns with fields and job
    // both unset and no nearest rule.
    const std::optional<CronFields> fields = parseFields(text, result.refusal);
    if (!fields)
        return result;
    return translate(*fields);
}

CronTranslation translateCron(std::string_view expression) {
    struct Word {
        std::string_view name;
        std::string_view fields;
    };
    constexpr Word kWords[] = {{"@yearly", "0 0 1 1 *"},  {"@annually", "0 0 1 1 *"},
                               {"@monthly", "0 0 1 * *"}, {"@weekly", "0 0 * * 0"},
                               {"@daily", "0 0 * * *"},   {"@midnight", "0 0 * * *"},
                               {"@hourly", "0 * * * *"}};
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i < expression.size();) {
        if (blank(expression[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < expression.size() && !blank(expression[end]))
            ++end;
        parts.push_back(expression.substr(i, end - i));
        i = end;
    }
    if (parts.size() == 1 && parts[0].starts_with('@')) {
        // The recursion goes one level deep, as the replacement texts all have five fields and
        // cannot come back to this branch.
        for (const Word& word : kWords)
            if (equalsIgnoringAsciiCase(parts[0], word.name))
                return translateCron(word.fields);
        CronTranslation result;
        result.refusal = parts[0] == "@reboot"
                             ? "@reboot runs when the system starts, not at a time"
                             : "unknown word " + std::string(parts[0]) +
                                   " (use @yearly, @annually, @monthly, @weekly, @daily, "
                                   "@midnight or @hourly)";
        return result;
    }
    if (parts.size() != 5) {
        CronTranslation result;
        result.refusal = "a cron expression has five fields (minute, hour, day of month, month, "
                         "weekday) or is an @-word such as @daily";
        return result;
    }
    return translateCronFields({parts[0], parts[1], parts[2], parts[3], parts[4]});
}

namespace {

// Whether a wall-clock minute belongs to the schedule; minuteOfDay runs from 0 to 1439. With a
// star in either day field both sets must hold the day, so a plain "*" leaves the decision to the
// other field.
bool cronMatches(const CronFields& fields, int month, int day, int weekday, int minuteOfDay) {
    if (!fields.minutes[static_cast<std::size_t>(minuteOfDay % 60)] ||
        !fields.hours[static_cast<std::size_t>(minuteOfDay / 60)] ||
        !fields.months[static_cast<std::size_t>(month)])
        return false;
    const bool dayOfMonth = fields.days[static_cast<std::size_t>(day)];
    const bool ofWeek = fields.weekdays[static_cast<std::size_t>(weekday)];
    if (!fields.daysStar && !fields.weekdaysStar)
        return dayOfMonth || ofWeek;
    return dayOfMonth && ofWeek;
}

} // namespace

// Walks wall times from the midnight that begins the day of now and turns them into moments
// through lookUpLocalTime. Minutes of today that have passed are dropped by the comparison with
// now, which is strict: a run exactly at now does not count.
std::optional<TimeValue> firstCronRun(const CronFields& fields, const CronJob& job, TimeValue now) {
    const std::optional<LocalTime> today = toLocalTime(now);
    if (!today)
        return std::nullopt;
    // A grid runs in both occurrences of a repeated hour; listed times only in the first.
    const bool grid = job.times.empty();
    const std::int64_t first = daysFromCivil(today->year, today->month, today->day);
    for (std::int64_t days = first; days < first + kDaysLooked; ++days) {
        const CivilDate date = civilFromDays(days);
        const int weekday = weekdayOfDays(days);
        for (int minute = 0; minute < kMinutesPerDay; ++minute) {
            if (!cronMatches(fields, date.month, date.day, weekday, minute))
                continue;
            LocalTime wall;
            wall.year = date.year;
            wall.month = date.month;
            wall.day = date.day;
            wall.hour = minute / 60;
            wall.minute = minute % 60;
            // A wall time need not stand for exactly one moment: a clock change can skip or repeat
            // it. A lookup without an answer ends the whole search instead of moving on to the
            // next minute.
            const std::optional<LocalTimeLookup> lookup = lookUpLocalTime(wall);
            if (!lookup)
                return std::nullopt;
            if (grid && lookup->kind == WallTime::Skipped)
                continue; // a grid follows the clock, which has no such minute
            // Listed times that the clock skips reach this line as well, since the test above
            // passes over them for grids alone; they run at the moment the lookup gives as first.
            if (lookup->first > now && isRepresentable(lookup->first))
                return lookup->first;
            if (grid && lookup->kind == WallTime::Repeated && lookup->second > now &&
                isRepresentable(lookup->second))
                return lookup->second;
        }
    }
    return std::nullopt;
}

} // namespace qv
