/*
 * Turns a filtered list of log entries into pages of positioned text, and works out beforehand how
 * large the font may be and how many pages result. A caller normally settles the scale with
 * fitReportScale, puts it in a ReportMetrics, takes the row and page counts from that, then calls
 * layoutReportPage for each index. Fitting measures model rows at their widest, not the entries
 * shown, so the scale does not depend on the list. Both paths take their columns from entryFields
 * and kHeadings, which keeps what is measured and what is laid out in step. No state is kept
 * between calls.
 */
#include "viewer/report.h"

#include "platform/ascii.h"
#include "platform/localtime.h"
#include "viewer/logview.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace qv {

namespace {

// Rows of a page that hold no entry: title, date, the empty row, the headings, the empty row
// below them, and the footer with the margins about it.
constexpr int kRowsWithoutEntries = 11;

// Row numbers from the top of the page, from 1.
constexpr int kTitleRow = 1;
constexpr int kDateRow = 2;
constexpr int kHeadingRow = 4;
// Entry n of a page, counted from 0, stands on row 6 + n, which leaves row 5 empty under the
// headings.
constexpr int kFirstEntryRow = 6;
// Counted up from the page's bottom, unlike the rows above, so the footer keeps its place however
// many entries the page holds.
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
// These columns repeat the constants above as plain numbers, so a column that moves must be
// changed in both places. Column 10 has no heading of its own: "Date" stands over both the month
// name and the day of the month.
constexpr Heading kHeadings[] = {{"Day", 4},   {"Date", 8}, {"Time", 12},
                                 {"Year", 17}, {"Job", 21}, {"Action", 34}};

// Keeps the low 16 bits and reads them as a signed number, so a large size can come out negative:
// 9990 tenths at 4000 dpi gives 55500, which becomes -10036. reportRowsPerPage answers 0 for such
// a line height.
int cutTo16Bits(long long value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xffff));
}

// The fields of an entry at their columns, with their whole stored text.
std::array<std::pair<int, std::string_view>, 7> entryFields(const LogEntry& entry) {
    // The order must stay left to right, because neededColumnUnit measures each text against the
    // one after it. The pairs hold views and not copies, so the entry has to outlive them.
    return {{{kDayNameColumn, entry.dayName.shownText()},
             {kMonthNameColumn, entry.monthName.shownText()},
             {kDayOfMonthColumn, entry.dayOfMonth.shownText()},
             {kTimeColumn, entry.time.shownText()},
             {kYearColumn, entry.year.shownText()},
             {kJobColumn, entry.job.shownText()},
             {kActionColumn, entry.action.shownText()}}};
}

