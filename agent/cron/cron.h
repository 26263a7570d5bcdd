#pragma once
// crontab schedules as the job rules that give the same runs: the five fields of a crontab line
// ("0 7,19 * * 1-5") or an @-word ("@daily"), translated into a repeat rule, its amount, the
// skipped weekdays, a time window and the listed times of the day; or refused, with the reason and
// the nearest rule that would fit, when no rule gives cron's runs. Pure: the first run is computed
// from the moment given, in the process TZ.
//
// At clock changes a job made of listed times (one minute in chosen hours) behaves as a job's time
// of day does: a time the spring change skips runs moved forward by the change, one the autumn
// change repeats runs once. A grid (several minutes an hour, or every hour) follows the clock: it
// has no runs in a skipped hour and runs in both occurrences of a repeated one.

#include "platform/clock.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The five fields as sets, read as cron reads them (lists, ranges, steps, names of months and
// weekdays, 7 for Sunday).
struct CronFields {
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days; // 1..31
    std::bitset<12> months;
    std::bitset<7> weekdays; // 0 = Sunday
    // Whether the day-of-month and weekday fields began with '*': cron runs on a day that either
    // field names when neither does, on a day that both name otherwise.
    bool daysStar = true;
    bool weekdaysStar = true;
};

// The job's schedule, in the record's terms.
struct CronJob {
    std::int16_t repeatType = 0;
    int every = 1;
    std::array<bool, 7> skip{}; // 0 = Sunday
    int windowStart = 0;        // minutes after midnight, as the record keeps them
    int windowEnd = 1440;
    // Seconds after midnight, ascending: the times of day of a rule that keeps one (one time: the
    // job's own time of day alone). Empty for the minutes and hours rules.
    std::vector<int> times;
};

struct CronTranslation {
    std::optional<CronFields> fields; // when the expression reads
    std::optional<CronJob> job;       // when a rule fits
    std::string refusal;              // why not, when job is nullopt
    std::string nearest;              // the nearest rule, as qvbatch options; may be empty
};

// One expression: five fields separated by blanks or an @-word (@yearly, @annually, @monthly,
// @weekly, @daily, @midnight, @hourly).
CronTranslation translateCron(std::string_view expression);
// The five fields of a crontab line, in order (minute, hour, day of month, month, weekday).
CronTranslation translateCronFields(const std::array<std::string_view, 5>& fields);

// The first run after now of job made from fields: the first matching wall time, taken as the
// job's rule takes it at a clock change; nullopt when none lies within 1970..2037.
std::optional<TimeValue> firstCronRun(const CronFields& fields, const CronJob& job, TimeValue now);

} // namespace qv
