#include "agent/cron/cron.h"

#include "agent/schedule/schedule.h"
#include "shared/jobrecord/jobrecord.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

// --- cron's reading, minute by minute -----------------------------------------------------------

// Whether value matches one field's text as cron's manual reads it: comma-separated items, each
// "*", a number, a name or a range "a-b", optionally with "/step" after "*" or a range; 7 is
// Sunday as 0 is.
bool fieldMatches(const std::string& text, int value, int low, int high,
                  const std::vector<std::string>& names) {
    const auto number = [&](const std::string& item) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string lower = item;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (lower == names[i])
                return low + static_cast<int>(i);
        }
        return std::stoi(item);
    };
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        from = comma + 1;
        const std::size_t slash = item.find('/');
        const std::string range = item.substr(0, slash);
        const int step = slash == std::string::npos ? 1 : std::stoi(item.substr(slash + 1));
        int first = low;
        int last = high;
        if (range != "*") {
            const std::size_t dash = range.find('-');
            first = number(range.substr(0, dash));
            last = dash == std::string::npos ? first : number(range.substr(dash + 1));
        }
        for (const int candidate : {value, value == 0 && high == 7 ? 7 : -1})
            if (candidate >= first && candidate <= last && (candidate - first) % step == 0)
                return true;
    }
    return false;
}

// What each field matches, value by value.
struct Reading {
    std::array<bool, 60> minute{};
    std::array<bool, 24> hour{};
    std::array<bool, 32> day{};
    std::array<bool, 13> month{}; // 1..12
    std::array<bool, 7> weekday{};
    bool either = false; // neither day field starts with '*': a day either names runs
    bool listedTimes = false;

    explicit Reading(const std::string& expression) {
        std::vector<std::string> f;
        std::size_t from = 0;
        while (from < expression.size()) {
            const std::size_t blank = std::min(expression.find(' ', from), expression.size());
            f.push_back(expression.substr(from, blank - from));
            from = blank + 1;
        }
        const std::vector<std::string> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
        const std::vector<std::string> days = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
        for (int v = 0; v < 60; ++v)
            minute[v] = fieldMatches(f[0], v, 0, 59, {});
        for (int v = 0; v < 24; ++v)
            hour[v] = fieldMatches(f[1], v, 0, 23, {});
        for (int v = 1; v < 32; ++v)
            day[v] = fieldMatches(f[2], v, 1, 31, {});
        for (int v = 1; v < 13; ++v)
            month[v] = fieldMatches(f[3], v, 1, 12, months);
        for (int v = 0; v < 7; ++v)
            weekday[v] = fieldMatches(f[4], v, 0, 7, days);
        either = f[2][0] != '*' && f[4][0] != '*';
        // One minute in chosen hours is a list of times of day; all else a grid on the clock.
        listedTimes = std::count(minute.begin(), minute.end(), true) == 1 &&
                      std::count(hour.begin(), hour.end(), true) < 24;
    }

    bool dayMatches(const std::tm& local) const {
        const bool byDay = day[local.tm_mday];
        const bool byWeekday = weekday[local.tm_wday];
        return month[local.tm_mon + 1] && (either ? byDay || byWeekday : byDay && byWeekday);
    }
};

// The runs cron's fields give from start (exclusive) to end: every real minute whose local wall
// time matches. For listed times, as this system decides: a wall time the day repeats runs at its
// first occurrence only, and one the day skips runs at that wall time read with the offset before
// the change (an hour late).
std::vector<TimeValue> cronRuns(const std::string& expression, TimeValue start, TimeValue end) {
    const Reading reading(expression);
    std::vector<TimeValue> runs;
    std::set<std::int64_t> seen; // wall times as seconds of a UTC clock reading them
    long offset = 0;
    for (TimeValue t = (start / 60 + 1) * 60; t < end; t += 60) {
        if (t % 3600 == 0 || t == (start / 60 + 1) * 60) {
            const std::time_t instant = static_cast<std::time_t>(t);
            std::tm local{};
            localtime_r(&instant, &local);
            offset = local.tm_gmtoff; // the zones here change on whole hours of UTC
        }
        const std::time_t wallClock = static_cast<std::time_t>(t + offset);
        std::tm local{};
        gmtime_r(&wallClock, &local);
        const bool fresh = seen.insert(t + offset).second;
        if (!reading.dayMatches(local) || !reading.hour[local.tm_hour] ||
            !reading.minute[local.tm_min])
            continue;
        if (fresh || !reading.listedTimes)
            runs.push_back(t);
    }
    if (reading.listedTimes) {
        // Wall times a day skips, on the days wholly inside the stretch.
        for (std::int64_t dayStart = (start / 86400 + 2) * 86400; dayStart + 2 * 86400 < end;
             dayStart += 86400) {
            const std::time_t noon = static_cast<std::time_t>(dayStart + 43200);
            std::tm date{};
            gmtime_r(&noon, &date);
            if (!reading.dayMatches(date))
                continue;
            for (int h = 0; h < 24; ++h)
                for (int m = 0; m < 60; ++m) {
                    const std::int64_t wall = dayStart + h * 3600 + m * 60;
                    if (!reading.hour[h] || !reading.minute[m] || seen.contains(wall))
                        continue;
                    const std::time_t dayBefore = static_cast<std::time_t>(wall - 86400);
                    std::tm before{};
                    localtime_r(&dayBefore, &before);
                    runs.push_back(wall - before.tm_gmtoff);
                }
        }
        std::sort(runs.begin(), runs.end());
    }
    return runs;
}

