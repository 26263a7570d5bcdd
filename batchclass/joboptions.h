#pragma once
// The job options of the qvbatch command: parsed from the command line, checked, and applied to a
// job record and a job object's data. Nothing is changed unless every option is valid. Also the
// values its settings commands share with them: numbers, weekdays, dates, calendar names.

#include "platform/civildate.h"
#include "platform/clock.h"
#include "platform/timetext.h"

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class JobRecord;

struct JobOptions {
    std::optional<std::string> name;
    std::optional<std::string> command;
    std::optional<std::string> directory;
    std::optional<TimeValue> at;
    // --at's time of day as written (with or without a date and a zone), in seconds after
    // midnight: the job's own time of day, even where a clock change moved at itself.
    std::optional<int> timeOfDay;
    std::optional<std::int16_t> repeat;
    std::optional<int> every;
    std::optional<std::array<bool, 7>> skip; // 0 = Sunday
    std::optional<std::string> calendar;     // the profile application, "BATCHCALNAME" + name
    std::optional<std::pair<int, int>> window;
    std::optional<int> after; // 0 = no dependency
    std::optional<std::int16_t> trigger;
    std::optional<std::string> triggerPath;
    std::optional<int> age;
    std::optional<std::string> timeout; // as given: "none", "30s", "10m", "2h", "1d", "2w"
    std::optional<std::string> overlap; // "allow" or "skip"
    // --env in the order given: "NAME=value" sets NAME, "NAME=" removes it.
    std::vector<std::string> environment;
    std::optional<std::string> onFailure;  // empty: none
    std::optional<int> retry;              // 0..kMostRetries
    std::optional<std::string> retryDelay; // as given, as timeout
    std::optional<std::string> notify;     // "failure", "always" or "never"
    std::optional<std::string> place;      // "local", "slurm" or "slurm:PARTITION"
    std::optional<int> cpus;               // 1..kMostCpus
    std::optional<std::string> memory;     // a size such as "512M" or "4G"
    bool hold = false;
};

// Digits only, no sign, minimum..maximum.
std::optional<int> parseNumber(std::string_view text, int minimum = 0, int maximum = INT_MAX);
// "mon,wed" or "Monday,wednesday" (any case, three letters or the full name) or "none"; index 0 =
// Sunday. nullopt with a message that starts with what.
std::optional<std::array<bool, 7>> parseWeekdays(std::string_view text, std::string_view what,
                                                 std::string& error);
// "mon,wed" (Monday first) or "none".
std::string weekdaysText(const std::array<bool, 7>& days);
// "YYYY-MM-DD" of a date that exists, and "YYYY-MM" (day 1), years 1970..2037.
std::optional<CivilDate> parseDate(std::string_view text);
std::optional<CivilDate> parseMonth(std::string_view text);
// Whether text holds a tab, a line feed or another control character: it could not be one field
// of a line.
bool hasControlCharacter(std::string_view text);
// Why name cannot be a calendar's (empty, too long for a job's calendar field, or holding a
// control character), starting with what; empty when it can.
std::string calendarNameError(std::string_view name, std::string_view what);

// The first moment after now that "--at HH:MM" names: today's (either occurrence of a time the
// autumn change repeats) when still to come, else tomorrow's; nullopt beyond 2037.
std::optional<TimeValue> nextTimeOfDay(int secondsAfterMidnight, TimeValue now);

// Parses the options of "new" and "set". An --at of a time of day alone ("HH:MM", seconds
// optional) is today's when it is still to come after now, else tomorrow's. nullopt with a
// message naming the bad option.
std::optional<JobOptions> parseJobOptions(const std::vector<std::string>& arguments, TimeValue now,
                                          std::string& error);

// Puts the schedule options into record (name, command and directory belong to the object).
void applyJobOptions(const JobOptions& options, JobRecord& record);

// Checks a record as the options left it: the repeat amount for its rule, a file rule's trigger,
// an age only with the aged condition, the dependency not on itself. Empty when valid.
std::string checkJobRecord(const JobRecord& record, const JobOptions& options, int number);

// Readable names.
std::string_view repeatName(std::int16_t type); // "days"; "unknown" outside 0..9
std::optional<std::int16_t> parseRepeatName(std::string_view name);
std::string_view triggerName(std::int16_t condition);
std::optional<std::int16_t> parseTriggerName(std::string_view name);
std::string skipText(const JobRecord& record); // "sat,sun" (Monday first) or "none"
std::string windowText(int start, int end);    // "08:00-17:00"; 1440 is "24:00"
// The calendar's own name: calendarName without "BATCHCALNAME", or the field as stored.
std::string calendarText(const JobRecord& record);

} // namespace qv
