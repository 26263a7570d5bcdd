/*
 * Checks the scheduling decisions against expected instants worked out by hand. Times are built by
 * wall() and its wrappers from a local time and an explicit UTC offset, so the expected side does
 * not depend on the process time zone, while the code under test does. The fixtures therefore pin
 * a zone first and confirm that it is active before a test body relies on it. ScheduleTest covers
 * the run conditions in Tokyo, NextRunTest adds check() for the next-run computation, and
 * DaylightSavingTest repeats the clock-sensitive cases in two zones with summer time. Settings,
 * calendar marks and other jobs' last runs live in the fixture and reach each decision as
 * arguments.
 */
#include "agent/schedule/schedule.h"

#include "shared/jobrecord/jobrecord.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// A wall-clock time given with the zone's offset east of UTC at that moment (in minutes), worked
// out by hand so that expectations never come from the conversion under test.
TimeValue wall(int year, int month1, int day, int hour, int minute, int second, int offsetMinutes) {
    // timegm reads the fields as UTC whatever TZ is set, and normalises a day outside the month:
    // day -1 of March 2026 becomes 27 February, which the New York rows of the late-days case use.
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month1 - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // An offset east of UTC means the local clock is ahead, so it is subtracted: 09:00 in Tokyo,
    // minus 540 minutes, is 00:00 UTC. A negative offset adds: 07:00 at -300 minutes is 12:00 UTC.
    return static_cast<TimeValue>(timegm(&fields)) - offsetMinutes * 60;
}

// Offsets of the zones used below, in minutes.
constexpr int kTokyo = 9 * 60; // no daylight saving since 1951
constexpr int kCet = 60;
constexpr int kCest = 2 * 60;
// West of Greenwich the offsets are negative; summer time is still the larger number, an hour
// closer to UTC.
constexpr int kEst = -5 * 60;
constexpr int kEdt = -4 * 60;
// This zone's two offsets differ by 30 minutes instead of 60, which shows up code that assumes a
// whole hour's change.
constexpr int kLordHoweStandard = 10 * 60 + 30;
constexpr int kLordHoweSummer = 11 * 60;

// One constant offset serves every date used here, because Tokyo's clock does not change in the
// years a record can hold.
TimeValue tokyo(int year, int month1, int day, int hour, int minute, int second = 0) {
    return wall(year, month1, day, hour, minute, second, kTokyo);
}

// glibc falls back to UTC in silence when a zone cannot be loaded: check the offset it gives.
void expectZoneActive(const std::string& zone, TimeValue probe, int offsetMinutes) {
    // A failed ASSERT leaves only this function, not its caller. When it fails under SetUp,
    // GoogleTest skips the test body, so no schedule expectation is then judged in the wrong zone.
    ASSERT_TRUE(test::zoneLoaded(zone)) << zone << " is not installed";
    const std::time_t t = static_cast<std::time_t>(probe);
    std::tm fields{};
    ASSERT_NE(localtime_r(&t, &fields), nullptr);
    // tm_gmtoff is in seconds east of UTC and includes summer time, so one probe proves one season
    // only; zones that change need a probe in each.
    ASSERT_EQ(fields.tm_gmtoff, offsetMinutes * 60) << zone << " did not load";
}

// A pinned zone and the settings and other jobs' last runs a decision is given.
class ScheduleTest : public ::testing::Test {
protected:
    // The zone is pinned while the fixture is constructed, so it is already in force when SetUp
    // probes it.
    explicit ScheduleTest(const char* zone = "Asia/Tokyo") : m_zoneName(zone), m_zone(zone) {}

    void SetUp() override {
        // Derived fixtures for other zones also run this SetUp; the guard keeps them from being
        // held to Tokyo's offset, and they probe their own zone afterwards.
        if (m_zoneName == "Asia/Tokyo")
            expectZoneActive(m_zoneName, tokyo(2026, 7, 1, 12, 0), kTokyo);
    }

    // A record reduced to what the tests vary: rule, amount and next run; the other fields are as
    // initJobRecord leaves them. The next run is narrowed to 32 bits, so a time given here must
    // lie before 19 January 2038.
    JobRecord job(std::int16_t type, double amount, TimeValue next) {
        JobRecord record;
        initJobRecord(record);
        record.setRepeatType(type);
        record.setRepeatAmount(amount);
        record.setNextRunTime(static_cast<std::int32_t>(next));
        return record;
    }

    void setOffset(const char* hours) { m_settings.setWorkOffsetHours(std::atoi(hours)); }
    void setWorkdays(const char* days) { m_settings.setWorkdaysText(days); }
    // Hands over a fresh month string with a single mark. The index is the day of the month
    // itself, so 32 characters make index 31 valid and index 0 stands for no day. Tests that need
    // two marked days use two keys.
    void mark(const char* app, const char* key, int day, char mark) {
        std::string month(32, 'N');
        month[static_cast<std::size_t>(day)] = mark;
        m_settings.setMonthString(app, key, month);
    }
    // Forgets every month string, keeping workdays and offset.
    void clearCalendars() {
        // ScheduleSettings offers no way to remove a month string, so a new object takes over the
        // two values worth keeping and replaces the old one.
        ScheduleSettings fresh;
        fresh.setWorkdaysText(m_settings.workdaysText());
        fresh.setWorkOffsetHours(m_settings.workOffsetHours());
        m_settings = fresh;
    }
    // Job number ran last at lastRun, for dependencies.
    void storeOtherJob(int number, TimeValue lastRun) { m_lastRuns[number] = lastRun; }
    // The lastRunTime of the job record depends on, as the caller would have read it.
    std::optional<TimeValue> other(const JobRecord& record) const {
        // A job that was not stored gives nullopt, which a decision takes as an unreadable record.
        // A record without a dependency looks up number 0 and gets nullopt too, but there
        // dependencyState answers None before the last run matters.
        const auto found = m_lastRuns.find(record.dependsOn());
        return found == m_lastRuns.end() ? std::nullopt : std::optional(found->second);
    }
    // The file condition is fixed at false, so only the time and the dependency decide. The
    // dependency is evaluated at the same now as the due test, as one decision requires.
    bool due(const JobRecord& record, TimeValue now) const {
        return isDue(record, now, dependencyMet(m_settings, record, now, other(record)), false);
    }

    std::string m_zoneName;
    test::ScopedTimeZone m_zone;
    ScheduleSettings m_settings;
    // Last runs by job number, filled by storeOtherJob and read through other().
    std::map<int, TimeValue> m_lastRuns;
};

// --- Time window, weekday, calendar
// ---------------------------------------------------------------