// Text of nothing but blanks gives an empty view. The result points into the caller's text.
std::string_view withoutTrailingBlanks(std::string_view text) {
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

using TextWidth = std::function<int(std::string_view)>;

// The first of equally wide texts wins, so a fixed-width font yields '0' as the widest digit.
// Starting at -1 lets even a text of width 0 be chosen; an empty list gives an empty string.
template <typename Texts> std::string widestOf(const Texts& texts, const TextWidth& width) {
    std::string widest;
    int widestWidth = -1;
    for (const auto& candidate : texts) {
        const std::string text(withoutTrailingBlanks(candidate));
        if (const int w = width(text); w > widestWidth) {
            widest = text;
            widestWidth = w;
        }
    }
    return widest;
}

// The range must leave out the blank, which widestOf would trim to nothing before front() is
// called. It must also end below 127, or c <= last could never turn false where char is signed.
char widestCharacter(char first, char last, const TextWidth& width) {
    std::vector<std::string> characters;
    for (char c = first; c <= last; ++c)
        characters.emplace_back(1, c);
    return widestOf(characters, width).front();
}

struct PlacedText {
    int column;
    std::string text; // without the blanks after it
};
using PlacedRow = std::vector<PlacedText>;

// Every row a page can print, each at its widest: title, date, headings and an entry.
std::vector<PlacedRow> widestRows(const TextWidth& width) {
    const char digit = widestCharacter('0', '9', width);
    const std::string two(2, digit);
    // Has the same shape as the text reportTimeText makes, 24 characters; a change of format there
    // has to be made here too.
    const std::string date = widestOf(kLogDayNames, width) + ' ' + widestOf(kLogMonthNames, width) +
                             ' ' + two + ' ' + two + ':' + two + ':' + two + ' ' +
                             std::string(4, digit);
    PlacedRow headings;
    for (const Heading& heading : kHeadings)
        headings.push_back({heading.column, heading.text});
    PlacedRow entry;
    // Held in a variable because entryFields returns views of it.
    const LogEntry widest = widestReportEntry(width);
    // The blank stored after a field is dropped, since neededColumnUnit adds one of its own and
    // would otherwise count it twice.
    for (const auto& [column, text] : entryFields(widest))
        entry.push_back({column, std::string(withoutTrailingBlanks(text))});
    return {{{kTitleColumn, kReportTitle}}, {{kTitleColumn, date}}, headings, entry};
}

// The smallest column unit in which each text of rows ends a blank before the next one starts.
int neededColumnUnit(const std::vector<PlacedRow>& rows, const TextWidth& width) {
    const int blank = width(" ");
    int unit = 1;
    for (const PlacedRow& row : rows) {
        // The last text of a row has no neighbour to run into; rowsEnd covers it instead.
        for (std::size_t i = 0; i + 1 < row.size(); ++i) {
            const int span = row[i + 1].column - row[i].column;
            const int needed = width(row[i].text) + blank;
            // Rounds up, so that span units never fall short of the text. For 100 pels over 13
            // columns this gives (100 + 12) / 13 = 8, and 8 * 13 = 104 holds it where 7 * 13 = 91
            // would not.
            unit = std::max(unit, (needed + span - 1) / span);
        }
    }
    return unit;
}

// Where the longest row ends, in pels from the page's left edge.
int rowsEnd(const std::vector<PlacedRow>& rows, int unit, const TextWidth& width) {
    int end = 0;
    for (const PlacedRow& row : rows)
        end = std::max(end, row.back().column * unit + width(row.back().text));
    return end;
}

} // namespace

CharacterBox reportCharacterBox(int nominalPointSize, int horizontalDpi, int verticalDpi) {
    // Tenths of a point: 720 of them to the inch.
    return {cutTo16Bits(static_cast<long long>(nominalPointSize) * horizontalDpi / 720),
            cutTo16Bits(static_cast<long long>(nominalPointSize) * verticalDpi / 720)};
}

LogEntry widestReportEntry(const std::function<int(std::string_view)>& width) {
    const char digit = widestCharacter('0', '9', width);
    const char printable = widestCharacter('!', '~', width);
    LogEntry entry;
    // The time stamp fields carry a blank at their end, as they do in entries read from the log.
    entry.dayName.assign(widestOf(kLogDayNames, width) + ' ');
    entry.monthName.assign(widestOf(kLogMonthNames, width) + ' ');
    entry.dayOfMonth.assign(std::string(2, digit) + ' ');
    const std::string two(2, digit);
    entry.time.assign(two + ':' + two + ':' + two + ' ');
    entry.year.assign(std::string(4, digit) + ' ');
    entry.job.assign(std::string(decltype(LogEntry::job)::kWidth, printable));
    entry.action.assign(std::string(decltype(LogEntry::action)::kWidth, printable));
    return entry;
}

std::optional<ReportScale> fitReportScale(int largestPixelSize, int pageWidth,
                                          const ReportTextWidth& width) {
    if (largestPixelSize < 1 || pageWidth < 1)
        return std::nullopt;
    // The column unit that pixelSize needs, and where its widest row then ends.
    const auto measure = [&](int pixelSize) {
        // Ties the width function to one size. The rows are built anew for each size, as rounding
        // in a font can change which character is widest.
        const TextWidth at = [&](std::string_view text) { return width(pixelSize, text); };
        const std::vector<PlacedRow> rows = widestRows(at);
        const int unit = neededColumnUnit(rows, at);
        return std::pair{unit, rowsEnd(rows, unit, at)};
    };
    const auto fits = [&](int pixelSize) { return measure(pixelSize).second <= pageWidth; };
    if (fits(largestPixelSize))
        return ReportScale{largestPixelSize, measure(largestPixelSize).first};
    // Widths grow about in step with the font: start near the size that fits, then step to it.
    const long long end = measure(largestPixelSize).second;
    // A first guess by proportion: with a largest size of 50, a page of 2360 and a row ending at
    // 2950, it is 50 * 2360 / 2950 = 40. The product is taken in long long because it may exceed
    // an int.
    int size = std::clamp(
        static_cast<int>(largestPixelSize * static_cast<long long>(pageWidth) / std::max(1LL, end)),
        1, largestPixelSize - 1);
    while (size > 1 && !fits(size))
        --size;
    // The loop above also stops at size 1 without having found a fit, so this check decides.
    if (!fits(size))
        return std::nullopt;
    // The guess may have been too small, so climb while the next size fits. largestPixelSize
    // itself is left out, having failed already.
    while (size + 1 < largestPixelSize && fits(size + 1))
        ++size;
    return ReportScale{size, measure(size).first};
}

