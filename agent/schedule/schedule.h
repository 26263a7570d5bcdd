#pragma once
// The scheduling core: whether a job is due and may run at a given moment, and where its repeat
// rule moves it next. Pure functions of the record, the scheduler settings and the moment given;
// nothing here reads a clock, the profile or the file system: the caller gathers what a decision
// reads (agent/inputs). Local time is the process TZ (platform/localtime.h).

#include "platform/clock.h"
#include "platform/filesearch.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class JobRecord;

// Tries of the next-run search, counted from 1; the try numbered 10080 gives up before stepping.
inline constexpr int kAttemptLimit = 10080;

// The scheduler settings one decision reads, gathered by the caller before it (agent/inputs reads
// them from the profile): "WORKDAYS", "OFFSET" and the month strings of the job's calendar. The
// core never reads the profile, so one decision sees one consistent set of values.
class ScheduleSettings {
public:
    // "WORKDAYS" as its 8-byte buffer holds it (at most 7 characters), default "NYYYYYN".
    const std::string& workdaysText() const { return m_workdays; }
    // "OFFSET" converted as atoi does and held as a signed 16-bit number of hours (default 0).
    int workOffsetHours() const { return m_offsetHours; }
    // The month string under key of the calendar application app; 32 'N' when none was given.
    const std::string& monthString(std::string_view app, std::string_view key) const;

    void setWorkdaysText(std::string text) { m_workdays = std::move(text); }
    void setWorkOffsetHours(int hours) { m_offsetHours = hours; }
    void setMonthString(std::string_view app, std::string_view key, std::string value);
    // Whether the month strings of app were given (even as none at all).
    bool hasCalendar(std::string_view app) const { return m_monthStrings.contains(app); }
    // Records that app's month strings were given, when it has none.
    void addCalendar(std::string_view app) {
        if (!hasCalendar(app))
            m_monthStrings.emplace(std::string(app), MonthStrings{});
    }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };
    // key -> value; hashed, since a search looks up two keys for every candidate
    using MonthStrings = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

    std::string m_workdays = "NYYYYYN";
    int m_offsetHours = 0;
    std::map<std::string, MonthStrings, std::less<>> m_monthStrings; // by application
};

// The application name of the job's calendar: calendarName without trailing blanks (its first
// character always stays).
std::string calendarApplicationOf(const JobRecord& record);

// What the caller found on disk for a file-trigger job's path, gathered before the decision.
struct FileFacts {
    std::vector<FoundEntry> matches; // the entries matching triggerPath
    bool readable = false;           // triggerPath opens for reading without blocking
    bool writable = false;           // ... for reading and writing
};

// What a decision about one job reads besides the record, the moment and the settings.
struct JobFacts {
    // lastRunTime of the record named by dependsOn; nullopt when it cannot be read (or there is
    // no dependency).
    std::optional<TimeValue> dependencyLastRun;
    FileFacts file;
    // The job's own time of day for the next-run computation (see computeNextRunTime).
    std::optional<int> timeOfDay;
    // The times of day of a job that runs several times a day (see JobTimes); empty for others.
    std::vector<int> times;
};

// --- Run conditions ---------------------------------------------------------------------------
// The tests of a moment t answer false when t has no local time in 1970..2037.

// True when repeatType is RepeatFileTrigger and the record's file condition holds at now, as the
// file facts show it.
bool fileConditionHolds(const JobRecord& record, const FileFacts& file, TimeValue now);

enum class DependencyState {
    None,       // dependsOn is 0
    Met,        // the other job's lastRunTime lies in the work day containing now
    NotMet,     // it does not
    Unreadable, // the other record cannot be read: not met
};
// The dependency with its reason, from the other job's lastRunTime (nullopt: unreadable).
DependencyState dependencyState(const ScheduleSettings& settings, const JobRecord& record,
                                TimeValue now, std::optional<TimeValue> otherLastRun);
// None or Met.
bool dependencyMet(const ScheduleSettings& settings, const JobRecord& record, TimeValue now,
                   std::optional<TimeValue> otherLastRun);

// Start of the work day containing now: 00:00:01 plus the work offset in local wall-clock time,
// on today's date, or an earlier day's while that start still lies after now. The day is 86400 s
// long, both ends inclusive. 0 when it cannot be represented.
TimeValue workDayStart(const ScheduleSettings& settings, TimeValue now);
// End of the due day of nextRunTime: 23:59:59 of its local date plus the work offset, in local
// wall-clock time. 0 when nextRunTime is 0 or the end cannot be represented.
TimeValue dueDayEnd(const ScheduleSettings& settings, const JobRecord& record);

