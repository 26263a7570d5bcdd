/*
 * Checks the reader of all-day iCalendar events from both ends: text in, marks or a refusal out,
 * and a path in, file text or a refusal out. Small builders nest inside each other to make the
 * input, property lines inside an event inside a calendar, and others build the expected marks in
 * the order the reader returns them. Tables of rows then run through one loop per test, with the
 * row traced so that a failure can be placed. Exact error texts and line numbers are compared, so
 * a change to the builders' fixed lines shifts the numbers expected further down.
 */
#include "shared/icalendar/icalendar.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv {

// Failures name the marks, not their bytes.
void PrintTo(const CalendarMark& mark, std::ostream* out) {
    *out << (mark.yearly ? "Y" : std::to_string(mark.year)) << "-" << mark.month + 1 << "-"
         << mark.day;
}

namespace {

std::string calendarOf(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qvbatch//test//EN\r\n" + events +
           "END:VCALENDAR\r\n";
}

std::string eventWithUid(const std::string& uid, const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\n" + lines +
           "END:VEVENT\r\n";
}

// The UID is derived from the lines: different lines give, barring a hash collision, separate
// events, while the same lines twice would share a UID. Use eventWithUid where the UID matters.
std::string event(const std::string& lines) {
    return eventWithUid(std::to_string(std::hash<std::string>{}(lines)), lines);
}

// Mondays 2, 9 and 16 November 2026, and an override of the 9th with lines of its own.
std::string weeklyWithOverride(const std::string& overrideLines) {
    // The override repeats the UID but no RRULE. Its RECURRENCE-ID names the occurrence it
    // replaces, so overrideLines must bring a DTSTART even when the day stays the same.
    return eventWithUid("weekly", "DTSTART;VALUE=DATE:20261102\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n") +
           eventWithUid("weekly", "RECURRENCE-ID;VALUE=DATE:20261109\r\n" + overrideLines);
}

// Months count from 0 here but from 1 in the iCalendar text: DTSTART 20261224 is expected as
// dated(2026, 11, 24).
CalendarMark dated(int year, int month, int day) {
    return {year, month, day, false};
}

// The year has to be 0, since marks compare by all their fields.
CalendarMark yearly(int month, int day) {
    return {0, month, day, true};
}

// One-day marks on month and day of every step-th year from first to 2037, but for skipped.
std::vector<CalendarMark> datedYears(int first, int month, int day, int step = 1, int skipped = 0) {
    // Ascending years keep the list in the reader's order. From 1971 with a step of 2 it holds
    // 1971, 1973 and so on to 2037, 34 marks. The default skipped year of 0 matches none of them.
    std::vector<CalendarMark> marks;
    for (int year = first; year <= 2037; year += step)
        if (year != skipped)
            marks.push_back(dated(year, month, day));
    return marks;
}

// Sorting puts the extra mark where the reader would: 1 January 2030 lands between 25 December
// 2029 and 25 December 2030, not at the end.
std::vector<CalendarMark> plus(std::vector<CalendarMark> marks, const CalendarMark& mark) {
    marks.push_back(mark);
    std::sort(marks.begin(), marks.end());
    return marks;
}

TEST(ICalendarMarks, EachKindOfEventGivesItsMarks) {
    // The counts are filled by position and in another order than in ICalendarMarks: imported,
    // timed, outOfRange, cancelled. Rows that stop after their marks expect one imported event and
    // nothing skipped.
    struct Row {
        const char* name;
        std::string events;
        std::vector<CalendarMark> marks;
        int imported = 1;
        int timed = 0;
        int outOfRange = 0;
        int cancelled = 0;
    };
    // Some rows are worked out as follows. The fourth Thursday of November is the 27th in 2036 and
    // the 26th in 2037, so that rule cannot be a yearly mark. Every other year from 1969 first
    // falls in range in 1971. One excluded year, 2030, turns a yearly mark into 67 dated ones.
    // Thirty hourly steps from midnight put 24 on the first day and 6 on the second. An exclusive
    // end of 2 March 2026 leaves 27 and 28 February and 1 March.
    const Row rows[] = {
        {"a dated holiday", event("DTSTART;VALUE=DATE:20261224\r\n"), {dated(2026, 11, 24)}},
        {"a yearly holiday from before 1970",
         event("DTSTART;VALUE=DATE:19001225\r\nRRULE:FREQ=YEARLY\r\n"),
         {yearly(11, 25)}},
        {"a yearly rule naming its own date",
         event("DTSTART;VALUE=DATE:19700704\r\nRRULE:FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4\r\n"),
         {yearly(6, 4)}},
        {"a multi-day event, its end exclusive",
         event("DTSTART;VALUE=DATE:20260227\r\nDTEND;VALUE=DATE:20260302\r\n"),
         {dated(2026, 1, 27), dated(2026, 1, 28), dated(2026, 2, 1)}},
        {"a duration",
         event("DTSTART;VALUE=DATE:20261231\r\nDURATION:P2D\r\n"),
         {dated(2026, 11, 31), dated(2027, 0, 1)}},
        {"a yearly rule by weekday is expanded",
         event("DTSTART;VALUE=DATE:20361127\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=4TH\r\n"),
         {dated(2036, 10, 27), dated(2037, 10, 26)}},
        {"a yearly rule with an end is expanded",
         event("DTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=YEARLY;COUNT=2\r\n"),
         {dated(2025, 0, 1), dated(2026, 0, 1)}},
        {"a weekly rule without its excluded date",
         event("DTSTART;VALUE=DATE:20260105\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
               "EXDATE;VALUE=DATE:20260112\r\n"),
         {dated(2026, 0, 5), dated(2026, 0, 19)}},
        {"a daily rule from long before 1970 reaches into it",
         event("DTSTART;VALUE=DATE:16000101\r\nRRULE:FREQ=DAILY;UNTIL=19700102\r\n"),
         {dated(1970, 0, 1), dated(1970, 0, 2)}},
        {"an event across the end of 2037 keeps its days in range",
         event("DTSTART;VALUE=DATE:20371231\r\nDTEND;VALUE=DATE:20380102\r\n"),
         {dated(2037, 11, 31)}},
        {"a timed event", event("DTSTART:20260101T090000Z\r\n"), {}, 0, 1},
        {"an event without a start", event("SUMMARY:none\r\n"), {}, 0, 1},
        {"an event in 2050", event("DTSTART;VALUE=DATE:20500101\r\n"), {}, 0, 0, 1},
        {"a yearly event from 2050",
         event("DTSTART;VALUE=DATE:20500101\r\nRRULE:FREQ=YEARLY\r\n"),
         {},
         0,
         0,
         1},
        {"no events", "", {}, 0},
        {"an override moves its occurrence",
         weeklyWithOverride("DTSTART;VALUE=DATE:20261111\r\n"),
         {dated(2026, 10, 2), dated(2026, 10, 11), dated(2026, 10, 16)}},
        {"a cancelled override frees its occurrence",
         weeklyWithOverride("DTSTART;VALUE=DATE:20261109\r\nSTATUS:CANCELLED\r\n"),
         {dated(2026, 10, 2), dated(2026, 10, 16)}},
        {"a cancelled event",
         event("DTSTART;VALUE=DATE:20261224\r\nSTATUS:CANCELLED\r\n"),
         {},
         0,
         0,
         0,
         1},
        {"a yearly holiday from 2030 is expanded from its start",
         event("DTSTART;VALUE=DATE:20301225\r\nRRULE:FREQ=YEARLY\r\n"), datedYears(2030, 11, 25)},
        {"a yearly rule ending after 2037 holds every year shown",
         event("DTSTART;VALUE=DATE:19001225\r\nRRULE:FREQ=YEARLY;UNTIL=20991231\r\n"),
         {yearly(11, 25)}},
        {"a yearly rule without its excluded year",
         event("DTSTART;VALUE=DATE:19001225\r\nRRULE:FREQ=YEARLY\r\n"
               "EXDATE;VALUE=DATE:20301225\r\n"),
         datedYears(1970, 11, 25, 1, 2030)},
        {"a yearly rule every other year",
         event("DTSTART;VALUE=DATE:19691225\r\nRRULE:FREQ=YEARLY;INTERVAL=2\r\n"),
         datedYears(1971, 11, 25, 2)},
        {"a yearly rule with an extra date",
         event("DTSTART;VALUE=DATE:19001225\r\nRRULE:FREQ=YEARLY\r\n"
               "RDATE;VALUE=DATE:20300101\r\n"),
         plus(datedYears(1970, 11, 25), dated(2030, 0, 1))},
        {"a rule by the second marks each day to its end",
         event("DTSTART;VALUE=DATE:20260101\r\nRRULE:FREQ=SECONDLY;UNTIL=20260103\r\n"),
         {dated(2026, 0, 1), dated(2026, 0, 2), dated(2026, 0, 3)}},
        {"five steps of a second are one day",
         event("DTSTART;VALUE=DATE:20260101\r\nRRULE:FREQ=SECONDLY;COUNT=5\r\n"),
         {dated(2026, 0, 1)}},
        {"thirty hourly steps reach the next day",
         event("DTSTART;VALUE=DATE:20260101\r\nRRULE:FREQ=HOURLY;COUNT=30\r\n"),
         {dated(2026, 0, 1), dated(2026, 0, 2)}},
        {"an hourly rule on Mondays marks the Mondays",
         event("DTSTART;VALUE=DATE:20260105\r\nRRULE:FREQ=HOURLY;BYDAY=MO;UNTIL=20260119\r\n"),
         {dated(2026, 0, 5), dated(2026, 0, 12), dated(2026, 0, 19)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ICalendarRead read = readICalendarMarks(calendarOf(row.events));
        // An ASSERT leaves the whole test, so a refused row also stops the rows after it; the
        // EXPECTs below let them run.
        ASSERT_EQ(read.error, "");
        // Vector equality checks the order and the absence of duplicates as well as the days.
        EXPECT_EQ(read.marks.marks, row.marks);
        // A weekly event and its override are two VEVENTs but count once, and a cancelled override
        // adds nothing to the cancelled count.
        EXPECT_EQ(read.marks.events, row.imported);
        EXPECT_EQ(read.marks.timed, row.timed);
        EXPECT_EQ(read.marks.outOfRange, row.outOfRange);
        EXPECT_EQ(read.marks.cancelled, row.cancelled);
    }
}

TEST(ICalendarMarks, TextThatIsNoICalendarIsRefused) {
    // The last text is a good calendar but for a NUL put at offset 20, inside the word VERSION on
    // its second line. It stays in the std::string, whose length does not end at a NUL. Only the
    // refusal is checked here, not its wording.
    for (const std::string& text :
         {std::string(), std::string("hello\n"), std::string("BEGIN:VEVENT\r\nEND:VEVENT\r\n"),
          calendarOf(event("DTSTART;VALUE=DATE:20261224\r\n")).insert(20, 1, '\0')}) {
        SCOPED_TRACE(text);
        EXPECT_NE(readICalendarMarks(text).error, "");
    }
}

std::string nested(int levels) {
    std::string text = "BEGIN:VCALENDAR\r\n";
    for (int level = 1; level < levels; ++level)
        text += "BEGIN:X-PART\r\n";
    for (int level = 1; level < levels; ++level)
        text += "END:X-PART\r\n";
    return text + "END:VCALENDAR\r\n";
}

// Each refused before libical parses it, but for the last, which libical reports.
TEST(ICalendarMarks, BadTextIsRefusedWithItsReason) {
    struct Row {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::string holiday = event("DTSTART;VALUE=DATE:20261224\r\n");
    const Row rows[] = {
        {"an END closing another component",
         "BEGIN:VCALENDAR\r\nEND:VEVENT\r\n" + holiday + "END:VCALENDAR\r\n",
         "line 2: END:VEVENT closes BEGIN:VCALENDAR of line 1"},
        {"an END before any BEGIN", "END:VEVENT\r\n" + calendarOf(holiday),
         "line 1: END:VEVENT without its BEGIN"},
        {"a BEGIN never closed", "BEGIN:VCALENDAR\r\n" + holiday,
         "BEGIN:VCALENDAR of line 1 has no END"},
        {"101 levels of components", nested(101),
         "line 101: components nested deeper than 100 levels"},
        {"300000 levels of components", nested(300000),
         "line 101: components nested deeper than 100 levels"},
        {"a line over 64 KiB", calendarOf(event("SUMMARY:" + std::string(65536, 'x') + "\r\n")),
         "line 7 is longer than 65536 bytes unfolded"},
        {"a folded line over 64 KiB unfolded",
         [] {
             // Each piece is a short line of its own, and only joined do they pass the bound: 9
             // bytes and 1000 times 70 make 70009, the line breaks and leading spaces falling
             // away. The error names the line where the folded line starts.
             std::string summary = "SUMMARY:x";
             for (int piece = 0; piece < 1000; ++piece)
                 summary += "\r\n " + std::string(70, 'x');
             return calendarOf(event(summary + "\r\n"));
         }(),
         "line 7 is longer than 65536 bytes unfolded"},
        {"over 16 MiB", calendarOf(std::string(16 * 1024 * 1024, '\n')), "larger than 16 MiB"},
        {"a property libical cannot parse",
         calendarOf(event("DTSTART;VALUE=DATE:20261224\r\nRRULE:FREQ=NEVER\r\n")),
         "libical: Can't parse as RECUR value in RRULE property. Removing entire property: "
         "FREQ=NEVER"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ICalendarRead read = readICalendarMarks(row.text);
        EXPECT_EQ(read.error, row.error);
        // A refusal is complete: even the rows that hold a valid holiday must give no marks from
        // it.
        EXPECT_TRUE(read.marks.marks.empty());
    }
    EXPECT_EQ(readICalendarMarks(nested(100)).error, "") << "100 levels are allowed";
}

// A day at a time, not a step at a time: once 133 s for these 23 KB.
TEST(ICalendarMarks, RulesBySecondsReadFast) {
    // Distinct UIDs keep these as 200 separate events, each with a rule that has no end and
    // touches every day in range.
    std::string events;
    for (int n = 0; n < 200; ++n)
        events += eventWithUid(std::to_string(n),
                               "DTSTART;VALUE=DATE:19700101\r\nRRULE:FREQ=SECONDLY\r\n");
    // A steady clock cannot jump when the system time is set, so the measured span holds.
    const auto started = std::chrono::steady_clock::now();
    const ICalendarRead read = readICalendarMarks(calendarOf(events));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(read.error, "");
    // All 200 events mark the same days, and each day is kept once: 68 years of 365 days are
    // 24820, and the 17 leap years from 1972 to 2036 make it 24837.
    EXPECT_EQ(read.marks.marks.size(), 24837u);
}

TEST(ReadICalendarFile, OnlyARegularFileWithinTheBoundIsRead) {
    const test::TempDir dir;
    const auto fifo = dir.path() / "fifo.ics";
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // reader that opened it that way would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = dir.path() / "large.ics";
    // resize_file needs an existing file, so an empty one is made first and then extended to one
    // byte over the bound, without writing the 16 MiB from here.
    std::ofstream(large).close();
    std::filesystem::resize_file(large, kMaxICalendarBytes + 1);
    const auto holidays = dir.path() / "holidays.ics";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before it is read back.
    std::ofstream(holidays) << calendarOf("");
    struct Row {
        std::filesystem::path path;
        std::string error;
    };
    for (const Row& row : {Row{fifo, "not a regular file"}, Row{"/dev/zero", "not a regular file"},
                           Row{dir.path(), "not a regular file"},
                           Row{dir.path() / "missing.ics", "No such file or directory"},
                           Row{large, "larger than 16 MiB"}, Row{holidays, ""}}) {
        SCOPED_TRACE(row.path);
        const ICalendarFile read = readICalendarFile(row.path);
        EXPECT_EQ(read.error, row.error);
        // An accepted file comes back byte for byte, CRLFs included; a refused one leaves the text
        // empty, even the large file that could have been read in part.
        EXPECT_EQ(read.text, row.error.empty() ? calendarOf("") : "");
    }
}

} // namespace
} // namespace qv
