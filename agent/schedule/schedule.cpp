#include "agent/schedule/schedule.h"

#include "platform/civildate.h"
#include "platform/localtime.h"
#include "shared/calendarmarks/calendarmarks.h"
#include "shared/jobrecord/jobrecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace qv {

namespace {

constexpr TimeValue kSecondsPerDay = 86400;
constexpr TimeValue kWorkDayLength = 86400;
// More days than lie between the first and the last representable date: a step this long can
// only leave the range, so it is refused before any day counter can overflow.
constexpr std::int64_t kMaxSpanDays = (kLastYear - kFirstYear + 2) * 366;
// A days-before-month-end search that has not reached now after this many months never will
// (an amount larger than a month keeps falling back into the month it started from).
constexpr int kMaxMonthSteps = (kLastYear - kFirstYear + 1) * 12;

constexpr std::int64_t kFirstDay = daysFromCivil(kFirstYear, 0, 1);
constexpr std::int64_t kLastDay = daysFromCivil(kLastYear, 11, 31);

// Moments further out than this lie far beyond the years a record can hold; every rule and
// condition answers for them as for this bound. Taken within it, the difference of a moment and
// a record's or a file's time cannot overflow.
constexpr TimeValue kMomentBound = TimeValue{1} << 40;

TimeValue bounded(TimeValue t) {
    return std::clamp(t, -kMomentBound, kMomentBound);
}

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

TimeOfDay timeOfDay(const LocalTime& fields) {
    return {fields.hour, fields.minute, fields.second};
}

// The time of day a rule puts its next run at: the job's own when it has one, else the old run's
// wall clock.
TimeOfDay runTimeOfDay(std::optional<int> jobTime, const LocalTime& oldFields) {
    if (!jobTime || *jobTime < 0 || *jobTime >= kSecondsPerDay)
        return timeOfDay(oldFields);
    return {*jobTime / 3600, *jobTime / 60 % 60, *jobTime % 60};
}

std::int64_t daysOf(const LocalTime& fields) {
    return daysFromCivil(fields.year, fields.month, fields.day);
}

// The time value of a local date and time of day; daylight saving is decided for that date by
// the conversion (a skipped time moves forward, a repeated one is its first occurrence).
std::optional<TimeValue> localTimeValue(std::int64_t days, const TimeOfDay& time) {
    if (days < kFirstDay || days > kLastDay)
        return std::nullopt;
    const CivilDate date = civilFromDays(days);
    LocalTime fields;
    fields.year = date.year;
    fields.month = date.month;
    fields.day = date.day;
    fields.hour = time.hour;
    fields.minute = time.minute;
    fields.second = time.second;
    // The conversion refuses dates outside 1970..2037 and results beyond 32 bits itself.
    return fromLocalTime(fields);
}

// A local date plus a wall-clock offset in seconds from its midnight (which may reach into
// other days), as a time value.
std::optional<TimeValue> wallClockValue(std::int64_t days, std::int64_t secondsFromMidnight) {
    const std::int64_t dayShift = floorDiv(secondsFromMidnight, kSecondsPerDay);
    const std::int64_t rest = floorMod(secondsFromMidnight, kSecondsPerDay);
    const TimeOfDay time{static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                         static_cast<int>(rest % 60)};
    return localTimeValue(days + dayShift, time);
}

std::string trimmedCalendarName(JobRecord& record) {
    std::string name = calendarApplicationOf(record);
    if (name.size() != record.calendarName().size())
        record.setCalendarName(name);
    return name;
}

bool weekdayAllowedAt(const JobRecord& record, const LocalTime& fields) {
    return record.skipFlag(fields.weekday) == 0;
}

bool calendarAllowedAt(const ScheduleSettings& settings, JobRecord& record,
                       const LocalTime& fields) {
    const std::string app = trimmedCalendarName(record);
    // Both keys are read, as the calendar always was, even when the first one marks the date.
    const std::string& dated = settings.monthString(app, datedKey(fields.month, fields.year));
    const std::string& yearly = settings.monthString(app, yearlyKey(fields.month));
    return !isDayMarked(dated, yearly, fields.day);
}

bool inTimeWindowAt(const JobRecord& record, const LocalTime& fields) {
    const int minute = fields.hour * 60 + fields.minute;
    const std::int32_t start = record.windowStart();
    const std::int32_t end = record.windowEnd();
    if (start < end)
        return start <= minute && minute <= end;
    return minute > start || minute < end;
}

bool exceptionsAllow(const ScheduleSettings& settings, JobRecord& record, const LocalTime& fields) {
    return weekdayAllowedAt(record, fields) && calendarAllowedAt(settings, record, fields) &&
           inTimeWindowAt(record, fields);
}

// The start of the day's scheduler day: 00:00:01 plus the work offset, in wall-clock time.
std::optional<TimeValue> workDayStartOn(const ScheduleSettings& settings, std::int64_t days) {
    return wallClockValue(days, 1 + std::int64_t{settings.workOffsetHours()} * 3600);
}

// --- Repeat rules --------------------------------------------------------------------------------

struct Step {
    NextRunOutcome failure = NextRunOutcome::Scheduled; // Scheduled: no failure
    TimeValue candidate = 0;
};

Step failed(NextRunOutcome why) {
    return {why, 0};
}
Step candidateOrOutOfRange(std::optional<TimeValue> value) {
    return value ? Step{NextRunOutcome::Scheduled, *value} : failed(NextRunOutcome::OutOfRange);
}

// Amounts below 1 (and NaN) mean no further run for every rule but the days-before-month-end.
bool givesNoRun(double amount) {
    return !(amount >= 1.0);
}

// The whole part of an amount of at least 1, capped where any step would leave the range.
std::int64_t wholeAmount(double amount) {
    constexpr double cap = 1e12;
    return static_cast<std::int64_t>(std::trunc(std::min(amount, cap)));
}

Step stepFixedGrid(TimeValue old, double amount, TimeValue unit, TimeValue now) {
    const TimeValue period = wholeAmount(amount) * unit;
    const TimeValue elapsed = bounded(now) - old;
    const TimeValue k = elapsed > 0 ? elapsed / period : 0;
    const TimeValue candidate = old + (k + 1) * period;
    if (!isRepresentable(candidate))
        return failed(NextRunOutcome::OutOfRange);
    return {NextRunOutcome::Scheduled, candidate};
}

// Days and weeks step in local calendar days and keep the time of day, so a clock change
// does not move the job by an hour. The result is the first grid point after now.
Step stepCalendarDays(TimeValue old, const LocalTime& oldFields, const TimeOfDay& time,
                      double amount, std::int64_t daysPerUnit, TimeValue now) {
    const std::int64_t stepDays = wholeAmount(amount) * daysPerUnit;
    if (stepDays > kMaxSpanDays)
        return failed(NextRunOutcome::OutOfRange);
    const std::int64_t oldDays = daysOf(oldFields);
    const auto gridPoint = [&](std::int64_t j) {
        return localTimeValue(oldDays + j * stepDays, time);
    };

    const TimeValue elapsed = bounded(now) - old;
    std::int64_t j = (elapsed > 0 ? elapsed / (stepDays * kSecondsPerDay) : 0) + 1;
    // The estimate counts whole seconds; a clock change between old and now can put the grid
    // point an hour or so to either side of it.
    for (; j > 1; --j) {
        const std::optional<TimeValue> previous = gridPoint(j - 1);
        if (!previous || *previous <= now)
            break;
    }
    for (;;) {
        const std::optional<TimeValue> candidate = gridPoint(j);
        if (!candidate)
            return failed(NextRunOutcome::OutOfRange);
        if (*candidate > now)
            return {NextRunOutcome::Scheduled, *candidate};
        ++j;
    }
}

Step stepMonths(const LocalTime& old, const TimeOfDay& time, double amount) {
    const double month = std::trunc(old.month + std::min(amount, 12.0 * (kLastYear + 1)));
    const auto months = static_cast<std::int64_t>(month);
    const std::int64_t year = old.year + months / 12;
    const std::int64_t days = daysFromCivil(year, months % 12, old.day);
    return candidateOrOutOfRange(localTimeValue(days, time));
}

Step stepDaysBeforeMonthEnd(const LocalTime& old, const TimeOfDay& time, double amount,
                            TimeValue now) {
    if (!std::isfinite(amount))
        return failed(NextRunOutcome::NoMonthEnd);
    std::int64_t year = old.year;
    int month = old.month;
    for (int step = 0; step < kMaxMonthSteps; ++step) {
        ++month;
        const double day = std::trunc(daysInMonth(year, month) - amount);
        if (std::fabs(day) > static_cast<double>(kMaxSpanDays))
            return failed(NextRunOutcome::OutOfRange);
        const std::int64_t days = daysFromCivil(year, month, static_cast<std::int64_t>(day));
        const std::optional<TimeValue> candidate = localTimeValue(days, time);
        if (!candidate)
            return failed(NextRunOutcome::OutOfRange);
        if (*candidate >= now)
            return {NextRunOutcome::Scheduled, *candidate};
        // Go on from the normalised date, as the conversion leaves the fields.
        const CivilDate date = civilFromDays(days);
        year = date.year;
        month = date.month;
    }
    return failed(NextRunOutcome::NoMonthEnd);
}

using WorkdayFlags = std::array<bool, 7>;

std::optional<WorkdayFlags> workdayFlags(const ScheduleSettings& settings) {
    const std::string& text = settings.workdaysText();
    WorkdayFlags flags{};
    bool any = false;
    for (std::size_t day = 0; day < flags.size(); ++day) {
        flags[day] = day < text.size() && text[day] == 'Y';
        any = any || flags[day];
    }
    if (!any)
        return std::nullopt;
    return flags;
}

// Counts workdays from day (exclusive) in direction (+1 forward, -1 backward) until amount of
// them have been seen; the last one counted, at time, is the result.
Step countWorkdays(const ScheduleSettings& settings, const TimeOfDay& time, std::int64_t day,
                   int direction, double amount) {
    const std::optional<WorkdayFlags> flags = workdayFlags(settings);
    if (!flags)
        return failed(NextRunOutcome::NoWorkday);
    double count = 0;
    while (count < amount) {
        day += direction;
        if (day < kFirstDay || day > kLastDay)
            return failed(NextRunOutcome::OutOfRange);
        if ((*flags)[static_cast<std::size_t>(weekdayOfDays(day))])
            count += 1;
    }
    return candidateOrOutOfRange(localTimeValue(day, time));
}

// knownOld: the local fields of the old time when the caller has them already.
Step stepRule(const ScheduleSettings& settings, const JobRecord& record, TimeValue now,
              std::optional<int> jobTime, const std::optional<LocalTime>& knownOld) {
    const TimeValue old = record.nextRunTime();
    const double amount = record.repeatAmount();
    const std::int16_t type = record.repeatType();

    switch (type) {
    case RepeatNone:
    case RepeatFileTrigger:
        return {};
    case RepeatMinutes:
    case RepeatHours:
    case RepeatDays:
    case RepeatWeeks:
    case RepeatMonths:
    case RepeatWorkdayOfMonth:
    case RepeatWorkdayBeforeMonthEnd:
        if (givesNoRun(amount))
            return {};
        break;
    case RepeatDaysBeforeMonthEnd:
        break;
    default:
        return {NextRunOutcome::Scheduled, old};
    }

    if (type == RepeatMinutes)
        return stepFixedGrid(old, amount, 60, now);
    if (type == RepeatHours)
        return stepFixedGrid(old, amount, 3600, now);

    const std::optional<LocalTime> oldFields = knownOld ? knownOld : toLocalTime(old);
    if (!oldFields)
        return failed(NextRunOutcome::OutOfRange);
    const TimeOfDay time = runTimeOfDay(jobTime, *oldFields);
    switch (type) {
    case RepeatDays:
        return stepCalendarDays(old, *oldFields, time, amount, 1, now);
    case RepeatWeeks:
        return stepCalendarDays(old, *oldFields, time, amount, 7, now);
    case RepeatMonths:
        return stepMonths(*oldFields, time, amount);
    case RepeatDaysBeforeMonthEnd:
        return stepDaysBeforeMonthEnd(*oldFields, time, amount, now);
    case RepeatWorkdayOfMonth:
        // Day 0 of the next month: counting starts on its first day.
        return countWorkdays(settings, time,
                             daysFromCivil(oldFields->year, oldFields->month + 1, 0), +1, amount);
    default: {
        const int nextMonth = oldFields->month + 1;
        // One past the next month's last day: counting back starts on that last day.
        const std::int64_t pastEnd =
            daysFromCivil(oldFields->year, nextMonth, daysInMonth(oldFields->year, nextMonth)) + 1;
        return countWorkdays(settings, time, pastEnd, -1, amount);
    }
    }
}

} // namespace