// --- The job's runs ------------------------------------------------------------------------------

// The runs of the job a translation makes, from its first run after start, each next one computed
// just after the one before started, as the agent does; the times kept as qvbatch keeps them.
std::vector<TimeValue> jobRuns(const CronTranslation& translation, TimeValue start, TimeValue end) {
    const CronJob& job = *translation.job;
    JobRecord record;
    initJobRecord(record);
    record.setRepeatType(job.repeatType);
    record.setRepeatAmount(job.every);
    for (int day = 0; day < 7; ++day)
        record.setSkipFlag(day, job.skip[static_cast<std::size_t>(day)] ? 1 : 0);
    record.setWindowStart(job.windowStart);
    record.setWindowEnd(job.windowEnd);
    const std::optional<TimeValue> first = firstCronRun(*translation.fields, job, start);
    if (!first)
        return {};
    record.setNextRunTime(static_cast<std::int32_t>(*first));
    JobTimes times;
    if (!job.times.empty())
        times.timeOfDay = job.times.front();
    if (job.times.size() > 1)
        times.times = job.times;
    const ScheduleSettings settings;
    std::vector<TimeValue> runs;
    while (record.nextRunTime() != 0 && record.nextRunTime() < end) {
        const TimeValue run = record.nextRunTime();
        runs.push_back(run);
        NextRunOutcome outcome{};
        if (!computeNextRunTime(settings, record, run + 1, times, &outcome)) {
            ADD_FAILURE() << "no next run after " << run << ": " << static_cast<int>(outcome);
            break;
        }
    }
    return runs;
}

std::string timeText(TimeValue t) {
    const std::time_t instant = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&instant, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local);
    return text;
}

// The first difference of two lists of runs, for a readable failure.
std::string firstDifference(const std::vector<TimeValue>& ours,
                            const std::vector<TimeValue>& cron) {
    for (std::size_t i = 0; i < std::max(ours.size(), cron.size()); ++i) {
        if (i < ours.size() && i < cron.size() && ours[i] == cron[i])
            continue;
        return "run " + std::to_string(i) + ": ours " +
               (i < ours.size() ? timeText(ours[i]) : "none") + ", cron's " +
               (i < cron.size() ? timeText(cron[i]) : "none");
    }
    return "none";
}

struct CronRow {
    const char* expression;
    const char* fields; // what cron's manual says an @-word stands for; nullptr: the expression
};

class CronZones : public ::testing::TestWithParam<const char*> {};

