/*
 * Lays out one month as grid cells and steps between months, keeping no state of its own.
 * monthGrid gets the first weekday and the day count from shared helpers, then asks dayContent
 * what each day shows. Layout and stepping answer nullopt outside the covered years, so a caller
 * must test the result first.
 */
#include "setup/monthgrid.h"

#include "platform/localtime.h"
#include "shared/calendarmarks/calendarmarks.h"

namespace qv::workplan {

namespace {

constexpr std::array<const char*, 12> kMonthTitles = {
    "January ", "Febuary ", "March ",     "April ",   "May ",      "June ",
    "July ",    "August ",  "September ", "October ", "November ", "December "};

// A yearly mark wins over a one-day mark.
CellContent dayContent(std::string_view datedMonth, std::string_view yearlyMonth, int day) {
    const DayMarks marks = dayMarks(datedMonth, yearlyMonth, day);
    if (marks.yearly)
        return CellContent::YearlyMark;
    return marks.oneDay ? CellContent::OneDayMark : CellContent::Day;
}

} // namespace

ShownMonth currentMonth(std::int64_t now) {
    if (const std::optional<LocalTime> today = toLocalTime(now))
        return {today->month, today->year};
    // A moment that does not convert is placed by its sign alone.
    return now < 0 ? ShownMonth{0, kFirstYear} : ShownMonth{11, kLastYear};
}

std::optional<ShownMonth> priorMonth(ShownMonth shown) {
    // Wrapping first lets the range test look at the year alone: January 1970 becomes December
    // 1969 and is refused.
    const ShownMonth prior =
        shown.month == 0 ? ShownMonth{11, shown.year - 1} : ShownMonth{shown.month - 1, shown.year};
    if (prior.year < kFirstYear)
        return std::nullopt;
    return prior;
}

std::optional<ShownMonth> nextMonth(ShownMonth shown) {
    const ShownMonth next =
        shown.month == 11 ? ShownMonth{0, shown.year + 1} : ShownMonth{shown.month + 1, shown.year};
    if (next.year > kLastYear)
        return std::nullopt;
    return next;
}

std::string monthTitle(ShownMonth shown) {
    // month indexes the table unchecked, so it must be 0 to 11.
    return std::string(kMonthTitles[static_cast<std::size_t>(shown.month)])
        .append(std::to_string(shown.year));
}

const GridCell& MonthGrid::cell(int row, int column) const {
    return cells[static_cast<std::size_t>((row - 1) * kGridColumns + column - 1)];
}

std::optional<MonthGrid> monthGrid(ShownMonth shown, std::string_view datedMonth,
                                   std::string_view yearlyMonth) {
    const std::optional<int> weekday = firstWeekdayOfMonth(shown.month, shown.year);
    if (!weekday)
        return std::nullopt;
    MonthGrid grid;
    grid.shown = shown;
    grid.days = calendarMonthDays(shown.month, shown.year);
    grid.firstColumn = *weekday + 1;
    for (int day = 1; day <= grid.days; ++day) {
        // Columns count from 1 and the array from 0, hence the 2. With firstColumn 7, day 1 gets
        // index 6 and day 31 index 36, which is row 6, column 2.
        GridCell& cell = grid.cells[static_cast<std::size_t>(day + grid.firstColumn - 2)];
        cell.day = day;
        cell.content = dayContent(datedMonth, yearlyMonth, day);
    }
    return grid;
}

} // namespace qv::workplan
