#pragma once
// The month the calendar page shows, as a 6 x 7 grid of cells (rows from the top, columns from
// Sunday): the days of the month from the column of its first weekday on, each cell showing its
// day number, or only a colour when the day is marked (green for a yearly mark, which wins over
// red for a one-day mark). The cell in row 6, column 7 never holds a day: the page parks the
// grid's selection there. Months run from January 1970 to December 2037, the years the local
// time conversion covers. Qt-free.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::workplan {

inline constexpr int kGridRows = 6;
inline constexpr int kGridColumns = 7;
inline constexpr int kGridCells = kGridRows * kGridColumns;
// Row and column of the parking cell, counted from 1.
inline constexpr int kParkingRow = 6;
inline constexpr int kParkingColumn = 7;

struct ShownMonth {
    int month = 0; // 0 = January .. 11 = December
    int year = 1970;
    bool operator==(const ShownMonth&) const = default;
};

// The month of the local date of now; a moment outside 1970..2037 shows the nearest end.
ShownMonth currentMonth(std::int64_t now);

// The month before or after; nullopt at January 1970 and December 2037, where the grid ends.
std::optional<ShownMonth> priorMonth(ShownMonth shown);
std::optional<ShownMonth> nextMonth(ShownMonth shown);

// The title: the month's name, one blank and the year ("Febuary 1992", the old spelling).
std::string monthTitle(ShownMonth shown);

enum class CellContent {
    Empty,      // before day 1 or after the last day, and the parking cell: disabled
    Day,        // an unmarked day: its number
    OneDayMark, // red, RGB 0xFF0000
    YearlyMark, // green, RGB 0x00FF00
};

struct GridCell {
    CellContent content = CellContent::Empty;
    int day = 0; // 1..31; 0 for an empty cell
};

struct MonthGrid {
    ShownMonth shown;
    int days = 0;        // in the month
    int firstColumn = 1; // the column (1 = Sunday) of day 1
    std::array<GridCell, kGridCells> cells{};

    // row and column from 1.
    const GridCell& cell(int row, int column) const;
};

// The grid of shown with the marks of the calendar's dated month string for that month and year
// and its yearly month string for that month; nullopt outside January 1970 to December 2037.
std::optional<MonthGrid> monthGrid(ShownMonth shown, std::string_view datedMonth,
                                   std::string_view yearlyMonth);

} // namespace qv::workplan
