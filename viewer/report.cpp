/*
 * Works out the pages of the printed log as texts with coordinates and paints nothing itself. The
 * result of reportRowsPerPage goes into reportPageCount and then, unchanged, into
 * layoutReportPage, whose index runs from 0 to one below the count; a different row number there
 * would skip or repeat entries. Coordinates are in the units of the ReportMetrics given, with y
 * growing down the page.
 */
#include "viewer/report.h"

#include "platform/localtime.h"
#include "viewer/logview.h"

#include <cstdint>
#include <cstdio>

namespace qv {

namespace {

// Rows of a page that hold no entry: title, date, the empty row, the headings, the empty row
// below them, and the footer with the margins about it.
constexpr int kRowsWithoutEntries = 11;

// Row numbers from the top of the page, from 1.
constexpr int kTitleRow = 1;
constexpr int kDateRow = 2;
constexpr int kHeadingRow = 4;
constexpr int kFirstEntryRow = 6;
constexpr int kFooterRowsFromBottom = 5;

// Columns in ems, as the window's table has them but four to the right.
constexpr int kTitleColumn = 4;
constexpr int kDayNameColumn = 4;
constexpr int kMonthNameColumn = 8;
constexpr int kDayOfMonthColumn = 10;
constexpr int kTimeColumn = 12;
constexpr int kYearColumn = 17;
constexpr int kJobColumn = 21;
constexpr int kActionColumn = 34;

struct Heading {
    const char* text;
    int column;
};
// These columns repeat the constants above and must change with them. "Date" at 8 covers both the
// month name at 8 and the day of the month at 10.
constexpr Heading kHeadings[] = {{"Day", 4},   {"Date", 8}, {"Time", 12},
                                 {"Year", 17}, {"Job", 21}, {"Action", 34}};

// Keeps the low 16 bits and reads them as signed: 40000 becomes -25536.
int cutTo16Bits(long long value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xffff));
}

} // namespace

CharacterBox reportCharacterBox(int nominalPointSize, int horizontalDpi, int verticalDpi) {
    // Tenths of a point: 720 of them to the inch.
    return {cutTo16Bits(static_cast<long long>(nominalPointSize) * horizontalDpi / 720),
            cutTo16Bits(static_cast<long long>(nominalPointSize) * verticalDpi / 720)};
}

int reportRowsPerPage(const ReportMetrics& metrics) {
    if (metrics.lineHeight <= 0)
        return 0;
    // A page 60 lines high holds 49 entries, on rows 6 to 54, with the footer at 55. Below 11
    // lines the result is negative, which reportPageCount takes as no pages.
    return metrics.pageHeight / metrics.lineHeight - kRowsWithoutEntries;
}

int reportPageCount(std::size_t entries, int rows) {
    if (rows <= 0)
        return 0;
    const auto perPage = static_cast<std::size_t>(rows);
    // Rounds up: 100 entries at 49 rows give 148 / 49 = 3 pages, and no entries give 0.
    return static_cast<int>((entries + perPage - 1) / perPage);
}

std::optional<std::string> reportTimeText(TimeValue t) {
    const std::optional<LocalTime> local = toLocalTime(t);
    if (!local)
        return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%.3s %.3s %2d %02d:%02d:%02d %4d",
                  kLogDayNames[static_cast<std::size_t>(local->weekday)].data(),
                  kLogMonthNames[static_cast<std::size_t>(local->month)].data(), local->day,
                  local->hour, local->minute, local->second, local->year);
    return std::string(text);
}

ReportPage layoutReportPage(const ReportMetrics& metrics, std::span<const LogEntry> shown, int rows,
                            int index, std::string_view timeText) {
    // The baseline lies one descender above the row's bottom edge: with a line height of 20 and a
    // descender of 4, row 4 is at 76.
    const auto baseline = [&](int row) { return row * metrics.lineHeight - metrics.descender; };
    const auto at = [&](int column) { return column * metrics.columnUnit; };

    ReportPage page;
    page.number = index + 1;
    page.texts.push_back({at(kTitleColumn), baseline(kTitleRow), kReportTitle});
    page.texts.push_back({at(kTitleColumn), baseline(kDateRow), std::string(timeText)});
    for (const Heading& heading : kHeadings)
        page.texts.push_back({at(heading.column), baseline(kHeadingRow), heading.text});
    page.headingFrame = {at(kTitleColumn), 3 * metrics.lineHeight, metrics.pageWidth,
                         4 * metrics.lineHeight + metrics.descender};

    // With 100 entries and 49 rows, index 2 starts at 98, and the loop ends with the list after
    // two entries.
    const std::size_t first = static_cast<std::size_t>(index) * static_cast<std::size_t>(rows);
    for (std::size_t i = first; i < shown.size() && i < first + static_cast<std::size_t>(rows);
         ++i) {
        const LogEntry& entry = shown[i];
        const int y = baseline(kFirstEntryRow + static_cast<int>(i - first));
        for (const auto& [column, text] :
             {std::pair{kDayNameColumn, entry.dayName.shownText()},
              std::pair{kMonthNameColumn, entry.monthName.shownText()},
              std::pair{kDayOfMonthColumn, entry.dayOfMonth.shownText()},
              std::pair{kTimeColumn, entry.time.shownText()},
              std::pair{kYearColumn, entry.year.shownText()},
              std::pair{kJobColumn, entry.job.shownText()},
              std::pair{kActionColumn, entry.action.shownText()}})
            page.texts.push_back({at(column), y, std::string(text)});
    }
    // The y is measured from the page's bottom, so a short last page has its footer at the same
    // height as a full one.
    page.texts.push_back({metrics.pageWidth / 2 - 4,
                          metrics.pageHeight - kFooterRowsFromBottom * metrics.lineHeight,
                          "Page " + std::to_string(page.number)});
    return page;
}

} // namespace qv