// 400 days from New Year 2026, each zone's spring and autumn change of 2026 inside.
TEST_P(CronZones, JobsRunWhenCronWould) {
    ASSERT_TRUE(test::zoneLoaded(GetParam()));
    const test::ScopedTimeZone zone(GetParam());
    const TimeValue start = 1767225600 + 30; // 2026-01-01 00:00:30 UTC
    const TimeValue end = start + 400 * 86400;
    const CronRow rows[] = {
        {"0 7,19 * * 1-5", nullptr},
        {"30 2 * * *", nullptr},   // in Berlin's repeated hour, and both gaps
        {"30 1,2 * * *", nullptr}, // in New York's repeated hour as well
        {"0 */6 * * *", nullptr},  // a step that divides the day
        {"0 */5 * * *", nullptr},  // one that does not: 20:00, then 00:00
        {"15 * * * *", nullptr},   // every hour
        {"*/15 * * * *", nullptr}, // every quarter of an hour
        {"*/10 9-17 * * mon-fri", nullptr},
        {"*/20 22-23,0-1 * * *", nullptr}, // hours across midnight
        {"0,30 2 * * *", nullptr},         // a grid in the changing hour
        {"*/5 2 * * *", nullptr},
        {"0 12 1 * *", nullptr},
        {"0 6 15 */3 *", nullptr},
        {"5 4 * jan-dec sun", nullptr},
        {"0 8 * * 7", nullptr},
        {"0 9 1-31 * 1-5", nullptr}, // neither day field starts with *: either names every day
        {"@yearly", "0 0 1 1 *"},
        {"@annually", "0 0 1 1 *"},
        {"@monthly", "0 0 1 * *"},
        {"@weekly", "0 0 * * 0"},
        {"@daily", "0 0 * * *"},
        {"@midnight", "0 0 * * *"},
        {"@hourly", "0 * * * *"},
    };
    for (const CronRow& row : rows) {
        SCOPED_TRACE(row.expression);
        const CronTranslation translation = translateCron(row.expression);
        ASSERT_TRUE(translation.job.has_value()) << translation.refusal;
        const std::vector<TimeValue> cron =
            cronRuns(row.fields ? row.fields : row.expression, start, end);
        const std::vector<TimeValue> ours = jobRuns(translation, start, end);
        ASSERT_FALSE(cron.empty());
        EXPECT_EQ(ours.size(), cron.size());
        EXPECT_TRUE(ours == cron) << firstDifference(ours, cron);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, CronZones, ::testing::Values("Europe/Berlin", "America/New_York"),
                         [](const ::testing::TestParamInfo<const char*>& zone) {
                             return std::string(zone.param) == "Europe/Berlin" ? "Berlin"
                                                                               : "NewYork";
                         });

TEST(Cron, TwiceOnWorkdaysIsTheDaysRuleWithItsTimesAndSkippedWeekdays) {
    const CronTranslation translation = translateCron("0 7,19 * * 1-5");
    ASSERT_TRUE(translation.job.has_value()) << translation.refusal;
    EXPECT_EQ(translation.job->repeatType, RepeatDays);
    EXPECT_EQ(translation.job->every, 1);
    EXPECT_EQ(translation.job->times, (std::vector<int>{7 * 3600, 19 * 3600}));
    EXPECT_EQ(translation.job->skip,
              (std::array<bool, 7>{true, false, false, false, false, false, true}));
    EXPECT_EQ(translation.job->windowStart, 0);
    EXPECT_EQ(translation.job->windowEnd, 1440);
}

TEST(Cron, WhatNoRuleExpressesIsRefusedWithItsReason) {
    struct Row {
        const char* expression;
        const char* reason;
        bool nearest; // a rule of ours comes near
    };
    const Row rows[] = {
        {"0 7 1 * 1", "both restricted", true},
        {"0 7 */2 * 1", "both restricted", true},
        {"0 7 1,15 * *", "several days of the month", true},
        {"0 7 31 * *", "not in every month", true},
        {"0 7 * 6-8 *", "chosen months without one day of the month", true},
        {"0 7 1 1-3 *", "do not come round", true},
        {"*/7 * * * *", "no even step through the hour", true},
        {"0,30 7,19 * * *", "several minutes in irregular hours", true},
        {"0-29 * * * *", "only a part of each hour", true},
        {"0-29 7-9 * * *", "only a part of each of several hours", true},
        {"* 7 * * 1", "more than a minute step can span", true},
        {"*/15 1 1 * *", "on one day of the month", true},
        {"@reboot", "@reboot runs when the system starts", false},
        {"@often", "unknown word @often", false},
        {"0 7 * *", "five fields", false},
        {"61 * * * *", "minute field: \"61\"", false},
        {"0 24 * * *", "hour field", false},
        {"0 7 0 * *", "day-of-month field", false},
        {"0 7 * 13 *", "month field", false},
        {"0 7 * * 8", "weekday field", false},
        {"5-1 * * * *", "ends before it starts", false},
        {"5/10 * * * *", "step without a range", false},
        {"*/0 * * * *", "step that is not a whole number", false},
        {"0 7 * * mon-", "weekday field", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expression);
        const CronTranslation translation = translateCron(row.expression);
        EXPECT_FALSE(translation.job.has_value());
        EXPECT_NE(translation.refusal.find(row.reason), std::string::npos) << translation.refusal;
        EXPECT_EQ(!translation.nearest.empty(), row.nearest) << translation.nearest;
    }
}

} // namespace
} // namespace qv