// dependsOn and nextRunTime nonzero and now after the due day's end.
bool dependencyDayMissed(const ScheduleSettings& settings, const JobRecord& record, TimeValue now);

// (now > nextRunTime, nextRunTime != 0 and the dependency met) or the file condition holds.
bool isDue(const JobRecord& record, TimeValue now, bool dependencyIsMet, bool fileCondition);

// False when the skip flag of t's local weekday is set.
bool weekdayAllowed(const JobRecord& record, TimeValue t);

// False when t's local date is marked in the job's calendar: 'D' in the dated key of its month
// and year, or 'Y' in the yearly key of its month. Trims trailing blanks of calendarName in the
// record (the first character always stays); the trimmed text is the calendar's application.
bool calendarAllowed(const ScheduleSettings& settings, JobRecord& record, TimeValue t);

// True when t's local time of day (minutes, seconds ignored) lies in [windowStart, windowEnd]
// when start < end, else (across midnight) in (windowStart, 1440) or [0, windowEnd).
bool inTimeWindow(const JobRecord& record, TimeValue t);

// Each of the three exceptions at t, all of them looked at (for telling why); false each when t
// has no local time in 1970..2037.
struct ExceptionChecks {
    bool weekday = false;
    bool calendar = false;
    bool window = false;
    bool allow() const { return weekday && calendar && window; }
};
ExceptionChecks checkExceptions(const ScheduleSettings& settings, const JobRecord& record,
                                TimeValue t);

// weekdayAllowed, calendarAllowed and inTimeWindow at now, stopping at the first false.
bool mayRunNow(const ScheduleSettings& settings, JobRecord& record, TimeValue now);

// --- Next run time ----------------------------------------------------------------------------

enum class NextRunOutcome {
    Scheduled,    // nextRunTime holds an allowed time later than the one it replaced
    NoFurtherRun, // nextRunTime is 0: RepeatNone, RepeatFileTrigger, an amount below 1
    AttemptLimit, // every candidate up to the attempt limit was refused by the exceptions
    NotLater,     // the rule gave a time not later than the one it replaced
    OutOfRange,   // the rule left the years 1970..2037
    NoWorkday,    // "WORKDAYS" names no workday, so rules 7 and 8 cannot count
    NoMonthEnd,   // the days-before-month-end amount never reaches a month after now
};

// True for the rules that put every run at a time of day: days, weeks, months,
// days-before-month-end and the two workday rules (minutes and hours keep a fixed grid).
bool ruleKeepsTimeOfDay(std::int16_t repeatType);

// Moves nextRunTime forward by the record's repeat rule, from now, until the weekday flags, the
// calendar and the time window allow the candidate. True on success, including no further run
// (nextRunTime 0). False on failure: repeatType is then 0 and nextRunTime holds the last
// candidate that could be stored. The calendar test trims calendarName; nothing else changes.
// outcome, when given, receives the reason.
// timeOfDay: the job's own time of day, in seconds after midnight (0..86399), which the rules
// that keep a time of day put every run at; a run whose date skips that time (a clock change)
// moves forward by the change, and the runs after it are back at timeOfDay. nullopt (or a value
// outside the day): the wall clock of the old nextRunTime, so a run once moved by a clock change
// keeps the moved time.
bool computeNextRunTime(const ScheduleSettings& settings, JobRecord& record, TimeValue now,
                        std::optional<int> timeOfDay, NextRunOutcome* outcome = nullptr);

// The times of day a job runs at: its own, and for a job that runs several times a day the listed
// times in seconds after midnight (ascending, each 0..86399; empty: the job's own time alone).
struct JobTimes {
    std::optional<int> timeOfDay;
    std::vector<int> times;
};

// The first of times on the local date of old that lies later than old and than notBefore; a
// listed time the date skips moves forward by the change, one it repeats is its first occurrence.
// nullopt when no listed time is left that day (or the date is outside 1970..2037).
std::optional<TimeValue> nextListedTimeOfDay(TimeValue old, const std::vector<int>& times,
                                             TimeValue notBefore);

// As above, for a job that may run several times a day: with listed times, a rule that keeps a
// time of day moves a job to the next listed time of the same day (nextListedTimeOfDay, not
// before now for the rules that never give a time before now), and after the last one to the
// earliest listed time of the next day its rule gives. Without listed times it is the function
// above with times.timeOfDay.
bool computeNextRunTime(const ScheduleSettings& settings, JobRecord& record, TimeValue now,
                        const JobTimes& times, NextRunOutcome* outcome = nullptr);

} // namespace qv
