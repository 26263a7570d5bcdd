/*
 * Checks the month layout, the mark colours, the stepping and the titles without a window. rowsOf
 * turns a grid into rows of text, so a layout can be compared as a small picture, while the test
 * over the shared month table walks the cells by index. Months count from 0 throughout, so {1,
 * 1992} is February. Three of the tests set a time zone for their own scope, so that their results
 * do not hang on the machine's setting.
 */
#include "setup/monthgrid.h"

#include "shared/calendarmarks/calendarmarks.h"
#include "testsupport/monthdays.h"
#include "testsupport/testenv.h"
#include "testsupport/times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::workplan {
namespace {

// The grid's rows as text: a day's number, '.' for an empty cell, 'r' red, 'g' green.
std::vector<std::string> rowsOf(const MonthGrid& grid) {
    std::vector<std::string> rows;
    for (int row = 1; row <= kGridRows; ++row) {
        std::string line;
        for (int column = 1; column <= kGridColumns; ++column) {
            const GridCell& cell = grid.cell(row, column);
            if (!line.empty())
                line += ' ';
            switch (cell.content) {
            case CellContent::Empty:
                line += '.';
                break;
            case CellContent::Day:
                line += std::to_string(cell.day);
                break;
            // A marked cell shows its colour instead of its number, so the text tells which day it
            // is only by position.
            case CellContent::OneDayMark:
                line += 'r';
                break;
            case CellContent::YearlyMark:
                line += 'g';
                break;
            }
        }
        rows.push_back(line);
    }
    return rows;
}

TEST(MonthGrid, DaysSitFromTheColumnOfTheFirstWeekday) {
    struct Row {
        const char* name;
        ShownMonth shown;
        std::vector<std::string> rows;
    };
    // The rows span the extremes: August 2026 starts in the last column and reaches row 6, while
    // February 2015 fills exactly four rows. The leap years 1992 and 2000 stand beside the common
    // year 1991.
    const std::vector<Row> rows = {
        {"31 days from a Saturday: day 31 in row 6, column 2",
         {7, 2026},
         {". . . . . . 1", "2 3 4 5 6 7 8", "9 10 11 12 13 14 15", "16 17 18 19 20 21 22",
          "23 24 25 26 27 28 29", "30 31 . . . . ."}},
        {"28 days from a Sunday: rows 5 and 6 empty",
         {1, 2015},
         {"1 2 3 4 5 6 7", "8 9 10 11 12 13 14", "15 16 17 18 19 20 21", "22 23 24 25 26 27 28",
          ". . . . . . .", ". . . . . . ."}},
        {"February 1992 has 29 days",
         {1, 1992},
         {". . . . . . 1", "2 3 4 5 6 7 8", "9 10 11 12 13 14 15", "16 17 18 19 20 21 22",
          "23 24 25 26 27 28 29", ". . . . . . ."}},
        {"February 2000 has 29 days",
         {1, 2000},
         {". . 1 2 3 4 5", "6 7 8 9 10 11 12", "13 14 15 16 17 18 19", "20 21 22 23 24 25 26",
          "27 28 29 . . . .", ". . . . . . ."}},
        {"February 1991 has 28 days",
         {1, 1991},
         {". . . . . 1 2", "3 4 5 6 7 8 9", "10 11 12 13 14 15 16", "17 18 19 20 21 22 23",
          "24 25 26 27 28 . .", ". . . . . . ."}},
    };
    const test::ScopedTimeZone zone("America/New_York");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<MonthGrid> grid = monthGrid(row.shown, kEmptyMonth, kEmptyMonth);
        // The grid is dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(grid);
        EXPECT_EQ(rowsOf(*grid), row.rows);
        EXPECT_EQ(grid->cell(kParkingRow, kParkingColumn).content, CellContent::Empty);
    }
}