TEST_F(ScheduleTest, TimeWindowEnds) {
    struct Row {
        const char* name;
        int start, end, hour, minute;
        bool inside;
    };
    // Start and end are minutes after midnight. With start below end both ends are inside: 480 and
    // 1020 pass, 479 and 1021 do not. With start above end both ends are outside: 1320 and 360
    // fail, 1321 and 359 pass. Equal values take the across-midnight form, so 600 to 600 refuses
    // the single minute 600 and allows 601.
    const Row rows[] = {
        {"22-06 at 22:00", 22 * 60, 360, 22, 0, false},
        {"22-06 at 22:01", 22 * 60, 360, 22, 1, true},
        {"22-06 at 05:59", 22 * 60, 360, 5, 59, true},
        {"22-06 at 06:00", 22 * 60, 360, 6, 0, false},
        {"22-06 at 12:00", 22 * 60, 360, 12, 0, false},
        {"08-17 at 08:00", 480, 17 * 60, 8, 0, true},
        {"08-17 at 17:00", 480, 17 * 60, 17, 0, true},
        {"08-17 at 07:59", 480, 17 * 60, 7, 59, false},
        {"08-17 at 17:01", 480, 17 * 60, 17, 1, false},
        {"default at 00:00", 0, 1440, 0, 0, true},
        {"default at 23:59", 0, 1440, 23, 59, true},
        {"start equals end at that minute", 600, 600, 10, 0, false},
        {"start equals end a minute later", 600, 600, 10, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobRecord record = job(RepeatDays, 1, 0);
        record.setWindowStart(row.start);
        record.setWindowEnd(row.end);
        // Seconds do not count: the minute is what the window sees.
        EXPECT_EQ(inTimeWindow(record, tokyo(2026, 12, 16, row.hour, row.minute, 59)), row.inside);
    }
}

// Flag 0 is Sunday and flag 6 Saturday. Each flag is set alone and tried on seven days in a row,
// so the test shows both that the flag refuses its own day and that it leaves the other six alone.
TEST_F(ScheduleTest, WeekdayFlags) {
    // 2026-12-13 is a Sunday.
    for (int weekday = 0; weekday < 7; ++weekday) {
        SCOPED_TRACE(weekday);
        JobRecord record = job(RepeatDays, 1, 0);
        record.setSkipFlag(weekday, 1);
        // The run of days starts on a Sunday, so day is also the weekday number: with flag 5 set,
        // only 18 December, a Friday, is refused.
        for (int day = 0; day < 7; ++day)
            EXPECT_EQ(weekdayAllowed(record, tokyo(2026, 12, 13 + day, 12, 0)), day != weekday);
    }
}

// Calendar keys count months from 0: "111995" is December 1995 and "11*" is December of every
// year. The mark letter goes with the kind of key, 'D' for the dated one and 'Y' for the yearly
// one.
TEST_F(ScheduleTest, CalendarMarks) {
    const char* app = "BATCHCALNAMEWork";
    struct Row {
        const char* name;
        const char* key;
        char mark;
        bool allowed1995;
        bool allowed1996;
    };
    const Row rows[] = {
        {"one-day mark in 1995", "111995", 'D', false, true},
        {"yearly mark", "11*", 'Y', false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the dated mark of the first row would still be set in the second and could
        // refuse 1995 in place of the yearly one.
        clearCalendars();
        mark(app, row.key, 25, row.mark);
        JobRecord record = job(RepeatDays, 1, 0);
        record.setCalendarName(app);
        EXPECT_EQ(calendarAllowed(m_settings, record, tokyo(1995, 12, 25, 10, 0)), row.allowed1995);
        EXPECT_EQ(calendarAllowed(m_settings, record, tokyo(1996, 12, 25, 10, 0)), row.allowed1996);
        // The day before the mark shows that the day picks the character, and that a mark does not
        // close the whole month.
        EXPECT_TRUE(calendarAllowed(m_settings, record, tokyo(1995, 12, 24, 10, 0)));
    }
}

TEST_F(ScheduleTest, CalendarShortStringAndMissingCalendar) {
    // Six characters reach day 5 and no further. Day 25 lies past the end of the text and must
    // count as unmarked, not be read out of range.
    m_settings.setMonthString("BATCHCALNAMEShort", "111995", "NNNNND"); // index 5 only
    JobRecord record = job(RepeatDays, 1, 0);
    record.setCalendarName("BATCHCALNAMEShort");
    EXPECT_FALSE(calendarAllowed(m_settings, record, tokyo(1995, 12, 5, 10, 0)));
    EXPECT_TRUE(calendarAllowed(m_settings, record, tokyo(1995, 12, 25, 10, 0)));
    // An application with no month strings reads as 32 'N', so a job naming an unknown calendar is
    // allowed on every date.
    record.setCalendarName("BATCHCALNAMENoSuchCalendar");
    EXPECT_TRUE(calendarAllowed(m_settings, record, tokyo(1995, 12, 5, 10, 0)));
}

TEST_F(ScheduleTest, CalendarNameTrailingBlanksAreTrimmed) {
    // The marks are stored under the name without blanks, so the refusal below can come about only
    // if the lookup uses the trimmed name.
    mark("BATCHCALNAMEWork", "111995", 25, 'D');
    JobRecord record = job(RepeatDays, 1, 0);
    record.setCalendarName("BATCHCALNAMEWork   ");
    EXPECT_FALSE(calendarAllowed(m_settings, record, tokyo(1995, 12, 25, 10, 0)));
    EXPECT_EQ(record.calendarName(), "BATCHCALNAMEWork");

    // A name of nothing but blanks shrinks to one blank and does not become empty.
    record.setCalendarName("   "); // the first character always stays
    EXPECT_TRUE(calendarAllowed(m_settings, record, tokyo(1995, 12, 25, 10, 0)));
    EXPECT_EQ(record.calendarName(), " ");
}

// Uses the trimming of calendarName as a trace of which tests ran: mayRunNow asks for the weekday
// first, then the calendar, then the window, and only the calendar test changes the record.
TEST_F(ScheduleTest, MayRunNowStopsAtTheFirstRefusal) {
    const TimeValue friday = tokyo(2026, 12, 11, 12, 0);
    JobRecord record = job(RepeatDays, 1, 0);
    record.setCalendarName("BATCHCALNAMEWork  ");
    record.setSkipFlag(5, 1);
    EXPECT_FALSE(mayRunNow(m_settings, record, friday));
    // The calendar test was never made, so the name was not trimmed.
    EXPECT_EQ(record.calendarName(), "BATCHCALNAMEWork  ");

    // With the weekday allowed the calendar test is reached, which trims the name even though no
    // mark is set and the job may run.
    record.setSkipFlag(5, 0);
    EXPECT_TRUE(mayRunNow(m_settings, record, friday));
    EXPECT_EQ(record.calendarName(), "BATCHCALNAMEWork");

    mark("BATCHCALNAMEWork", "11*", 11, 'Y');
    EXPECT_FALSE(mayRunNow(m_settings, record, friday));
    // The yearly mark has to go first, or the calendar would refuse before the window is looked
    // at. The window then starts at minute 780, and noon is minute 720.
    clearCalendars();
    record.setWindowStart(13 * 60);
    EXPECT_FALSE(mayRunNow(m_settings, record, friday));
}

// --- Dependency ----------------------------------------------------------------------------------

TEST_F(ScheduleTest, DependencyWithinTheWorkDay) {
    struct Row {
        const char* name;
        const char* offset;
        TimeValue lastRun;
        TimeValue now;
        DependencyState expected;
    };
    // The work day starts at 00:00:01 plus the offset and lasts 86400 s with both ends counted. At
    // 02:00 with offset 6, today's start of 06:00:01 is still ahead, so the day began yesterday at
    // 06:00:01 and a run at 01:00 counts. At 06:00:01 the new day begins and that same run no
    // longer does. With offset 24 today's start falls at 00:00:01 tomorrow, so at 23:00 the search
    // goes back one date, to 00:00:01 today.
    const Row rows[] = {
        {"offset 6, ran 05:00, now 10:00", "6", tokyo(2026, 12, 16, 5, 0),
         tokyo(2026, 12, 16, 10, 0), DependencyState::NotMet},
        {"offset 6, ran 07:00, now 10:00", "6", tokyo(2026, 12, 16, 7, 0),
         tokyo(2026, 12, 16, 10, 0), DependencyState::Met},
        {"offset 6, ran 06:00:01 exactly", "6", tokyo(2026, 12, 16, 6, 0, 1),
         tokyo(2026, 12, 16, 10, 0), DependencyState::Met},
        {"offset 0, ran at midnight", "0", tokyo(2026, 12, 16, 0, 0), tokyo(2026, 12, 16, 10, 0),
         DependencyState::NotMet},
        {"offset 0, ran 00:00:01", "0", tokyo(2026, 12, 16, 0, 0, 1), tokyo(2026, 12, 16, 10, 0),
         DependencyState::Met},
        {"offset 0, ran yesterday", "0", tokyo(2026, 12, 15, 22, 0), tokyo(2026, 12, 16, 10, 0),
         DependencyState::NotMet},
        // Before the offset has passed the work day is still yesterday's (06:00:01 on).
        {"offset 6, now 02:00, ran 01:00", "6", tokyo(2026, 12, 16, 1, 0),
         tokyo(2026, 12, 16, 2, 0), DependencyState::Met},
        {"offset 6, now 02:00, ran yesterday 07:00", "6", tokyo(2026, 12, 15, 7, 0),
         tokyo(2026, 12, 16, 2, 0), DependencyState::Met},
        {"offset 6, now 02:00, ran yesterday 05:00", "6", tokyo(2026, 12, 15, 5, 0),
         tokyo(2026, 12, 16, 2, 0), DependencyState::NotMet},
        {"offset 6, now 06:00:00, ran 01:00", "6", tokyo(2026, 12, 16, 1, 0),
         tokyo(2026, 12, 16, 6, 0), DependencyState::Met},
        {"offset 6, now 06:00:01, ran 01:00", "6", tokyo(2026, 12, 16, 1, 0),
         tokyo(2026, 12, 16, 6, 0, 1), DependencyState::NotMet},
        {"offset 24, now 23:00, ran 01:00", "24", tokyo(2026, 12, 16, 1, 0),
         tokyo(2026, 12, 16, 23, 0), DependencyState::Met},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setOffset(row.offset);
        storeOtherJob(2, row.lastRun);
        JobRecord record = job(RepeatDays, 1, tokyo(2026, 12, 16, 2, 0));
        record.setDependsOn(2);
        const ScheduleSettings& settings = m_settings;
        // The state and the yes-or-no form are checked on the same inputs, so the two cannot drift
        // apart.
        EXPECT_EQ(dependencyState(settings, record, row.now, other(record)), row.expected);
        EXPECT_EQ(dependencyMet(m_settings, record, row.now, other(record)),
                  row.expected == DependencyState::Met);
    }
}

TEST_F(ScheduleTest, DependencyOnNothingOrOnAMissingRecord) {
    JobRecord record = job(RepeatDays, 1, tokyo(2026, 12, 16, 2, 0));
    const TimeValue now = tokyo(2026, 12, 16, 10, 0);
    const ScheduleSettings& settings = m_settings;
    // dependsOn is still 0 here, and a job that waits for nothing counts as met although no last
    // run is given.
    EXPECT_EQ(dependencyState(settings, record, now, other(record)), DependencyState::None);
    EXPECT_TRUE(dependencyMet(m_settings, record, now, other(record)));

    // No last run is stored for job 7. That blocks the job: it is not due even eight hours after
    // its next run time.
    record.setDependsOn(7);
    EXPECT_EQ(dependencyState(settings, record, now, other(record)), DependencyState::Unreadable);
    EXPECT_FALSE(dependencyMet(m_settings, record, now, other(record)));
    EXPECT_FALSE(due(record, now));
}

// Puts the two dependency rules together for a job that runs before the offset has passed, where
// the calendar date and the work day differ.
TEST_F(ScheduleTest, EarlyMorningDependencyIsDue) {
    // A job due at 02:00 waiting for one that ran at 01:00, with offset 6.
    setOffset("6");
    // At 02:00:30 the work day is the one that began on 15 December at 06:00:01, so this run lies
    // inside it.
    storeOtherJob(2, tokyo(2026, 12, 16, 1, 0));
    JobRecord record = job(RepeatDays, 1, tokyo(2026, 12, 16, 2, 0));
    record.setDependsOn(2);
    const TimeValue now = tokyo(2026, 12, 16, 2, 0, 30);
    EXPECT_TRUE(due(record, now));
    // The due day of a 02:00 run on 16 December ends on 17 December at 05:59:59, far after now.
    EXPECT_FALSE(dependencyDayMissed(m_settings, record, now));
}

// The due day takes its date from nextRunTime, not from now. A run due on 15 December at 10:00
// with offset 6 has until 16 December 05:59:59, and that last second is not yet missed; the next
// one is.
TEST_F(ScheduleTest, DependencyDayMissed) {
    struct Row {
        const char* name;
        const char* offset;
        TimeValue now;
        bool missed;
    };
    // Due yesterday at 10:00, the dependency never met.
    const Row rows[] = {
        {"offset 0, yesterday 23:59:59", "0", tokyo(2026, 12, 15, 23, 59, 59), false},
        {"offset 0, today 00:00:00", "0", tokyo(2026, 12, 16, 0, 0, 0), true},
        {"offset 6, today 05:59:59", "6", tokyo(2026, 12, 16, 5, 59, 59), false},
        {"offset 6, today 06:00:00", "6", tokyo(2026, 12, 16, 6, 0, 0), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setOffset(row.offset);
        JobRecord record = job(RepeatDays, 1, tokyo(2026, 12, 15, 10, 0));
        record.setDependsOn(2);
        EXPECT_EQ(dependencyDayMissed(m_settings, record, row.now), row.missed);
        // Without a next run there is no due day to miss, whatever the dependency says.
        record.setNextRunTime(0);
        EXPECT_FALSE(dependencyDayMissed(m_settings, record, row.now));
        // The next run is put back before the dependency is taken away, so each of the two
        // conditions is shown to be needed by itself.
        record.setNextRunTime(static_cast<std::int32_t>(tokyo(2026, 12, 15, 10, 0)));
        record.setDependsOn(0);
        EXPECT_FALSE(dependencyDayMissed(m_settings, record, row.now));
    }
}

// The age test has to hold at both ends of TimeValue. A plain subtraction of the smallest value
// from now would overflow, which is undefined for signed numbers, so the comparison must be
// arranged to avoid it.
TEST_F(ScheduleTest, AgedFileWrittenAtTheEndsOfTime) {
    JobRecord record = job(RepeatFileTrigger, 0, 0);
    record.setTriggerCondition(FileAged);
    record.setTriggerAgeMinutes(30);
    const TimeValue now = tokyo(2026, 12, 11, 9, 0);
    FileFacts file;
    file.matches.push_back({"f", "f", std::numeric_limits<TimeValue>::min(), false});
    EXPECT_TRUE(fileConditionHolds(record, file, now)) << "written long before";
    // A file dated after now has no age yet and must not count as older than 30 minutes, however
    // large the difference.
    file.matches[0].lastWrite = std::numeric_limits<TimeValue>::max();
    EXPECT_FALSE(fileConditionHolds(record, file, now)) << "written far ahead";
}

TEST_F(ScheduleTest, IsDue) {
    const TimeValue next = tokyo(2026, 12, 16, 7, 0);
    JobRecord record = job(RepeatDays, 1, next);
    // The comparison is strict: at the exact second of nextRunTime the job is not due, one second
    // later it is.
    EXPECT_FALSE(due(record, next));
    EXPECT_TRUE(due(record, next + 1));
    // Zero means no run is planned. Read as a time it would lie in 1970 and make the job due at
    // once.
    record.setNextRunTime(0);
    EXPECT_FALSE(due(record, next + 1));

    record.setNextRunTime(static_cast<std::int32_t>(next));
    EXPECT_FALSE(isDue(record, next + 1, false, false));
    // The file condition is enough by itself: the next run is still a second ahead and the
    // dependency is not met, yet the job is due.
    EXPECT_TRUE(isDue(record, next - 1, false, true));
}

// --- Next run time
// ---------------------------------------------------------------------------------

struct NextRunRow {
    // One case of the next-run computation: the rule, the time being replaced, the moment of the
    // decision, and what must be returned and left in the record.
    const char* name;
    std::int16_t type;
    double amount;
    TimeValue old;
    TimeValue now;
    // The expected return value. It is true for NoFurtherRun as well, where nextRunTime becomes 0
    // and the rule stays in the record.
    bool succeeds;
    TimeValue expected; // nextRunTime afterwards
    NextRunOutcome outcome;
};

// Adds a table-driven check of computeNextRunTime, passing no time of day of the job's own, so the
// rules take the wall clock of the old next run.
class NextRunTest : public ScheduleTest {
protected:
    using ScheduleTest::ScheduleTest;

    // The record comes by value, so the caller's copy keeps its untrimmed name and its old next
    // run. In this overload the row's amount and old time are labels only; the record's own values
    // count, and some callers leave the old time at 0.
    void check(const NextRunRow& row, JobRecord record) {
        SCOPED_TRACE(row.name);
        // Value-initialised this is Scheduled, so a row expecting another outcome also proves that
        // the function wrote one.
        NextRunOutcome outcome{};
        EXPECT_EQ(computeNextRunTime(m_settings, record, row.now, std::nullopt, &outcome),
                  row.succeeds);
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(record.nextRunTime(), row.expected);
        // A failure switches the rule off, so the job is not tried again on every pass; success
        // leaves the rule as it was.
        EXPECT_EQ(record.repeatType(), row.succeeds ? row.type : std::int16_t{RepeatNone});
    }
    void check(const NextRunRow& row) { check(row, job(row.type, row.amount, row.old)); }
};

// Minutes and hours stay on the grid of the old time: 2 hours from 08:00 gives 10:00, 12:00 and
// then 14:00 as the first after 13:30. The month rule carries surplus days over: 31 February 2023
// is 3 March, and in leap year 2024 it is 2 March. It also steps once only, so a job last due in
// January moves to February even when now is in December, while days and weeks catch up with now.
TEST_F(NextRunTest, WorkedExamples) {
    using O = NextRunOutcome;
    // Friday 2026-12-11.
    const NextRunRow rows[] = {
        {"hours: 2 from 08:00 at 13:30", RepeatHours, 2, tokyo(2026, 12, 11, 8, 0),
         tokyo(2026, 12, 11, 13, 30), true, tokyo(2026, 12, 11, 14, 0), O::Scheduled},
        {"days: ten days late keeps 06:00", RepeatDays, 1, tokyo(2026, 12, 1, 6, 0),
         tokyo(2026, 12, 11, 9, 30), true, tokyo(2026, 12, 12, 6, 0), O::Scheduled},
        {"days: old time ahead moves one period", RepeatDays, 3, tokyo(2026, 12, 20, 6, 0),
         tokyo(2026, 12, 11, 9, 30), true, tokyo(2026, 12, 23, 6, 0), O::Scheduled},
        {"weeks: 2", RepeatWeeks, 2, tokyo(2026, 12, 1, 6, 0), tokyo(2026, 12, 11, 9, 30), true,
         tokyo(2026, 12, 15, 6, 0), O::Scheduled},
        {"minutes: 15 on the grid", RepeatMinutes, 15, tokyo(2026, 12, 11, 8, 5),
         tokyo(2026, 12, 11, 9, 30), true, tokyo(2026, 12, 11, 9, 35), O::Scheduled},
        {"months: 31 January", RepeatMonths, 1, tokyo(2023, 1, 31, 9, 0), tokyo(2023, 1, 31, 9, 1),
         true, tokyo(2023, 3, 3, 9, 0), O::Scheduled},
        {"months: 31 January, leap year", RepeatMonths, 1, tokyo(2024, 1, 31, 9, 0),
         tokyo(2024, 1, 31, 9, 1), true, tokyo(2024, 3, 2, 9, 0), O::Scheduled},
        {"months: 14 across the year end", RepeatMonths, 14, tokyo(2026, 11, 5, 9, 0),
         tokyo(2026, 11, 5, 9, 1), true, tokyo(2028, 1, 5, 9, 0), O::Scheduled},
        {"months: one step only", RepeatMonths, 1, tokyo(2026, 1, 5, 9, 0),
         tokyo(2026, 12, 11, 9, 0), true, tokyo(2026, 2, 5, 9, 0), O::Scheduled},
        {"days before month end: 0 from 28 February 2024", RepeatDaysBeforeMonthEnd, 0,
         tokyo(2024, 2, 28, 9, 0), tokyo(2024, 2, 28, 9, 1), true, tokyo(2024, 3, 31, 9, 0),
         O::Scheduled},
        {"days before month end: 1 from January 2024", RepeatDaysBeforeMonthEnd, 1,
         tokyo(2024, 1, 30, 9, 0), tokyo(2024, 1, 30, 9, 1), true, tokyo(2024, 2, 28, 9, 0),
         O::Scheduled},
        {"days before month end: steps up to now", RepeatDaysBeforeMonthEnd, 0,
         tokyo(2026, 1, 31, 9, 0), tokyo(2026, 6, 1, 0, 0), true, tokyo(2026, 6, 30, 9, 0),
         O::Scheduled},
        {"days before month end: from December", RepeatDaysBeforeMonthEnd, 2,
         tokyo(2026, 12, 29, 9, 0), tokyo(2026, 12, 29, 9, 1), true, tokyo(2027, 1, 29, 9, 0),
         O::Scheduled},
        {"workday of month: 1, April 2023 starts on Saturday", RepeatWorkdayOfMonth, 1,
         tokyo(2023, 3, 1, 9, 0), tokyo(2023, 3, 1, 9, 1), true, tokyo(2023, 4, 3, 9, 0),
         O::Scheduled},
        {"workday of month: 2 across the year end", RepeatWorkdayOfMonth, 2,
         tokyo(2026, 12, 2, 9, 0), tokyo(2026, 12, 2, 9, 1), true, tokyo(2027, 1, 4, 9, 0),
         O::Scheduled},
        {"workday before month end: 1 from December", RepeatWorkdayBeforeMonthEnd, 1,
         tokyo(2025, 12, 31, 9, 0), tokyo(2025, 12, 31, 9, 1), true, tokyo(2026, 1, 30, 9, 0),
         O::Scheduled},
        {"workday before month end: 3 from November", RepeatWorkdayBeforeMonthEnd, 3,
         tokyo(2026, 11, 27, 9, 0), tokyo(2026, 11, 27, 9, 1), true, tokyo(2026, 12, 29, 9, 0),
         O::Scheduled},
    };
    // The month-end rule counts back from the last day, so 0 is that day and 1 the day before it.
    // The workday rules count from 1: in December 2026 the 31st, 30th and 29th are workdays, so
    // amount 3 gives the 29th. They know weekdays only, which is why 1 January 2027, a Friday, is
    // the first workday and Monday the 4th the second.
    for (const NextRunRow& row : rows)
        check(row);
}

TEST_F(NextRunTest, MomentsFarBeforeTheRecordYears) {
    // A moment long before any the record holds moves the job one period past its old time.
    using O = NextRunOutcome;
    // The smallest TimeValue: a count of the periods between the old time and now must not
    // overflow on it, nor come out negative and move the job backwards.
    constexpr TimeValue dawn = std::numeric_limits<TimeValue>::min();
    const TimeValue old = tokyo(2026, 12, 11, 8, 5);
    const NextRunRow rows[] = {
        {"minutes", RepeatMinutes, 15, old, dawn, true, old + 15 * 60, O::Scheduled},
        {"days", RepeatDays, 1, old, dawn, true, tokyo(2026, 12, 12, 8, 5), O::Scheduled},
    };
    for (const NextRunRow& row : rows)
        check(row);
}

TEST_F(NextRunTest, ExceptionsMoveTheCandidate) {
    // Friday 07:00, Saturday and Sunday skipped: Saturday and Sunday fail, Monday is taken.
    JobRecord days = job(RepeatDays, 1, tokyo(2026, 12, 11, 7, 0));
    // Flag 6 is Saturday and flag 0 Sunday. A refused candidate is stepped again by the same rule,
    // one day at a time.
    days.setSkipFlag(6, 1);
    days.setSkipFlag(0, 1);
    check({"days over a weekend", RepeatDays, 1, 0, tokyo(2026, 12, 11, 7, 0, 20), true,
           tokyo(2026, 12, 14, 7, 0), NextRunOutcome::Scheduled},
          days);

    // Every 30 minutes inside 08:00-17:00: from 16:45 the next allowed one is 08:15.
    JobRecord minutes = job(RepeatMinutes, 30, tokyo(2026, 12, 11, 16, 45));
    // From 16:45 the candidates are 17:15, 17:45 and so on; all are refused until the 31st step
    // reaches 08:15. The grid does not restart at the opening of the window, so 08:00 is not
    // chosen.
    minutes.setWindowStart(480);
    minutes.setWindowEnd(17 * 60);
    check({"minutes through the night", RepeatMinutes, 30, 0, tokyo(2026, 12, 11, 16, 45, 10), true,
           tokyo(2026, 12, 12, 8, 15), NextRunOutcome::Scheduled},
          minutes);

    // A calendar marks the next two days; the name is trimmed on the way.
    mark("BATCHCALNAMEWork", "111995", 12, 'D');
    // The 12th is closed by the dated key and the 13th by the yearly one, so the search must
    // consult both keys for each candidate to arrive at the 14th.
    mark("BATCHCALNAMEWork", "11*", 13, 'Y');
    JobRecord calendar = job(RepeatDays, 1, tokyo(1995, 12, 11, 7, 0));
    calendar.setCalendarName("BATCHCALNAMEWork ");
    check({"days over calendar marks", RepeatDays, 1, 0, tokyo(1995, 12, 11, 7, 1), true,
           tokyo(1995, 12, 14, 7, 0), NextRunOutcome::Scheduled},
          calendar);
    EXPECT_EQ(calendar.calendarName(), "BATCHCALNAMEWork "); // check() worked on a copy
    // Called directly, not through check(), because here the change to the record itself is what
    // matters.
    ASSERT_TRUE(computeNextRunTime(m_settings, calendar, tokyo(1995, 12, 11, 7, 1), std::nullopt));
    EXPECT_EQ(calendar.calendarName(), "BATCHCALNAMEWork");
}

TEST_F(NextRunTest, NoFurtherRun) {
    const TimeValue old = tokyo(2026, 12, 11, 7, 0);
    const TimeValue now = old + 30;
    struct Row {
        std::int16_t type;
        double amount;
    };
    // Amounts below 1 mean no further run (a zero or negative period, a month step that does
    // not move); rule 6 is absent: there 0 is the month's last day.
    const Row rows[] = {
        {RepeatNone, 5},
        {RepeatFileTrigger, 5},
        {RepeatMinutes, 0},
        {RepeatHours, 0},
        {RepeatDays, 0},
        {RepeatWeeks, 0},
        {RepeatMonths, 0},
        {RepeatWorkdayOfMonth, 0},
        {RepeatWorkdayBeforeMonthEnd, 0},
        {RepeatMinutes, 0.5},
        {RepeatDays, -2},
        {RepeatMonths, 0.5},
        {RepeatWorkdayOfMonth, 0.5},
        {RepeatWorkdayBeforeMonthEnd, -1},
    };
    for (const Row& row : rows) {
        // The record starts with a valid next run, so the expected 0 must have been written by the
        // computation.
        JobRecord record = job(row.type, row.amount, old);
        // Whatever the exceptions say.
        for (int weekday = 0; weekday < 7; ++weekday)
            record.setSkipFlag(weekday, 1);
        // The row keeps only a pointer to the characters, so the string needs a name that lives
        // until check() has returned.
        const std::string name =
            "type " + std::to_string(row.type) + " amount " + std::to_string(row.amount);
        check({name.c_str(), row.type, row.amount, old, now, true, 0, NextRunOutcome::NoFurtherRun},
              record);
    }
}

TEST_F(NextRunTest, AttemptLimit) {
    // A daily 07:00 job inside 08:00-17:00: every candidate fails the window. The try numbered
    // 10080 gives up before stepping, so 10079 candidates were made.
    const TimeValue old = tokyo(2000, 1, 1, 7, 0);
    // 07:00 is minute 420, before the window opens at 480. The start in the year 2000 matters:
    // 10079 days lead to 2027, while from 2026 the search would leave 2037 behind first and end as
    // OutOfRange.
    JobRecord record = job(RepeatDays, 1, old);
    record.setWindowStart(480);
    record.setWindowEnd(17 * 60);
    check({"daily outside its window", RepeatDays, 1, old, old + 60, false,
           old + TimeValue{kAttemptLimit - 1} * 86400, NextRunOutcome::AttemptLimit},
          record);
}

// The loop relies on the repeat rules being numbered in one run. The outcome is left unchecked
// because it differs by rule: 10079 minutes are about a week and reach the attempt limit, while
// monthly steps pass 2037 long before it.
TEST_F(NextRunTest, EveryWeekdaySkippedFails) {
    for (std::int16_t type = RepeatMinutes; type <= RepeatWorkdayBeforeMonthEnd; ++type) {
        SCOPED_TRACE(type);
        JobRecord record = job(type, 1, tokyo(2026, 12, 11, 7, 0));
        for (int weekday = 0; weekday < 7; ++weekday)
            record.setSkipFlag(weekday, 1);
        EXPECT_FALSE(
            computeNextRunTime(m_settings, record, tokyo(2026, 12, 11, 7, 1), std::nullopt));
        EXPECT_EQ(record.repeatType(), RepeatNone);
        // The last candidate stays in the record although the rule is off, unlike the 0 that
        // stands for no further run.
        EXPECT_NE(record.nextRunTime(), 0);
    }
}

TEST_F(NextRunTest, RulesThatCannotMoveFail) {
    using O = NextRunOutcome;
    // How the month-end rows come out: 30 days before 28 February 2026 is 29 January, so the
    // search returns to January and never gets to December. 50 days before 31 July 2027 is 11
    // June, which precedes the old 15 June; that candidate is stored, yet reported as NotLater.
    const TimeValue old = tokyo(2026, 12, 11, 7, 0);
    const NextRunRow rows[] = {
        // An unknown rule leaves the time where it is: it would be started on every pass.
        {"unknown rule", 12, 1, old, old + 30, false, old, O::NotLater},
        {"unknown rule without a time", 12, 1, 0, old, true, 0, O::NoFurtherRun},
        // More days before the month end than a month has falls back: ever further, or into
        // the same month again and again, or before the time it replaces.
        {"days before month end falling back", RepeatDaysBeforeMonthEnd, 1000, old, old + 30, false,
         old, O::OutOfRange},
        {"days before month end going round", RepeatDaysBeforeMonthEnd, 30, tokyo(2026, 1, 5, 7, 0),
         old, false, tokyo(2026, 1, 5, 7, 0), O::NoMonthEnd},
        {"days before month end before the old time", RepeatDaysBeforeMonthEnd, 50,
         tokyo(2027, 6, 15, 7, 0), old, false, tokyo(2027, 6, 11, 7, 0), O::NotLater},
        // Results that a record cannot hold.
        {"weeks beyond 2037", RepeatWeeks, 1, tokyo(2037, 12, 28, 7, 0), tokyo(2037, 12, 28, 7, 1),
         false, tokyo(2037, 12, 28, 7, 0), O::OutOfRange},
        {"months beyond 2037", RepeatMonths, 1, tokyo(2037, 12, 28, 7, 0),
         tokyo(2037, 12, 28, 7, 1), false, tokyo(2037, 12, 28, 7, 0), O::OutOfRange},
        {"hours beyond 32 bits", RepeatHours, 1e9, old, old + 30, false, old, O::OutOfRange},
        {"workday of month beyond 2037", RepeatWorkdayOfMonth, 1, tokyo(2037, 12, 1, 7, 0),
         tokyo(2037, 12, 1, 7, 1), false, tokyo(2037, 12, 1, 7, 0), O::OutOfRange},
    };
    // The limit is the year, not only the 32 bits: a week after 28 December 2037 is 4 January
    // 2038, which a signed 32-bit count could still hold, but it is refused. In the OutOfRange
    // rows the old time stays, as the last one that could be stored.
    for (const NextRunRow& row : rows)
        check(row);
}

TEST_F(NextRunTest, WorkdaysWithoutAWorkday) {
    using O = NextRunOutcome;
    const TimeValue old = tokyo(2026, 12, 2, 9, 0);
    // Counting workdays with none in the week would not end, so the rule must notice this and fail
    // with a reason of its own.
    setWorkdays("NNNNNNN");
    check({"no 'Y' at all", RepeatWorkdayOfMonth, 1, old, old + 1, false, old, O::NoWorkday});
    check({"no 'Y', counting back", RepeatWorkdayBeforeMonthEnd, 1, old, old + 1, false, old,
           O::NoWorkday});
    // A short text leaves the missing weekdays without a workday: only Monday here.
    setWorkdays("NY");
    // The text is indexed by weekday from Sunday, so "NY" covers Sunday and Monday and the other
    // five count as days off. The first Monday of January 2027 is the 4th.
    check({"Mondays only", RepeatWorkdayOfMonth, 1, old, old + 1, true, tokyo(2027, 1, 4, 9, 0),
           O::Scheduled});
    // Counting starts in the month after the old run, so the last Monday of December, the 28th, is
    // passed over for 25 January.
    check({"last Monday", RepeatWorkdayBeforeMonthEnd, 1, old, old + 1, true,
           tokyo(2027, 1, 25, 9, 0), O::Scheduled});
}

TEST_F(NextRunTest, SettingsHeldInMemoryDefaultUntilSet) {
    ScheduleSettings memory;
    EXPECT_EQ(memory.workdaysText(), "NYYYYYN");
    EXPECT_EQ(memory.workOffsetHours(), 0);
    EXPECT_EQ(memory.monthString("BATCHCALNAMEWork", "111995"), std::string(32, 'N'));
    // 26 letters and then the mark put 'D' at index 26, so the 26th is closed and the 25th is not.
    memory.setMonthString("BATCHCALNAMEWork", "111995", std::string(26, 'N') + "D");
    JobRecord record = job(RepeatDays, 1, 0);
    record.setCalendarName("BATCHCALNAMEWork");
    EXPECT_FALSE(calendarAllowed(memory, record, tokyo(1995, 12, 26, 10, 0)));
    EXPECT_TRUE(calendarAllowed(memory, record, tokyo(1995, 12, 25, 10, 0)));
    // The same key under another application has no string, so marks do not leak from one calendar
    // to the next.
    record.setCalendarName("BATCHCALNAMEOther");
    EXPECT_TRUE(calendarAllowed(memory, record, tokyo(1995, 12, 26, 10, 0)));
}

// --- Daylight saving
// -------------------------------------------------------------------------------

class DaylightSavingTest : public NextRunTest, public ::testing::WithParamInterface<const char*> {
protected:
    // GoogleTest sets the parameter before it builds the fixture, so the zone can be handed on to
    // the base class here.
    DaylightSavingTest() : NextRunTest(GetParam()) {}

    void SetUp() override {
        NextRunTest::SetUp();
        const bool berlin = std::string(GetParam()) == "Europe/Berlin";
        m_standard = berlin ? kCet : kEst;
        m_summer = berlin ? kCest : kEdt;
        // The probes are noon UTC in mid-January and mid-July, far from any change. Both seasons
        // are checked, because a zone loaded without its summer rules would pass the winter probe.
        expectZoneActive(GetParam(), wall(2026, 1, 15, 12, 0, 0, 0), m_standard);
        expectZoneActive(GetParam(), wall(2026, 7, 15, 12, 0, 0, 0), m_summer);
    }

    // The caller chooses the season; it is not derived from the date. That is what lets a test
    // name either occurrence of a repeated hour: 02:30 on 25 October 2026 in Berlin is one instant
    // through summer() and another, an hour later, through winter().
    TimeValue winter(int y, int m, int d, int h, int mi, int s = 0) const {
        return wall(y, m, d, h, mi, s, m_standard);
    }
    TimeValue summer(int y, int m, int d, int h, int mi, int s = 0) const {
        return wall(y, m, d, h, mi, s, m_summer);
    }

    int m_standard = 0;
    int m_summer = 0;
};

// Europe/Berlin changes on 2026-03-29 (02:00 -> 03:00) and 2026-10-25 (03:00 -> 02:00);
// America/New_York on 2026-03-08 (02:00 -> 03:00) and 2026-11-01 (02:00 -> 01:00).
TEST_P(DaylightSavingTest, RulesKeepTheWallClockTime) {
    using O = NextRunOutcome;
    const bool berlin = std::string(GetParam()) == "Europe/Berlin";
    const int springDay = berlin ? 29 : 8;
    const int fallMonth = berlin ? 10 : 11;
    const int fallDay = berlin ? 25 : 1;
    const auto beforeFall = [&](int daysBefore, int h, int mi) {
        // fallDay - daysBefore in the fall month, or in the month before for New York's 1st.
        const int day = fallDay - daysBefore;
        // For New York fallDay is 1, so one day before gives day 0 and hence 31 October, and nine
        // days before gives -8 and hence 23 October. Both dates are still in summer time.
        return day >= 1 ? summer(2026, fallMonth, day, h, mi) : summer(2026, 10, 31 + day, h, mi);
    };
    const auto afterFall = [&](int daysAfter, int h, int mi) {
        return winter(2026, fallMonth, fallDay + daysAfter, h, mi);
    };

    // The day before the change. The next 07:00 is only 23 hours away in spring and 25 hours in
    // autumn, so adding 86400 s would land on 08:00 or 06:00.
    const TimeValue springOld = winter(2026, 3, springDay - 1, 7, 0);
    const TimeValue fallOld = beforeFall(1, 7, 0);
    // In the late rows the count in whole days misleads. In spring it points to 08:00 summer time
    // on the day of now, but that day's 07:00 is already past at 07:30, so the next day is right.
    // In autumn it gives 06:00, before 06:30, and suggests the following day although 07:00 is
    // still to come.
    std::vector<NextRunRow> rows = {
        {"days, spring", RepeatDays, 1, springOld, springOld + 60, true,
         summer(2026, 3, springDay, 7, 0), O::Scheduled},
        {"days, fall", RepeatDays, 1, fallOld, fallOld + 60, true, afterFall(0, 7, 0),
         O::Scheduled},
        // Late by ten days across the change: the first 07:00 after now, found from a second
        // count that is an hour off.
        {"days late, spring, now 07:30", RepeatDays, 1, winter(2026, 3, springDay - 9, 7, 0),
         summer(2026, 3, springDay + 1, 7, 30), true, summer(2026, 3, springDay + 2, 7, 0),
         O::Scheduled},
        {"days late, fall, now 06:30", RepeatDays, 1, beforeFall(9, 7, 0), afterFall(1, 6, 30),
         true, afterFall(1, 7, 0), O::Scheduled},
        {"weeks, spring", RepeatWeeks, 1, winter(2026, 3, springDay - 3, 7, 0),
         winter(2026, 3, springDay - 3, 7, 1), true, summer(2026, 3, springDay + 4, 7, 0),
         O::Scheduled},
        {"weeks, fall", RepeatWeeks, 1, beforeFall(4, 7, 0), beforeFall(4, 7, 1), true,
         afterFall(3, 7, 0), O::Scheduled},
        {"months, spring", RepeatMonths, 1, winter(2026, 3, 1, 9, 0), winter(2026, 3, 1, 9, 1),
         true, summer(2026, 4, 1, 9, 0), O::Scheduled},
        {"months, fall", RepeatMonths, 1, summer(2026, 10, 15, 9, 0), summer(2026, 10, 15, 9, 1),
         true, winter(2026, 11, 15, 9, 0), O::Scheduled},
        {"days before month end, spring", RepeatDaysBeforeMonthEnd, 0, winter(2026, 2, 28, 9, 0),
         winter(2026, 2, 28, 9, 1), true, summer(2026, 3, 31, 9, 0), O::Scheduled},
        {"days before month end, fall", RepeatDaysBeforeMonthEnd, 0,
         summer(2026, fallMonth - 1, 30, 9, 0), summer(2026, fallMonth - 1, 30, 9, 1), true,
         winter(2026, fallMonth, berlin ? 31 : 30, 9, 0), O::Scheduled},
        // The 21st workday of March lies after the change in both zones (30 March).
        {"workday of month, spring", RepeatWorkdayOfMonth, 21, winter(2026, 2, 2, 9, 0),
         winter(2026, 2, 2, 9, 1), true, summer(2026, 3, 30, 9, 0), O::Scheduled},
        // 2 November (a Monday) is the first workday of November; October's 26th its 18th.
        {"workday of month, fall", RepeatWorkdayOfMonth, berlin ? 18.0 : 1.0,
         summer(2026, fallMonth - 1, 1, 9, 0), summer(2026, fallMonth - 1, 1, 9, 1), true,
         winter(2026, fallMonth, berlin ? 26 : 2, 9, 0), O::Scheduled},
        {"workday before month end, spring", RepeatWorkdayBeforeMonthEnd, 1,
         winter(2026, 2, 10, 9, 0), winter(2026, 2, 10, 9, 1), true, summer(2026, 3, 31, 9, 0),
         O::Scheduled},
        // 30 October 2026 is a Friday, 30 November a Monday.
        {"workday before month end, fall", RepeatWorkdayBeforeMonthEnd, 1,
         summer(2026, fallMonth - 1, 10, 9, 0), summer(2026, fallMonth - 1, 10, 9, 1), true,
         winter(2026, fallMonth, 30, 9, 0), O::Scheduled},
        // Minutes and hours keep their fixed grid.
        {"hours keep the grid", RepeatHours, 24, springOld, springOld + 60, true, springOld + 86400,
         O::Scheduled},
    };
    // The workday counts behind two rows: March 2026 has 20 workdays up to Friday the 27th, so
    // Monday the 30th is the 21st; October has 17 up to Friday the 23rd, so Monday the 26th is the
    // 18th.
    for (const NextRunRow& row : rows)
        check(row);
}

TEST_P(DaylightSavingTest, SkippedAndRepeatedTimes) {
    using O = NextRunOutcome;
    const bool berlin = std::string(GetParam()) == "Europe/Berlin";
    const int springDay = berlin ? 29 : 8;
    // 02:30 does not exist on the spring day: it moves forward by the change, and a job without
    // its own time of day keeps the moved time.
    const TimeValue gapOld = winter(2026, 3, springDay - 1, 2, 30);
    // 02:30 read with the winter offset is the instant the summer clock shows as 03:30, exactly 24
    // hours after the old run.
    check({"skipped time moves forward", RepeatDays, 1, gapOld, gapOld + 60, true,
           summer(2026, 3, springDay, 3, 30), O::Scheduled});
    // check() passes no time of day, so the only source for the next run is the wall clock of this
    // moved time, which no longer tells that 02:30 was meant.
    const TimeValue moved = summer(2026, 3, springDay, 3, 30);
    check({"and stays moved", RepeatDays, 1, moved, moved + 60, true,
           summer(2026, 3, springDay + 1, 3, 30), O::Scheduled});

    // The repeated hour (02:xx in Berlin, 01:xx in New York) runs once, at its first occurrence.
    const int repeatedHour = berlin ? 2 : 1;
    // Still summer time in both zones. The hour on the next day occurs first in summer time and
    // again 3600 s later in standard time.
    const TimeValue dayBefore =
        berlin ? summer(2026, 10, 24, repeatedHour, 30) : summer(2026, 10, 31, repeatedHour, 30);
    const TimeValue first =
        berlin ? summer(2026, 10, 25, repeatedHour, 30) : summer(2026, 11, 1, repeatedHour, 30);
    const TimeValue dayAfter =
        berlin ? winter(2026, 10, 26, repeatedHour, 30) : winter(2026, 11, 2, repeatedHour, 30);
    check({"repeated time: first occurrence", RepeatDays, 1, dayBefore, dayBefore + 60, true, first,
           O::Scheduled});
    // Seen from inside the second occurrence, the next run is the following day.
    check({"repeated time: not twice", RepeatDays, 1, first, first + 3600 + 60, true, dayAfter,
           O::Scheduled});
}

TEST_P(DaylightSavingTest, WorkDayStartAndDueDayEnd) {
    const bool berlin = std::string(GetParam()) == "Europe/Berlin";
    const int springDay = berlin ? 29 : 8;
    const int fallMonth = berlin ? 10 : 11;
    const int fallDay = berlin ? 25 : 1;
    setOffset("6");

    // The work day starts at 06:00:01 on the wall clock on both change days.
    struct Row {
        const char* name;
        TimeValue lastRun;
        TimeValue now;
        bool met;
    };
    // The rows tell wall-clock counting from elapsed time. Midnight plus six elapsed hours is
    // 07:00 on the spring day and would refuse the run at 06:30; on the autumn day it is 05:00 and
    // would accept the run at 05:30.
    const Row rows[] = {
        {"spring, ran 06:30", summer(2026, 3, springDay, 6, 30), summer(2026, 3, springDay, 10, 0),
         true},
        {"spring, ran 05:59", summer(2026, 3, springDay, 5, 59), summer(2026, 3, springDay, 10, 0),
         false},
        {"fall, ran 06:30", winter(2026, fallMonth, fallDay, 6, 30),
         winter(2026, fallMonth, fallDay, 10, 0), true},
        {"fall, ran 05:30", winter(2026, fallMonth, fallDay, 5, 30),
         winter(2026, fallMonth, fallDay, 10, 0), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storeOtherJob(2, row.lastRun);
        JobRecord record = job(RepeatDays, 1, row.now - 3600);
        record.setDependsOn(2);
        EXPECT_EQ(dependencyMet(m_settings, record, row.now, other(record)), row.met);
    }

    // The due day ends at 05:59:59 on the wall clock of the next morning.
    struct EndRow {
        const char* name;
        TimeValue due;
        TimeValue end;
    };
    // The same distinction for the end of the due day: six elapsed hours after 23:59:59 would give
    // 06:59:59 in spring and 04:59:59 in autumn.
    const EndRow ends[] = {
        {"spring", winter(2026, 3, springDay - 1, 10, 0), summer(2026, 3, springDay, 5, 59, 59)},
        {"fall", berlin ? summer(2026, 10, 24, 10, 0) : summer(2026, 10, 31, 10, 0),
         winter(2026, fallMonth, fallDay, 5, 59, 59)},
    };
    for (const EndRow& row : ends) {
        SCOPED_TRACE(row.name);
        JobRecord record = job(RepeatDays, 1, row.due);
        record.setDependsOn(2);
        const ScheduleSettings& settings = m_settings;
        EXPECT_EQ(dueDayEnd(settings, record), row.end);
        // The end itself still belongs to the due day, as in Tokyo, and the second after it does
        // not.
        EXPECT_FALSE(dependencyDayMissed(m_settings, record, row.end));
        EXPECT_TRUE(dependencyDayMissed(m_settings, record, row.end + 1));
    }
}

// With an offset of 2 the work day starts at 02:00:01, inside the change in both zones: in the
// spring gap it starts when the clock jumps (03:00:01 summer time, the same instant as 02:00:01
// standard time); in Berlin's repeated autumn hour at its first occurrence.
TEST_P(DaylightSavingTest, WorkDayStartInsideTheChange) {
    const bool berlin = std::string(GetParam()) == "Europe/Berlin";
    setOffset("2");
    struct Row {
        const char* name;
        TimeValue now;
        TimeValue start;
    };
    // At 03:00:00 summer time the start is one second ahead, so the work day is still the one that
    // began the day before. In autumn the zones part: Berlin repeats 02:00:01 and takes the
    // earlier one, while New York repeats 01:xx, so its 02:00:01 exists once, in standard time,
    // and at the second 01:30 is still to come.
    const Row rows[] = {
        {"spring gap", summer(2026, 3, berlin ? 29 : 8, 10, 0),
         summer(2026, 3, berlin ? 29 : 8, 3, 0, 1)},
        {"spring, just before the start", summer(2026, 3, berlin ? 29 : 8, 3, 0, 0),
         winter(2026, 3, berlin ? 28 : 7, 2, 0, 1)},
        {"fall", winter(2026, berlin ? 10 : 11, berlin ? 25 : 1, 10, 0),
         berlin ? summer(2026, 10, 25, 2, 0, 1) : winter(2026, 11, 1, 2, 0, 1)},
        {"fall, inside the repeated hour",
         berlin ? winter(2026, 10, 25, 2, 30) : winter(2026, 11, 1, 1, 30),
         berlin ? summer(2026, 10, 25, 2, 0, 1) : summer(2026, 10, 31, 2, 0, 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScheduleSettings& settings = m_settings;
        EXPECT_EQ(workDayStart(settings, row.now), row.start);
    }
}

// A job that runs several times a day: the next listed time of the same day, after the last one
// the first listed time of the rule's next day; each time meets the clock changes and the
// exceptions as the one time of a job does.
TEST_P(DaylightSavingTest, ListedTimesOfTheDay) {
    const bool berlin = std::string(GetParam()) == "Europe/Berlin";
    const int springDay = berlin ? 29 : 8; // a Sunday in both zones
    const int fallMonth = berlin ? 10 : 11;
    const int fallDay = berlin ? 25 : 1;
    const int repeatedHour = berlin ? 2 : 1;
    // The day before the autumn change, at a time of day in summer time.
    const auto dayBeforeFall = [&](int h, int mi) {
        return berlin ? summer(2026, 10, 24, h, mi) : summer(2026, 10, 31, h, mi);
    };
    const int clock0230 = 2 * 3600 + 30 * 60;
    const int clock0300 = 3 * 3600;
    const int clock0700 = 7 * 3600;
    const int clock1200 = 12 * 3600;
    const int clock1900 = 19 * 3600;
    // A time that occurs twice on the autumn day: 02:30 in Berlin, 01:30 in New York.
    const int repeated = repeatedHour * 3600 + 30 * 60;
    const TimeValue fallFirst =
        berlin ? summer(2026, 10, 25, repeatedHour, 30) : summer(2026, 11, 1, repeatedHour, 30);

    // The defaults of the last three members leave the window open all day and Sunday allowed, so
    // only the rows about exceptions need to name them.
    struct Row {
        const char* name;
        std::int16_t type;
        std::vector<int> times;
        TimeValue old;
        TimeValue now;
        TimeValue expected;
        int windowStart = 0;
        int windowEnd = 1440;
        bool skipSunday = false;
    };
    const std::vector<int> nightDayEvening = {clock0230, clock0700, clock1900};
    // The search first looks for a later listed time on the old run's date and asks the rule for a
    // new date only when none is left. Order goes by the real instant, not by the list: on the
    // spring day 02:30 turns into 03:30 and so comes after the listed 03:00.
    const Row rows[] = {
        {"after the last time, the first of the next day, moved by the spring change", RepeatDays,
         nightDayEvening, winter(2026, 3, springDay - 1, 19, 0),
         winter(2026, 3, springDay - 1, 19, 1), summer(2026, 3, springDay, 3, 30)},
        {"from the moved time to the next listed one", RepeatDays, nightDayEvening,
         summer(2026, 3, springDay, 3, 30), summer(2026, 3, springDay, 3, 31),
         summer(2026, 3, springDay, 7, 0)},
        {"back at 02:30 the day after the change", RepeatDays, nightDayEvening,
         summer(2026, 3, springDay, 19, 0), summer(2026, 3, springDay, 19, 1),
         summer(2026, 3, springDay + 1, 2, 30)},
        // 02:30 is moved to 03:30, after the 03:00 listed next to it: both run, 03:00 first.
        {"a moved time after a later listed one: the earlier first",
         RepeatDays,
         {clock0230, clock0300},
         winter(2026, 3, springDay - 1, 3, 0),
         winter(2026, 3, springDay - 1, 3, 1),
         summer(2026, 3, springDay, 3, 0)},
        {"a moved time after a later listed one: then the moved one",
         RepeatDays,
         {clock0230, clock0300},
         summer(2026, 3, springDay, 3, 0),
         summer(2026, 3, springDay, 3, 1),
         summer(2026, 3, springDay, 3, 30)},
        {"repeated time: its first occurrence",
         RepeatDays,
         {repeated, clock1200},
         dayBeforeFall(12, 0),
         dayBeforeFall(12, 1),
         fallFirst},
        {"repeated time: not twice",
         RepeatDays,
         {repeated, clock1200},
         fallFirst,
         fallFirst + 3600 + 60,
         winter(2026, fallMonth, fallDay, 12, 0)},
        {"weeks: after the last time, the first a week later",
         RepeatWeeks,
         {clock0700, clock1900},
         winter(2026, 3, springDay - 3, 19, 0),
         winter(2026, 3, springDay - 3, 19, 1),
         summer(2026, 3, springDay + 4, 7, 0)},
        {"months: the next listed time of the same day",
         RepeatMonths,
         {clock0700, clock1900},
         summer(2026, 10, 15, 7, 0),
         summer(2026, 10, 15, 7, 1),
         summer(2026, 10, 15, 19, 0)},
        {"months: after the last time, the first of the next month",
         RepeatMonths,
         {clock0700, clock1900},
         summer(2026, 10, 15, 19, 0),
         summer(2026, 10, 15, 19, 1),
         winter(2026, 11, 15, 7, 0)},
        // Days find the first time after now; the month rule steps once, so a day's missed time
        // still runs, once per pass.
        {"days, late: the first listed time after now",
         RepeatDays,
         {clock0700, clock1900},
         winter(2026, 3, springDay - 3, 7, 0),
         summer(2026, 3, springDay + 1, 10, 0),
         summer(2026, 3, springDay + 1, 19, 0)},
        {"months, late: the day's next time all the same",
         RepeatMonths,
         {clock0700, clock1900},
         summer(2026, 6, 15, 7, 0),
         summer(2026, 6, 15, 20, 0),
         summer(2026, 6, 15, 19, 0)},
        {"a time outside the window is passed over",
         RepeatDays,
         {clock0700, clock1200},
         winter(2026, 3, springDay - 1, 12, 0),
         winter(2026, 3, springDay - 1, 12, 1),
         summer(2026, 3, springDay, 12, 0),
         8 * 60,
         20 * 60},
        {"a skipped weekday passes over all its times",
         RepeatDays,
         {clock0700, clock1900},
         winter(2026, 3, springDay - 1, 19, 0),
         winter(2026, 3, springDay - 1, 19, 1),
         summer(2026, 3, springDay + 1, 7, 0),
         0,
         1440,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobRecord record = job(row.type, 1, row.old);
        record.setWindowStart(row.windowStart);
        record.setWindowEnd(row.windowEnd);
        // Sunday is the weekday of the spring change in both zones, so this flag closes the change
        // day with all its listed times.
        record.setSkipFlag(0, row.skipSunday ? 1 : 0);
        NextRunOutcome outcome{};
        // The lists are ascending, as JobTimes requires, and the first entry serves as the job's
        // own time of day too.
        EXPECT_TRUE(computeNextRunTime(m_settings, record, row.now,
                                       JobTimes{row.times[0], row.times}, &outcome));
        EXPECT_EQ(outcome, NextRunOutcome::Scheduled);
        EXPECT_EQ(record.nextRunTime(), row.expected);
    }
}

// Listed times are the rules' with a time of day: minutes and hours keep their grid.
TEST_F(NextRunTest, ListedTimesLeaveTheGridRulesAlone) {
    const TimeValue old = tokyo(2026, 12, 16, 8, 0);
    for (const std::int16_t type : {RepeatMinutes, RepeatHours}) {
        SCOPED_TRACE(type);
        JobRecord record = job(type, 2, old);
        // If the list were used, the next run would be 09:00. The grid gives 08:02 for two minutes
        // and 10:00 for two hours instead.
        ASSERT_TRUE(computeNextRunTime(m_settings, record, old + 60,
                                       JobTimes{std::nullopt, {9 * 3600, 10 * 3600}}));
        EXPECT_EQ(record.nextRunTime(), old + (type == RepeatMinutes ? 120 : 7200));
    }
}

// Each TEST_P above runs once for each zone. The zones change on different dates and at different
// local hours, so a rule fitted to one would fail in the other.
INSTANTIATE_TEST_SUITE_P(Zones, DaylightSavingTest,
                         ::testing::Values("Europe/Berlin", "America/New_York"),
                         [](const ::testing::TestParamInfo<const char*>& zone) {
                             // Test names may hold only letters, digits and underscores, so a zone
                             // name with its slash cannot serve as one.
                             return std::string(zone.param) == "Europe/Berlin" ? "Berlin"
                                                                               : "NewYork";
                         });

// --- The job's own time of day across a clock change -------------------------------------------

// A day of 2027.
struct Date {
    int month1;
    int day;
};

// Three runs in a row by one rule: before, then the change day, then after. The middle one is not
// listed, since all rows of a zone share it.
struct TimeOfDayRow {
    const char* rule;
    std::int16_t type;
    double amount;
    Date before; // the run before the change day
    Date after;  // the run after it
};

// A zone's spring change of 2027, at 02:00 local time on a Sunday, worked out by hand.
struct SpringChange {
    // What the test needs to know about one zone's change; the zone database is not asked for
    // these values, only checked against them.
    const char* zone;
    Date day;
    int standard; // offset before the change, minutes east of UTC
    int summer;   // after it
    // 02:15, which the change skips, read with the offset before it.
    int movedHour;
    // The moved time follows from the size of the change: 02:15 becomes 03:15 where the clock
    // jumps an hour and 02:45 on Lord Howe, where it jumps 30 minutes.
    int movedMinute;
    // A reference, so the tables must outlive the changes that point to them; the test declares
    // them first.
    const std::vector<TimeOfDayRow>& rows;
};

// A nightly job at 02:15 runs on the change day at the moved time and is back at 02:15 on its
// next run, by every rule that keeps a time of day. Without its own time of day it keeps the
// moved time, as the wall clock of the run before.
TEST(JobTimeOfDay, TheChangeMovesOnlyTheRunOnTheChangeDay) {
    // The amounts are chosen so that each rule lands on 28 March: 31 March less 3 days, the 28th
    // workday when every day is one, and the fourth workday from the end, counting the 31st as the
    // first. The same amounts give 27 or 28 April.
    const std::vector<TimeOfDayRow> berlin = {
        {"days", RepeatDays, 1, {3, 27}, {3, 29}},
        {"weeks", RepeatWeeks, 1, {3, 21}, {4, 4}},
        {"months", RepeatMonths, 1, {2, 28}, {4, 28}},
        {"days before month end", RepeatDaysBeforeMonthEnd, 3, {2, 25}, {4, 27}},
        {"workday of month", RepeatWorkdayOfMonth, 28, {2, 28}, {4, 28}},
        {"workday before month end", RepeatWorkdayBeforeMonthEnd, 4, {2, 25}, {4, 27}},
    };
    // The same for 14 March: 31 less 17 days, the 14th workday, and the 18th from the end.
    const std::vector<TimeOfDayRow> newYork = {
        {"days", RepeatDays, 1, {3, 13}, {3, 15}},
        {"weeks", RepeatWeeks, 1, {3, 7}, {3, 21}},
        {"months", RepeatMonths, 1, {2, 14}, {4, 14}},
        {"days before month end", RepeatDaysBeforeMonthEnd, 17, {2, 11}, {4, 13}},
        {"workday of month", RepeatWorkdayOfMonth, 14, {2, 14}, {4, 14}},
        {"workday before month end", RepeatWorkdayBeforeMonthEnd, 18, {2, 11}, {4, 13}},
    };
    // In the southern hemisphere the spring change comes in October: 31 less 28 days is the 3rd,
    // which is also the 29th workday from the end.
    const std::vector<TimeOfDayRow> lordHowe = {
        {"days", RepeatDays, 1, {10, 2}, {10, 4}},
        {"weeks", RepeatWeeks, 1, {9, 26}, {10, 10}},
        {"months", RepeatMonths, 1, {9, 3}, {11, 3}},
        {"days before month end", RepeatDaysBeforeMonthEnd, 28, {9, 2}, {11, 2}},
        {"workday of month", RepeatWorkdayOfMonth, 3, {9, 3}, {11, 3}},
        {"workday before month end", RepeatWorkdayBeforeMonthEnd, 29, {9, 2}, {11, 2}},
    };
    // Lord Howe's change is of 30 minutes: 02:00 becomes 02:30.
    const SpringChange changes[] = {
        {"Europe/Berlin", {3, 28}, kCet, kCest, 3, 15, berlin},
        {"America/New_York", {3, 14}, kEst, kEdt, 3, 15, newYork},
        {"Australia/Lord_Howe", {10, 3}, kLordHoweStandard, kLordHoweSummer, 2, 45, lordHowe},
    };
    const int jobTime = 2 * 3600 + 15 * 60;
    // Every day a workday, so that the workday rules can land on the change day.
    ScheduleSettings settings;
    settings.setWorkdaysText("YYYYYYY");

    for (const SpringChange& change : changes) {
        SCOPED_TRACE(change.zone);
        // Scoped to one pass of the loop, so each zone is set after the previous one was released.
        const test::ScopedTimeZone zone(change.zone);
        // A change in October marks the southern zone, where January is summer and July winter, so
        // the two expected offsets swap.
        expectZoneActive(change.zone, wall(2027, 1, 15, 12, 0, 0, 0),
                         change.day.month1 == 3 ? change.standard : change.summer);
        expectZoneActive(change.zone, wall(2027, 7, 15, 12, 0, 0, 0),
                         change.day.month1 == 3 ? change.summer : change.standard);
        // The change day's run carries the summer offset: 03:15 in Berlin at +120 is 01:15 UTC,
        // the same instant as 02:15 at +60.
        const TimeValue moved = wall(2027, change.day.month1, change.day.day, change.movedHour,
                                     change.movedMinute, 0, change.summer);
        for (const TimeOfDayRow& row : change.rows) {
            SCOPED_TRACE(row.rule);
            const TimeValue before =
                wall(2027, row.before.month1, row.before.day, 2, 15, 0, change.standard);
            JobRecord record;
            initJobRecord(record);
            record.setRepeatType(row.type);
            record.setRepeatAmount(row.amount);
            record.setNextRunTime(static_cast<std::int32_t>(before));
            // Each next run is computed just after the run before started, as the agent does.
            ASSERT_TRUE(computeNextRunTime(settings, record, before + 60, jobTime));
            EXPECT_EQ(record.nextRunTime(), moved);
            // Copied before the second step, so both computations start from the moved run and
            // differ only in whether the job's own time is given.
            JobRecord withoutTime = record;
            ASSERT_TRUE(computeNextRunTime(settings, record, moved + 60, jobTime));
            // Given 02:15 explicitly, the rule ignores the 03:15 or 02:45 stored in the record.
            EXPECT_EQ(record.nextRunTime(),
                      wall(2027, row.after.month1, row.after.day, 2, 15, 0, change.summer));
            ASSERT_TRUE(computeNextRunTime(settings, withoutTime, moved + 60, std::nullopt));
            EXPECT_EQ(withoutTime.nextRunTime(),
                      wall(2027, row.after.month1, row.after.day, change.movedHour,
                           change.movedMinute, 0, change.summer));
        }

        // Hours keep their fixed grid: the job's time of day does not pull them back.
        const TimeValue start =
            wall(2027, change.day.month1, change.day.day - 1, 2, 15, 0, change.standard);
        JobRecord hourly;
        initJobRecord(hourly);
        hourly.setRepeatType(RepeatHours);
        hourly.setRepeatAmount(24);
        // 24 hours after 02:15 on the day before is the moved time on the change day, already off
        // the job's own time of day.
        hourly.setNextRunTime(static_cast<std::int32_t>(start + 86400));
        ASSERT_TRUE(computeNextRunTime(settings, hourly, start + 86400 + 60, jobTime));
        // One more step of 24 hours keeps the moved clock time. Had jobTime been applied, the
        // result would be earlier by the size of the change.
        EXPECT_EQ(hourly.nextRunTime(), start + 2 * 86400);
    }
}

} // namespace
} // namespace qv
