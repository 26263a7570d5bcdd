#include "shared/icalendar/icalendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

std::string calendarOf(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qvbatch//test//EN\r\n" + events +
           "END:VCALENDAR\r\n";
}

std::string event(const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + std::to_string(std::hash<std::string>{}(lines)) +
           "\r\nDTSTAMP:20260101T000000Z\r\n" + lines + "END:VEVENT\r\n";
}

CalendarMark dated(int year, int month, int day) {
    return {year, month, day, false};
}

CalendarMark yearly(int month, int day) {
    return {0, month, day, true};
}

TEST(ICalendarMarks, EachKindOfEventGivesItsMarks) {
    struct Row {
        const char* name;
        std::string events;
        std::vector<CalendarMark> marks;
        int imported = 1;
        int timed = 0;
        int outOfRange = 0;
    };
    const Row rows[] = {
        {"a dated holiday", event("DTSTART;VALUE=DATE:20261224\r\n"), {dated(2026, 11, 24)}},
        {"a yearly holiday from before 1970",
         event("DTSTART;VALUE=DATE:19001225\r\nRRULE:FREQ=YEARLY\r\n"),
         {yearly(11, 25)}},
        {"a yearly rule naming its own date",
         event("DTSTART;VALUE=DATE:20200704\r\nRRULE:FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4\r\n"),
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<ICalendarMarks> read = readICalendarMarks(calendarOf(row.events));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->marks, row.marks);
        EXPECT_EQ(read->events, row.imported);
        EXPECT_EQ(read->timed, row.timed);
        EXPECT_EQ(read->outOfRange, row.outOfRange);
    }
}

TEST(ICalendarMarks, TextThatIsNoICalendarIsRefused) {
    for (const std::string& text :
         {std::string(), std::string("hello\n"), std::string("BEGIN:VEVENT\r\nEND:VEVENT\r\n"),
          calendarOf(event("DTSTART;VALUE=DATE:20261224\r\n")).insert(20, 1, '\0')}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(readICalendarMarks(text).has_value());
    }
}

} // namespace
} // namespace qv
