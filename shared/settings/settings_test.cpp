/*
 * Runs the settings functions against the fixture's profile, which has to be empty when a case
 * starts. Cases either store raw strings and read them through the settings functions, or call
 * those functions and look at the raw keys, so the stored format is checked as well as the
 * results. Rows of a table run on the same profile, so what one row stores is still there for the
 * next unless it is overwritten or removed.
 */
#include "shared/settings/settings.h"

#include "shared/profile/profile.h"
#include "testsupport/profilefixture.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

class SettingsTest : public test::ProfileTest {
protected:
    // The buffer is larger than those the settings use, so a value they would cut can show whole
    // here. The default tells a missing key from one that holds an empty value.
    std::string text(std::string_view app, std::string_view key) {
        return profile().queryString(app, key, "<absent>", 1024);
    }

    // A failed ASSERT_EQ returns from this helper only; the calling test goes on with the
    // calendars added so far.
    void addCalendars(std::initializer_list<const char*> names) {
        for (const char* name : names)
            ASSERT_EQ(addCalendar(profile(), name), AddCalendarResult::Added) << name;
    }
};

TEST_F(SettingsTest, EmptyProfileReadsTheDefaults) {
    EXPECT_EQ(readWorkdaysText(profile()), "NYYYYYN");
    EXPECT_EQ(readWorkdays(profile()), (Workdays{false, true, true, true, true, true, false}));
    EXPECT_EQ(readWorkOffset(profile()), 0);
    EXPECT_TRUE(readCalendarList(profile()).empty());
    EXPECT_EQ(readMonthString(profile(), "BATCHCALNAMEDefault", "01992"), kEmptyMonth);
    EXPECT_FALSE(isDayExcluded(profile(), "BATCHCALNAMEDefault", 0, 1992, 1));
    EXPECT_TRUE(profile().applications()->empty()) << "reading creates nothing";
}