std::optional<ReportPaper> reportPaperNamed(std::string_view name) {
    for (const ReportPaper& paper : kReportPapers) {
        if (equalsIgnoringAsciiCase(paper.name, name))
            return paper;
    }
    return std::nullopt;
}

int reportRowsPerPage(const ReportMetrics& metrics) {
    // Guards the division, and catches heights that the cut to 16 bits made negative.
    if (metrics.lineHeight <= 0)
        return 0;
    return metrics.pageHeight / metrics.lineHeight - kRowsWithoutEntries;
}

int reportPageCount(std::size_t entries, int rows) {
    if (rows <= 0)
        return 0;
    // Rounds up, so a partly filled last page counts: 90 entries at 89 a page make 2 pages.
    const auto perPage = static_cast<std::size_t>(rows);
    return static_cast<int>((entries + perPage - 1) / perPage);
}

std::optional<std::string> reportTimeText(TimeValue t) {
    const std::optional<LocalTime> local = toLocalTime(t);
    if (!local)
        return std::nullopt;
    char text[32];
    // The precision in %.3s limits each name to three characters, so the name's data needs no
    // terminator within reach.
    std::snprintf(text, sizeof text, "%.3s %.3s %2d %02d:%02d:%02d %4d",
                  kLogDayNames[static_cast<std::size_t>(local->weekday)].data(),
                  kLogMonthNames[static_cast<std::size_t>(local->month)].data(), local->day,
                  local->hour, local->minute, local->second, local->year);
    return std::string(text);
}

ReportPage layoutReportPage(const ReportMetrics& metrics, std::span<const LogEntry> shown, int rows,
                            int index, std::string_view timeText) {
    // With a line height of 10 and a descender of 3, row 1 has its baseline at 7.
    const auto baseline = [&](int row) { return row * metrics.lineHeight - metrics.descender; };
    const auto at = [&](int column) { return column * metrics.columnUnit; };

    ReportPage page;
    page.number = index + 1;
    page.texts.push_back({at(kTitleColumn), baseline(kTitleRow), kReportTitle});
    page.texts.push_back({at(kTitleColumn), baseline(kDateRow), std::string(timeText)});
    for (const Heading& heading : kHeadings)
        page.texts.push_back({at(heading.column), baseline(kHeadingRow), heading.text});
    // Runs from the top of the heading row to a descender below its bottom, 30 to 43 with the same
    // metrics.
    page.headingFrame = {at(kTitleColumn), 3 * metrics.lineHeight, metrics.pageWidth,
                         4 * metrics.lineHeight + metrics.descender};

    // An index past the last page gives a page with title, headings and footer but no entries.
    const std::size_t first = static_cast<std::size_t>(index) * static_cast<std::size_t>(rows);
    for (std::size_t i = first; i < shown.size() && i < first + static_cast<std::size_t>(rows);
         ++i) {
        const LogEntry& entry = shown[i];
        const int y = baseline(kFirstEntryRow + static_cast<int>(i - first));
        for (const auto& [column, text] : entryFields(entry))
            page.texts.push_back({at(column), y, std::string(text)});
    }
    // Added last, so the footer is the final text of a page. With 89 rows on a page 1000 high, the
    // last entry's baseline is 94 * 10 - 3 = 937 and the footer's is 950.
    page.texts.push_back({metrics.pageWidth / 2 - 4,
                          metrics.pageHeight - kFooterRowsFromBottom * metrics.lineHeight,
                          "Page " + std::to_string(page.number)});
    return page;
}

} // namespace qv
