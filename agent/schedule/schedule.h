#pragma once
// The scheduling core: whether a job is due and may run at a given moment, and where its repeat
// rule moves it next. Pure functions of the record, the scheduler settings and the moment given;
// nothing here reads a clock. Local time is the process TZ (platform/localtime.h).

#include "platform/clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

class Profile;
class JobRecord;

// Tries of the next-run search, counted from 1; the try numbered 10080 gives up before stepping.
inline constexpr int kAttemptLimit = 10080;

// The scheduler settings one decision reads: "WORKDAYS", "OFFSET" and calendar month strings.
// Each value is read from the profile on its first use and then answered from memory, so one
// search or one record's checks see one consistent set of values. Make a new one for every
// search: a change in the profile is seen by the next snapshot.
// Without a profile every value is its default until set (previews and measurements).
class ScheduleSettings {
public:
    explicit ScheduleSettings(Profile& profile);
    ScheduleSettings();

    // "WORKDAYS" as its 8-byte buffer holds it (at most 7 characters), default "NYYYYYN".
    const std::string& workdaysText();
    // "OFFSET" converted as atoi does and held as a signed 16-bit number of hours.
    int workOffsetHours();
    // The month string under key of the calendar application app (default 32 'N').
    const std::string& monthString(std::string_view app, std::string_view key);

    void setWorkdaysText(std::string text);
    void setWorkOffsetHours(int hours);
    void setMonthString(std::string_view app, std::string_view key, std::string value);

    // The profile the values come from; nullptr for a snapshot held in memory.
    Profile* profile() const { return m_profile; }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };
    // key -> value; hashed, since a search looks up two keys for every candidate
    using MonthStrings = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;
    MonthStrings& monthStringsOf(std::string_view app);

    Profile* m_profile = nullptr;
    bool m_haveWorkdays = false;
    std::string m_workdays;
    bool m_haveOffset = false;
    int m_offsetHours = 0;
    std::map<std::string, MonthStrings, std::less<>> m_monthStrings; // by application
};

// --- Run conditions ---------------------------------------------------------------------------
// The tests of a moment t answer false when t has no local time in 1970..2037.

// True when repeatType is RepeatFileTrigger and the record's file condition holds at now.
// Touches the file system (search and no-blocking opens); reads no profile.
bool fileConditionHolds(const JobRecord& record, TimeValue now);

enum class DependencyState {
    None,       // dependsOn is 0
    Met,        // the other job's lastRunTime lies in the work day containing now
    NotMet,     // it does not
    Unreadable, // the other record cannot be read: not met
};
// The dependency with its reason (the other record is read from the settings' profile; a
// snapshot without a profile reads no record).
DependencyState dependencyState(ScheduleSettings& settings, const JobRecord& record, TimeValue now);
// None or Met.
bool dependencyMet(ScheduleSettings& settings, const JobRecord& record, TimeValue now);
bool dependencyMet(Profile& profile, const JobRecord& record, TimeValue now);

// Start of the work day containing now: 00:00:01 plus the work offset in local wall-clock time,
// on today's date, or an earlier day's while that start still lies after now. The day is 86400 s
// long, both ends inclusive. 0 when it cannot be represented.
TimeValue workDayStart(ScheduleSettings& settings, TimeValue now);
// End of the due day of nextRunTime: 23:59:59 of its local date plus the work offset, in local
// wall-clock time. 0 when nextRunTime is 0 or the end cannot be represented.
TimeValue dueDayEnd(ScheduleSettings& settings, const JobRecord& record);

// dependsOn and nextRunTime nonzero and now after the due day's end.
bool dependencyDayMissed(ScheduleSettings& settings, const JobRecord& record, TimeValue now);
bool dependencyDayMissed(Profile& profile, const JobRecord& record, TimeValue now);

// (now > nextRunTime, nextRunTime != 0 and the dependency met) or the file condition holds.
bool isDue(ScheduleSettings& settings, const JobRecord& record, TimeValue now);
bool isDue(Profile& profile, const JobRecord& record, TimeValue now);
// The same from results the caller already has (the scan cycle computes them once per record).
bool isDue(const JobRecord& record, TimeValue now, bool dependencyIsMet, bool fileCondition);

// False when the skip flag of t's local weekday is set.
bool weekdayAllowed(const JobRecord& record, TimeValue t);

// False when t's local date is marked in the job's calendar: 'D' in the dated key of its month
// and year, or 'Y' in the yearly key of its month. Trims trailing blanks of calendarName in the
// record (the first character always stays); the trimmed text is the calendar's application.
bool calendarAllowed(ScheduleSettings& settings, JobRecord& record, TimeValue t);
bool calendarAllowed(Profile& profile, JobRecord& record, TimeValue t);

// True when t's local time of day (minutes, seconds ignored) lies in [windowStart, windowEnd]
// when start < end, else (across midnight) in (windowStart, 1440) or [0, windowEnd).
bool inTimeWindow(const JobRecord& record, TimeValue t);

// weekdayAllowed, calendarAllowed and inTimeWindow at now, stopping at the first false.
bool mayRunNow(ScheduleSettings& settings, JobRecord& record, TimeValue now);
bool mayRunNow(Profile& profile, JobRecord& record, TimeValue now);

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

// Moves nextRunTime forward by the record's repeat rule, from now, until the weekday flags, the
// calendar and the time window allow the candidate. True on success, including no further run
// (nextRunTime 0). False on failure: repeatType is then 0 and nextRunTime holds the last
// candidate that could be stored. The calendar test trims calendarName; nothing else changes.
// outcome, when given, receives the reason.
bool computeNextRunTime(ScheduleSettings& settings, JobRecord& record, TimeValue now,
                        NextRunOutcome* outcome = nullptr);
bool computeNextRunTime(Profile& profile, JobRecord& record, TimeValue now,
                        NextRunOutcome* outcome = nullptr);

} // namespace qv