TEST_F(SettingsTest, WorkdaysAreReadWithAnEightByteBuffer) {
    struct Row {
        const char* name;
        const char* stored;
        std::string text;
        // Elements not listed are false, so {} means no workday and {true, true} means Sunday and
        // Monday.
        Workdays days;
    };
    const Row rows[] = {
        {"seven characters", "YNNNNNY", "YNNNNNY", {true, false, false, false, false, false, true}},
        {"characters after the seventh are ignored", "NNNNNNNYYY", "NNNNNNN", {}},
        {"a short value leaves the rest not workdays", "YY", "YY", {true, true}},
        {"only 'Y' is a workday", "yYxY-Y?", "yYxY-Y?", {false, true, false, true, false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(profile().writeString(kDefaultsApplication, kWorkdaysKey, row.stored));
        EXPECT_EQ(readWorkdaysText(profile()), row.text);
        EXPECT_EQ(readWorkdays(profile()), row.days);
    }

    ASSERT_TRUE(writeWorkdays(profile(), {true, false, true, false, false, false, true}));
    EXPECT_EQ(text(kDefaultsApplication, kWorkdaysKey), "YNYNNNY");
}

TEST_F(SettingsTest, WorkOffsetConvertsAsAtoiAndIsWrittenInRange) {
    struct Row {
        const char* stored;
        int expected;
    };
    // Only leading digits count, and a value too large for int stops at its maximum. Reading
    // applies no range check, so -3 comes through.
    const Row rows[] = {
        {"7", 7},
        {"  12h", 12},
        {"-3", -3},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"99999999999999", 2147483647},
        // The 33-byte buffer reads 32 characters: the digit in position 33 is not seen.
        {"                               45", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        ASSERT_TRUE(profile().writeString(kDefaultsApplication, kOffsetKey, row.stored));
        EXPECT_EQ(readWorkOffset(profile()), row.expected);
    }

    // 0 and 24 are the limits that are still accepted. 24 has to come last, because the check
    // after the refused writes expects to find it still stored.
    for (int hours : {0, 7, 24}) {
        EXPECT_TRUE(writeWorkOffset(profile(), hours));
        EXPECT_EQ(text(kDefaultsApplication, kOffsetKey), std::to_string(hours));
    }
    EXPECT_FALSE(writeWorkOffset(profile(), 25));
    EXPECT_FALSE(writeWorkOffset(profile(), -1));
    EXPECT_EQ(text(kDefaultsApplication, kOffsetKey), "24");
}

TEST_F(SettingsTest, KeysAreMonthThenYearOrStar) {
    // The month is not padded. With four-digit years the keys stay distinct: month 1 gives five
    // characters and month 11 gives six.
    EXPECT_EQ(datedKey(1, 1992), "11992");
    EXPECT_EQ(datedKey(11, 1992), "111992");
    EXPECT_EQ(datedKey(0, 1992), "01992");
    EXPECT_EQ(yearlyKey(1), "1*");
    EXPECT_EQ(yearlyKey(11), "11*");
    EXPECT_EQ(calendarApplicationName("Default"), "BATCHCALNAMEDefault");
}

TEST_F(SettingsTest, AddingACalendarChecksTheNameByteForByte) {
    EXPECT_EQ(addCalendar(profile(), "Default"), AddCalendarResult::AlreadyDefined);
    // The built-in name is refused before the list is touched, so not even the list's application
    // comes into being.
    EXPECT_TRUE(profile().applications()->empty());

    addCalendars({"Holidays"});
    EXPECT_EQ(text(kCalendarListApplication, "LAST"), "1");
    EXPECT_EQ(text(kCalendarListApplication, "NAME1"), "BATCHCALNAMEHolidays");

    // Case and a trailing blank make a different name, and an empty name is accepted as well.
    addCalendars({"default", "holidays", "Holidays ", ""});
    EXPECT_EQ(addCalendar(profile(), "Holidays"), AddCalendarResult::AlreadyDefined);
    EXPECT_EQ(addCalendar(profile(), "holidays"), AddCalendarResult::AlreadyDefined);
    EXPECT_EQ(readCalendarList(profile()),
              (std::vector<std::string>{"Holidays", "default", "holidays", "Holidays ", ""}));
    EXPECT_EQ(text(kCalendarListApplication, "LAST"), "5");
    EXPECT_EQ(profile().keys(kCalendarListApplication)->size(), 6u);

    // A name whose application name would not read back whole is refused.
    EXPECT_EQ(addCalendar(profile(), std::string(250, 'x')), AddCalendarResult::Failed);
    // The prefix adds 12 characters to the 250, and 262 is past the 254 that can be read back.
    EXPECT_EQ(text(kCalendarListApplication, "LAST"), "5");
}

TEST_F(SettingsTest, DeletingACalendarKeepsTheIndicesContiguous) {
    struct Row {
        const char* name;
        int index;
        std::vector<std::string> remaining;
        const char* gone;
    };
    // The last entry fills the freed place, so deleting the first of One, Two, Three leaves Three
    // before Two.
    const Row rows[] = {
        {"last of three", 3, {"One", "Two"}, "BATCHCALNAMEThree"},
        {"first of three", 1, {"Three", "Two"}, "BATCHCALNAMEOne"},
        {"middle of three", 2, {"One", "Three"}, "BATCHCALNAMETwo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the list is removed between rows. Marks from earlier rows remain under their
        // applications, which does not matter as each calendar is marked again below.
        ASSERT_TRUE(profile().writeString(kCalendarListApplication, std::nullopt, std::nullopt));
        addCalendars({"One", "Two", "Three"});
        for (const char* name : {"One", "Two", "Three"})
            ASSERT_TRUE(setMark(profile(), calendarApplicationName(name), 0, 1992, 5, false));
        ASSERT_TRUE(setMark(profile(), "BATCHCALNAMEDefault", 0, 1992, 5, true));

        ASSERT_TRUE(deleteCalendar(profile(), row.index));
        EXPECT_EQ(readCalendarList(profile()), row.remaining);
        EXPECT_EQ(text(kCalendarListApplication, "LAST"), "2");
        EXPECT_EQ(text(kCalendarListApplication, "NAME3"), "<absent>");
        EXPECT_TRUE(profile().keys(row.gone)->empty());
        // A calendar that changed its index must still find its marks, as they are stored under
        // its name and not its index.
        for (const std::string& name : row.remaining)
            EXPECT_TRUE(isDayExcluded(profile(), calendarApplicationName(name), 0, 1992, 5));
        EXPECT_TRUE(isDayExcluded(profile(), "BATCHCALNAMEDefault", 0, 1992, 5));
    }

    // Two calendars remain from the last row, so 3 is the first index past the end.
    for (int index : {0, 3, -1}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(deleteCalendar(profile(), index));
        EXPECT_EQ(readCalendarList(profile()).size(), 2u);
    }
}

TEST_F(SettingsTest, MarksAreSetClearedAndTestedPerKey) {
    const std::string app = calendarApplicationName("Plant");
    ASSERT_TRUE(setMark(profile(), app, 11, 1992, 31, false));
    std::string expected = kEmptyMonth;
    expected[31] = 'D';
    EXPECT_EQ(readMonthString(profile(), app, "111992"), expected);
    EXPECT_EQ(text(app, "11*"), "<absent>") << "the other key of the day is untouched";

    ASSERT_TRUE(setMark(profile(), app, 11, 1992, 31, true));
    EXPECT_EQ(readMonthString(profile(), app, "111992"), expected);
    std::string yearly = kEmptyMonth;
    yearly[31] = 'Y';
    EXPECT_EQ(readMonthString(profile(), app, "11*"), yearly);

    struct Row {
        const char* name;
        int month;
        int year;
        int day;
        bool excluded;
    };
    // No dated key exists for 1993, so only the yearly mark in "11*" can exclude that day.
    const Row rows[] = {
        {"one-day mark", 11, 1992, 31, true},
        {"yearly mark in another year", 11, 1993, 31, true},
        {"unmarked day", 11, 1992, 30, false},
        {"other month", 10, 1992, 31, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isDayExcluded(profile(), app, row.month, row.year, row.day), row.excluded);
    }

    // One call clears both keys. Although it names 1992, the yearly mark is gone for 1993 too.
    ASSERT_TRUE(clearMarks(profile(), app, 11, 1992, 31));
    EXPECT_EQ(readMonthString(profile(), app, "111992"), kEmptyMonth);
    EXPECT_EQ(readMonthString(profile(), app, "11*"), kEmptyMonth);
    EXPECT_FALSE(isDayExcluded(profile(), app, 11, 1992, 31));
    EXPECT_FALSE(isDayExcluded(profile(), app, 11, 1993, 31));
}

TEST_F(SettingsTest, OnlyTheRightMarkInTheRightKeyExcludes) {
    const std::string app = "BATCHCALNAMEPlant";
    // A 'Y' in a dated key or a 'D' in a yearly key means nothing; a short string reads 'N'
    // past its end.
    ASSERT_TRUE(profile().writeString(app, "31992", "NYD"));
    ASSERT_TRUE(profile().writeString(app, "3*", "NDDY"));
    struct Row {
        int day;
        bool excluded;
    };
    // Day 1 has 'Y' in the dated key and 'D' in the yearly key, so neither counts. Day 2 has the
    // dated 'D'; day 3, past the end of the dated string, has the yearly 'Y'. Days 4 and 31 lie
    // past both strings.
    for (const Row& row :
         {Row{1, false}, Row{2, true}, Row{3, true}, Row{4, false}, Row{31, false}}) {
        SCOPED_TRACE(row.day);
        EXPECT_EQ(isDayExcluded(profile(), app, 3, 1992, row.day), row.excluded);
    }

    // Marking past the end of a short string fills it out to 32 characters.
    ASSERT_TRUE(setMark(profile(), app, 3, 1992, 10, false));
    EXPECT_EQ(readMonthString(profile(), app, "31992"), "NYDNNNNNNNDNNNNNNNNNNNNNNNNNNNNN");
}

TEST_F(SettingsTest, DaysAndMonthsOutsideTheCalendarAreRefused) {
    const std::string app = "BATCHCALNAMEPlant";
    // Each pair is month, then day. Day 0 is refused although the month string has an index 0.
    const std::pair<int, int> outside[] = {{0, 0}, {0, 32}, {-1, 5}, {12, 5}, {0, -1}};
    for (const auto& [month, day] : outside) {
        SCOPED_TRACE(testing::Message() << "month " << month << " day " << day);
        EXPECT_FALSE(setMark(profile(), app, month, 1992, day, false));
        EXPECT_FALSE(setMark(profile(), app, month, 1992, day, true));
        EXPECT_FALSE(clearMarks(profile(), app, month, 1992, day));
        EXPECT_FALSE(isDayExcluded(profile(), app, month, 1992, day));
    }
    // A refused call must not create a month string, not even one without marks.
    EXPECT_TRUE(profile().keys(app)->empty());
}

// A list left damaged by another writer: a count far beyond its keys, and entries that name
// applications other than user calendars.
TEST_F(SettingsTest, DamagedCalendarListHarmsNoOtherValues) {
    ASSERT_TRUE(profile().writeString(kCalendarListApplication, "LAST", "2147483647"));
    // The count is taken only as far as the list's keys go, so the name check ends at once.
    EXPECT_EQ(addCalendar(profile(), "Plant"), AddCalendarResult::Added);
    // LAST was the only key, so the count was taken as 1 and the new calendar became NAME2. The
    // missing NAME1 reads as an empty name, so only the back of the list is checked.
    EXPECT_EQ(readCalendarList(profile()).back(), "Plant");
    ASSERT_TRUE(profile().writeString(kCalendarListApplication, std::nullopt, std::nullopt));

    ASSERT_TRUE(profile().writeData("BATCHSTRUCT", "1", "record", 6));
    ASSERT_TRUE(setMark(profile(), "BATCHCALNAMEDefault", 0, 1992, 5, true));
    ASSERT_TRUE(profile().writeString(kCalendarListApplication, "LAST", "2"));
    ASSERT_TRUE(profile().writeString(kCalendarListApplication, "NAME1", "BATCHSTRUCT"));
    ASSERT_TRUE(profile().writeString(kCalendarListApplication, "NAME2", "BATCHCALNAMEDefault"));
    // Going from the back, each deletion hits the last entry, so no entry is moved.
    for (int index : {2, 1}) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(deleteCalendar(profile(), index));
    }
    EXPECT_TRUE(readCalendarList(profile()).empty());
    EXPECT_EQ(text(kCalendarListApplication, "LAST"), "0");
    EXPECT_EQ(text("BATCHSTRUCT", "1"), "record");
    EXPECT_TRUE(isDayExcluded(profile(), "BATCHCALNAMEDefault", 0, 1992, 5));
}

} // namespace
} // namespace qv