TEST(MonthGrid, EveryMonthShowsItsDaysAndNoMore) {
    const test::ScopedTimeZone zone("America/New_York");
    for (const test::MonthDaysRow& row : test::kMonthDays) {
        SCOPED_TRACE(row.name);
        const std::optional<MonthGrid> grid =
            monthGrid({row.month, row.year}, kEmptyMonth, kEmptyMonth);
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->days, row.days);
        // The days in reading order from the first one's cell, then nothing.
        std::vector<int> shown;
        // The division and remainder undo the index formula of MonthGrid::cell: index 6 is row 1,
        // column 7, and index 7 is row 2, column 1.
        for (int index = grid->firstColumn - 1; index < kGridCells; ++index) {
            const GridCell& cell = grid->cell(index / kGridColumns + 1, index % kGridColumns + 1);
            if (cell.content != CellContent::Empty)
                shown.push_back(cell.day);
        }
        std::vector<int> expected;
        for (int day = 1; day <= row.days; ++day)
            expected.push_back(day);
        EXPECT_EQ(shown, expected);
    }
}

TEST(MonthGrid, MarkedDaysShowTheirColourAndGreenWins) {
    // March 1992: the 5th with both marks, the 6th one-day only, the 7th yearly only; a 'Y' in
    // the dated string and a 'D' in the yearly one mean nothing.
    const std::string dated = "NNNNNDDNY";
    // The character at index n belongs to day n, and index 0 to no day. Index 5 holds 'D' above
    // and 'Y' here, so the 5th carries both marks.
    const std::string yearly = "NNNNNYNYND";
    const std::optional<MonthGrid> grid = monthGrid({2, 1992}, dated, yearly);
    ASSERT_TRUE(grid);
    EXPECT_EQ(rowsOf(*grid)[0], "1 2 3 4 g r g");
    // The 8th and 9th meet the stray letters and still show numbers. From the 10th on, both
    // strings have ended, and a day past the end counts as unmarked.
    EXPECT_EQ(rowsOf(*grid)[1], "8 9 10 11 12 13 14");
    EXPECT_EQ(grid->firstColumn, 1);
    EXPECT_EQ(grid->days, 31);
}

TEST(MonthGrid, MonthsStepAcrossYearEndsAndStopAt1970And2037) {
    EXPECT_EQ(priorMonth({0, 1992}), (ShownMonth{11, 1991}));
    EXPECT_EQ(nextMonth({11, 1992}), (ShownMonth{0, 1993}));
    EXPECT_EQ(priorMonth({5, 1992}), (ShownMonth{4, 1992}));
    EXPECT_EQ(nextMonth({5, 1992}), (ShownMonth{6, 1992}));
    EXPECT_EQ(priorMonth({0, 1970}), std::nullopt);
    EXPECT_EQ(nextMonth({11, 2037}), std::nullopt);
    EXPECT_EQ(nextMonth({10, 2037}), (ShownMonth{11, 2037}));
    EXPECT_FALSE(monthGrid({0, 2038}, kEmptyMonth, kEmptyMonth));
    EXPECT_TRUE(monthGrid({0, 1970}, kEmptyMonth, kEmptyMonth));
}

TEST(MonthGrid, TitlesAndTheCurrentMonth) {
    EXPECT_EQ(monthTitle({1, 1992}), "Febuary 1992");
    EXPECT_EQ(monthTitle({11, 2037}), "December 2037");
    EXPECT_EQ(monthTitle({8, 1970}), "September 1970");

    const test::ScopedTimeZone zone("Asia/Tokyo");
    // 05:00 on 1 April in Tokyo, still 31 March in UTC.
    EXPECT_EQ(currentMonth(test::at(1992, 4, 1, 5, 0)), (ShownMonth{3, 1992}));
    // Five billion seconds after the start of 1970 lies in the year 2128, so the last month is
    // shown.
    EXPECT_EQ(currentMonth(std::int64_t{5000000000}), (ShownMonth{11, 2037}));
    // This is almost 28 hours before 1970 in UTC, so Tokyo's nine hours ahead do not bring it into
    // January.
    EXPECT_EQ(currentMonth(-100000), (ShownMonth{0, 1970}));
}

} // namespace
} // namespace qv::workplan
