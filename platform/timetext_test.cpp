/*
 * Tests the time texts in a fixed zone, Europe/Berlin, because every expected number depends on
 * the local offset. A table drives parseDateTime, and each accepted value is also written by
 * localTimeText and parsed again. Direct checks of the writers follow, including one instant seen
 * from New York.
 */
#include "platform/timetext.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(TimeText, ParsesWhatItWritesAndRefusesTheRest) {
    const test::ScopedTimeZone zone("Europe/Berlin");
    ASSERT_TRUE(test::zoneLoaded("Europe/Berlin"));
    struct Row {
        const char* text;
        std::optional<TimeValue> value;
        // Compared only as a prefix, and only when value is empty, so the rest of a message may
        // change freely.
        const char* errorStart; // when refused
    };
    // The unmarked 02:30 on 2027-10-31 must equal the CEST row, and the CET row lies 3600 seconds
    // later. 00:30 on 1970-01-01 in Berlin is half an hour before the epoch, hence refused
    // although its year is in range.
    const Row rows[] = {
        {"2030-03-15 08:30", 1899790200, ""},
        {"2030-03-15 08:30:59", 1899790259, ""},
        {"2024-02-29 00:00", 1709161200, ""},
        {"2030-02-29 00:00", std::nullopt, "--at: no such date or time"},
        {"2040-01-01 10:00", std::nullopt, "--at: the year must lie in 1970..2037"},
        {"2030-01-01", std::nullopt, "--at needs a date and time"},
        {"2030-01-01 7:00", std::nullopt, "--at needs a date and time"},
        {"2030-01-01 24:00", std::nullopt, "--at: no such date or time"},
        {"1970-01-01 00:30", std::nullopt, "--at: 1970-01-01 00:30 cannot be stored"},
        // With the zone's abbreviation, as written; in the hour that is repeated it picks one.
        {"2030-03-15 08:30:00 CET", 1899790200, ""},
        {"2027-10-31 02:30 CEST", 1824942600, ""},
        {"2027-10-31 02:30 CET", 1824946200, ""},
        {"2027-10-31 02:30", 1824942600, ""},
        {"2030-03-15 08:30 CEST", std::nullopt, "--at: 2030-03-15 08:30 is not CEST in this"},
        {"2030-03-15 08:30 ", std::nullopt, "--at needs a date and time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string error;
        EXPECT_EQ(parseDateTime(row.text, "--at", error), row.value);
        if (row.value) {
            const std::string written = localTimeText(*row.value);
            // The written form carries seconds and the abbreviation, so this also proves that the
            // second 02:30 comes back as itself; without "CET" it would return the first.
            EXPECT_EQ(parseDateTime(written, "--at", error), row.value) << written;
        } else {
            EXPECT_TRUE(error.starts_with(row.errorStart)) << error;
        }
    }
    EXPECT_EQ(localTimeText(1899790200), "2030-03-15 08:30:00 CET");
    EXPECT_EQ(localTimeText(1824942600), "2027-10-31 02:30:00 CEST");
    EXPECT_EQ(localTimeText(1824946200), "2027-10-31 02:30:00 CET");
    EXPECT_EQ(localTimeText(0), "none");
    // Both occurrences of the repeated hour, told apart by their offsets.
    EXPECT_EQ(isoTimeText(1899790200), "2030-03-15T08:30:00+01:00");
    EXPECT_EQ(isoTimeText(1824942600), "2027-10-31T02:30:00+02:00");
    EXPECT_EQ(isoTimeText(1824946200), "2027-10-31T02:30:00+01:00");
    EXPECT_EQ(isoTimeText(0), "");
    {
        const test::ScopedTimeZone newYork("America/New_York");
        ASSERT_TRUE(test::zoneLoaded("America/New_York"));
        // The same instant as 08:30 in Berlin: 07:30 UTC, less four hours. It covers the negative
        // sign of the offset.
        EXPECT_EQ(isoTimeText(1899790200), "2030-03-15T03:30:00-04:00");
    }
    EXPECT_EQ(minutesText(0), "00:00");
    EXPECT_EQ(minutesText(1440), "24:00");
    EXPECT_EQ(weekdayName(0), "sun");
    EXPECT_EQ(weekdayName(6), "sat");
    // Wraps below 0 instead of indexing before the table.
    EXPECT_EQ(weekdayName(-1), "sat");
}

} // namespace
} // namespace qv
