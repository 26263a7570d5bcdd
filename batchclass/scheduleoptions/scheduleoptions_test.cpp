/*
 * Checks --times and --cron along the path a command line takes: the schedule options are taken
 * out of the arguments, the rest is parsed, and the extras are then applied to the result. parse()
 * runs these steps in order and stops at the first that fails. The fixture sets the time zone and
 * a present of Monday 2027-01-04 12:00, so first runs can be compared as exact moments.
 */
#include "batchclass/scheduleoptions/scheduleoptions.h"

#include "shared/jobrecord/jobrecord.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qv {
namespace {

// 2027-01-04 (a Monday) at hour:minute in Europe/Berlin (CET, UTC+1), worked out by hand.
TimeValue berlinJanuary(int day, int hour, int minute) {
    std::tm fields{};
    // tm_year counts from 1900 and tm_mon from 0, so 127 and 0 give January 2027.
    fields.tm_year = 127;
    fields.tm_mon = 0;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    // timegm reads the fields as UTC, while Berlin's winter clock is an hour ahead: 12:00 there is
    // 11:00 UTC, so 3600 seconds come off. Summer dates would need 7200.
    return static_cast<TimeValue>(timegm(&fields)) - 3600;
}

// How far parse() came: without extras the first step failed, without options the parsing did, and
// applied is true only when all three steps succeeded.
struct Parsed {
    std::optional<ScheduleExtras> extras;
    std::optional<JobOptions> options;
    bool applied = false;
    std::string error;
};

Parsed parse(std::vector<std::string> arguments, TimeValue now, bool newJob = true) {
    Parsed parsed;
    // Must come first: it removes the schedule options from arguments, so that parseJobOptions
    // gets only the others.
    parsed.extras = takeScheduleOptions(arguments, parsed.error);
    if (!parsed.extras)
        return parsed;
    parsed.options = parseJobOptions(arguments, now, parsed.error);
    // Works on extras and options in place, so the tests read what --cron gave from these same two
    // members.
    if (parsed.options)
        parsed.applied =
            applyScheduleOptions(*parsed.extras, *parsed.options, now, newJob, parsed.error);
    return parsed;
}

class ScheduleOptionsTest : public ::testing::Test {
protected:
    test::ScopedTimeZone m_zone{"Europe/Berlin"};
    const TimeValue m_now = berlinJanuary(4, 12, 0);
};

TEST_F(ScheduleOptionsTest, TimesAreTakenOutAndGiveTheFirstRunToCome) {
    const Parsed parsed =
        parse({"--name", "--times", "--times", "19:00,07:00", "--repeat", "days"}, m_now);
    ASSERT_TRUE(parsed.applied) << parsed.error;
    EXPECT_EQ(parsed.options->name, "--times"); // another option's value stays its own
    // Given as 19:00,07:00 but kept in ascending order, as seconds since midnight.
    EXPECT_EQ(parsed.extras->times, (std::vector<int>{7 * 3600, 19 * 3600}));
    // At 12:00 the 07:00 run has passed, so 19:00 the same day is the first to come.
    EXPECT_EQ(parsed.options->at, berlinJanuary(4, 19, 0));
    EXPECT_EQ(parsed.options->timeOfDay, 19 * 3600);

    // With --at, --at is the first run; set leaves the next run alone.
    const Parsed given = parse({"--at", "2027-01-05 07:00", "--times=07:00,19:00"}, m_now);
    ASSERT_TRUE(given.applied) << given.error;
    EXPECT_EQ(given.options->at, berlinJanuary(5, 7, 0));
    const Parsed set = parse({"--times", "none"}, m_now, false);
    ASSERT_TRUE(set.applied) << set.error;
    // An empty list, not nullopt: it removes the stored times, where nullopt would leave them.
    EXPECT_EQ(set.extras->times, std::vector<int>{});
    EXPECT_FALSE(set.options->at.has_value());
}

TEST_F(ScheduleOptionsTest, CronGivesTheRuleItsTimesAndItsFirstRun) {
    const Parsed parsed = parse({"--cron", "0 7,19 * * 1-5", "--name", "x"}, m_now);
    ASSERT_TRUE(parsed.applied) << parsed.error;
    EXPECT_EQ(parsed.options->repeat, RepeatDays);
    EXPECT_EQ(parsed.options->every, 1);
    EXPECT_EQ(weekdaysText(*parsed.options->skip), "sat,sun");
    // Minutes of the day: 0 to 1440 is all 24 hours.
    EXPECT_EQ(parsed.options->window, (std::pair{0, 1440}));
    EXPECT_EQ(parsed.options->at, berlinJanuary(4, 19, 0));
    EXPECT_EQ(parsed.extras->times, (std::vector<int>{7 * 3600, 19 * 3600}));

    // One time of day is the job's own, and listed times made before go.
    const Parsed daily = parse({"--cron", "@daily"}, m_now, false);
    ASSERT_TRUE(daily.applied) << daily.error;
    EXPECT_EQ(daily.options->timeOfDay, 0);
    EXPECT_EQ(daily.extras->times, std::vector<int>{});
    // Midnight of the 4th is already past at noon, so the first run falls on the 5th.
    EXPECT_EQ(daily.options->at, berlinJanuary(5, 0, 0));
}

TEST_F(ScheduleOptionsTest, RefusalsNameTheOptionAndTheReason) {
    struct Row {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Each message is searched for as a part of the error, so two rows can check the reason and
    // the nearest rule of the same expression separately.
    const Row rows[] = {
        {{"--times", "7:00"}, "--times needs times of day as HH:MM,HH:MM"},
        {{"--times", ""}, "--times needs"},
        {{"--times", "07:00", "--times", "08:00"}, "--times is given twice"},
        {{"--cron"}, "--cron needs a value"},
        {{"--cron", "@daily", "--at", "07:00"}, "leave out --at"},
        {{"--cron", "@daily", "--times", "07:00"}, "leave out --at"},
        {{"--cron", "0 7 1 * 1"},
         "--cron \"0 7 1 * 1\": no rule gives its runs: the day of the month and the weekday are "
         "both restricted"},
        {{"--cron", "0 7 1 * 1"},
         "; nearest: the weekdays alone: --repeat days --skip "
         "tue,wed,thu,fri,sat,sun"},
        {{"--cron", "0 7 * * 9"}, "--cron \"0 7 * * 9\": weekday field"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        const Parsed parsed = parse(row.arguments, m_now);
        EXPECT_FALSE(parsed.applied);
        EXPECT_NE(parsed.error.find(row.message), std::string::npos) << parsed.error;
    }
}

TEST_F(ScheduleOptionsTest, OnlyTheRulesWithATimeOfDayTakeListedTimes) {
    const Parsed parsed = parse({"--times", "07:00,19:00"}, m_now);
    ASSERT_TRUE(parsed.applied) << parsed.error;
    JobRecord record;
    initJobRecord(record);
    for (const std::int16_t type : {RepeatNone, RepeatMinutes, RepeatHours, RepeatFileTrigger}) {
        // Only the repeat type changes between rounds, so a different answer can come from nothing
        // else in the record.
        record.setRepeatType(type);
        EXPECT_NE(checkListedTimes(record, *parsed.extras), "") << type;
    }
    for (const std::int16_t type : {RepeatDays, RepeatWeeks, RepeatMonths, RepeatDaysBeforeMonthEnd,
                                    RepeatWorkdayOfMonth, RepeatWorkdayBeforeMonthEnd}) {
        record.setRepeatType(type);
        EXPECT_EQ(checkListedTimes(record, *parsed.extras), "") << type;
    }
}

} // namespace
} // namespace qv