std::string calendarApplicationOf(const JobRecord& record) {
    std::string name = record.calendarName();
    std::size_t length = name.size();
    while (length > 1 && name[length - 1] == ' ')
        --length;
    name.resize(length);
    return name;
}

// --- ScheduleSettings ----------------------------------------------------------------------------

const std::string& ScheduleSettings::monthString(std::string_view app, std::string_view key) const {
    static const std::string empty(kEmptyMonth);
    const auto calendar = m_monthStrings.find(app);
    if (calendar == m_monthStrings.end())
        return empty;
    const auto found = calendar->second.find(key);
    return found == calendar->second.end() ? empty : found->second;
}

void ScheduleSettings::setMonthString(std::string_view app, std::string_view key,
                                      std::string value) {
    auto calendar = m_monthStrings.find(app);
    if (calendar == m_monthStrings.end())
        calendar = m_monthStrings.emplace(std::string(app), MonthStrings{}).first;
    calendar->second.insert_or_assign(std::string(key), std::move(value));
}

// --- Run conditions ------------------------------------------------------------------------------

bool fileConditionHolds(const JobRecord& record, const FileFacts& file, TimeValue now) {
    if (record.repeatType() != RepeatFileTrigger)
        return false;
    switch (record.triggerCondition()) {
    case FileExists:
        return !file.matches.empty();
    case FileAbsent:
        return file.matches.empty();
    case FileReadable:
        return file.readable;
    case FileWritable:
        return file.writable;
    case FileAged: {
        const TimeValue age = std::int64_t{record.triggerAgeMinutes()} * 60;
        for (const FoundEntry& entry : file.matches) {
            if (entry.name != "." && entry.name != ".." &&
                bounded(now) - bounded(entry.lastWrite) >= age)
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

TimeValue workDayStart(const ScheduleSettings& settings, TimeValue now) {
    const std::optional<LocalTime> today = toLocalTime(now);
    if (!today)
        return 0;
    // Before the offset has passed, now still belongs to an earlier day's work day. An offset of
    // up to a day needs one step back; a larger one (never written by the setup) a few more.
    const int maxStepsBack = std::abs(settings.workOffsetHours()) / 24 + 2;
    std::int64_t days = daysOf(*today);
    for (int step = 0; step <= maxStepsBack; ++step, --days) {
        const std::optional<TimeValue> start = workDayStartOn(settings, days);
        if (!start)
            return 0;
        if (*start <= now)
            return *start;
    }
    return 0;
}

TimeValue dueDayEnd(const ScheduleSettings& settings, const JobRecord& record) {
    if (record.nextRunTime() == 0)
        return 0;
    const std::optional<LocalTime> due = toLocalTime(record.nextRunTime());
    if (!due)
        return 0;
    const std::int64_t endOfDay = 23 * 3600 + 59 * 60 + 59;
    return wallClockValue(daysOf(*due), endOfDay + std::int64_t{settings.workOffsetHours()} * 3600)
        .value_or(0);
}

DependencyState dependencyState(const ScheduleSettings& settings, const JobRecord& record,
                                TimeValue now, std::optional<TimeValue> otherLastRun) {
    if (record.dependsOn() == 0)
        return DependencyState::None;
    if (!otherLastRun)
        return DependencyState::Unreadable;
    const TimeValue start = workDayStart(settings, now);
    const TimeValue lastRun = *otherLastRun;
    if (start != 0 && start <= lastRun && lastRun <= start + kWorkDayLength)
        return DependencyState::Met;
    return DependencyState::NotMet;
}

bool dependencyMet(const ScheduleSettings& settings, const JobRecord& record, TimeValue now,
                   std::optional<TimeValue> otherLastRun) {
    const DependencyState state = dependencyState(settings, record, now, otherLastRun);
    return state == DependencyState::None || state == DependencyState::Met;
}

bool dependencyDayMissed(const ScheduleSettings& settings, const JobRecord& record, TimeValue now) {
    if (record.dependsOn() == 0 || record.nextRunTime() == 0)
        return false;
    const TimeValue end = dueDayEnd(settings, record);
    return end != 0 && now > end;
}

bool isDue(const JobRecord& record, TimeValue now, bool dependencyIsMet, bool fileCondition) {
    const TimeValue next = record.nextRunTime();
    return (now > next && next != 0 && dependencyIsMet) || fileCondition;
}

bool weekdayAllowed(const JobRecord& record, TimeValue t) {
    const std::optional<LocalTime> fields = toLocalTime(t);
    return fields && weekdayAllowedAt(record, *fields);
}

bool calendarAllowed(const ScheduleSettings& settings, JobRecord& record, TimeValue t) {
    const std::optional<LocalTime> fields = toLocalTime(t);
    return fields && calendarAllowedAt(settings, record, *fields);
}

bool inTimeWindow(const JobRecord& record, TimeValue t) {
    const std::optional<LocalTime> fields = toLocalTime(t);
    return fields && inTimeWindowAt(record, *fields);
}

ExceptionChecks checkExceptions(const ScheduleSettings& settings, const JobRecord& record,
                                TimeValue t) {
    const std::optional<LocalTime> fields = toLocalTime(t);
    if (!fields)
        return {};
    JobRecord trimmed = record;
    return {weekdayAllowedAt(record, *fields), calendarAllowedAt(settings, trimmed, *fields),
            inTimeWindowAt(record, *fields)};
}

bool mayRunNow(const ScheduleSettings& settings, JobRecord& record, TimeValue now) {
    const std::optional<LocalTime> fields = toLocalTime(now);
    return fields && exceptionsAllow(settings, record, *fields);
}

// --- Next run time -------------------------------------------------------------------------------

bool ruleKeepsTimeOfDay(std::int16_t repeatType) {
    return repeatType >= RepeatDays && repeatType <= RepeatWorkdayBeforeMonthEnd;
}

std::optional<TimeValue> nextListedTimeOfDay(TimeValue old, const std::vector<int>& times,
                                             TimeValue notBefore) {
    const std::optional<LocalTime> oldFields = toLocalTime(old);
    if (!oldFields)
        return std::nullopt;
    const std::int64_t day = daysOf(*oldFields);
    std::optional<TimeValue> next;
    // A time the spring change moves can come after a later listed one: the earliest counts.
    for (const int time : times) {
        const std::optional<TimeValue> candidate = wallClockValue(day, time);
        if (candidate && *candidate > old && *candidate > notBefore &&
            (!next || *candidate < *next))
            next = candidate;
    }
    return next;
}

namespace {

bool listsTimes(const JobRecord& record, const JobTimes& times) {
    return !times.times.empty() && ruleKeepsTimeOfDay(record.repeatType()) &&
           !(record.repeatType() != RepeatDaysBeforeMonthEnd && givesNoRun(record.repeatAmount()));
}

// One step of a job with listed times: the next listed time of the old run's day, else the earliest
// the rule gives at any listed time.
Step stepListedTimes(const ScheduleSettings& settings, const JobRecord& record, TimeValue now,
                     const std::vector<int>& times, const std::optional<LocalTime>& knownOld) {
    const std::int16_t type = record.repeatType();
    // These rules never give a time before now, nor does a listed time of the same day.
    const bool afterNow =
        type == RepeatDays || type == RepeatWeeks || type == RepeatDaysBeforeMonthEnd;
    const TimeValue old = record.nextRunTime();
    const std::optional<TimeValue> sameDay =
        nextListedTimeOfDay(old, times, afterNow ? bounded(now) : old);
    if (sameDay)
        return {NextRunOutcome::Scheduled, *sameDay};
    std::optional<Step> earliest;
    for (const int time : times) {
        const Step step = stepRule(settings, record, now, time, knownOld);
        if (step.failure != NextRunOutcome::Scheduled) {
            if (!earliest)
                earliest = step;
            continue;
        }
        if (!earliest || earliest->failure != NextRunOutcome::Scheduled ||
            step.candidate < earliest->candidate)
            earliest = step;
    }
    return *earliest;
}

} // namespace

bool computeNextRunTime(const ScheduleSettings& settings, JobRecord& record, TimeValue now,
                        std::optional<int> timeOfDay, NextRunOutcome* outcome) {
    return computeNextRunTime(settings, record, now, JobTimes{timeOfDay, {}}, outcome);
}

bool computeNextRunTime(const ScheduleSettings& settings, JobRecord& record, TimeValue now,
                        const JobTimes& times, NextRunOutcome* outcome) {
    const auto finish = [&](NextRunOutcome result) {
        if (outcome)
            *outcome = result;
        if (result == NextRunOutcome::Scheduled || result == NextRunOutcome::NoFurtherRun)
            return true;
        record.setRepeatType(RepeatNone);
        return false;
    };

    const bool listed = listsTimes(record, times);
    // Each try starts from the candidate of the one before, whose local fields it already has.
    std::optional<LocalTime> oldFields;
    for (int attempt = 1;; ++attempt) {
        if (attempt == kAttemptLimit)
            return finish(NextRunOutcome::AttemptLimit);
        const TimeValue old = record.nextRunTime();
        const Step step = listed ? stepListedTimes(settings, record, now, times.times, oldFields)
                                 : stepRule(settings, record, now, times.timeOfDay, oldFields);
        if (step.failure != NextRunOutcome::Scheduled)
            return finish(step.failure);
        record.setNextRunTime(static_cast<std::int32_t>(step.candidate));
        if (step.candidate == 0)
            return finish(NextRunOutcome::NoFurtherRun);
        // A rule that does not move would start the job on every pass.
        if (step.candidate <= old)
            return finish(NextRunOutcome::NotLater);
        oldFields = toLocalTime(step.candidate);
        if (!oldFields)
            return finish(NextRunOutcome::OutOfRange);
        if (exceptionsAllow(settings, record, *oldFields))
            return finish(NextRunOutcome::Scheduled);
    }
}

} // namespace qv
