#pragma once
// The printed report of the shown list as a page model, free of any printer: the pages, each with
// the texts to draw at their places and the frame round the heading row, in device pels with the
// origin at the page's top left. The window's printing and `qv_view --list --pdf` paint it; tests
// read it.

#include "platform/clock.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct LogEntry;

inline constexpr const char* kReportDocumentName = "Filtered report from QV_VIEW";
inline constexpr const char* kReportTitle = "Qv_view Report";

// The paintable page and the printer font's metrics, all in device pels: columns are counted in
// ems of the font, rows in line heights, and a row's baseline stands the descender above its
// bottom.
struct ReportMetrics {
    int pageWidth = 0;
    int pageHeight = 0;
    int columnUnit = 1;
    int lineHeight = 1;
    int descender = 0;
};

// The printer font's size in pels for the window font's nominal size (in tenths of a point):
// the window's point size at the printer's resolution, each part cut to 16 bits.
struct CharacterBox {
    int width = 0;
    int height = 0;
};
CharacterBox reportCharacterBox(int nominalPointSize, int horizontalDpi, int verticalDpi);

// Entry rows on a page: the rows that fit, less the title, date, heading and footer rows and
// the margins about them. 0 or less when the page has room for none.
int reportRowsPerPage(const ReportMetrics& metrics);

// Pages for entries shown: none for none. rows must be positive.
int reportPageCount(std::size_t entries, int rows);

// The date and time at the top of each page: "Wed Dec  2 09:05:01 2026", 24 characters, a blank
// before a single-digit day. nullopt when t has no local time.
std::optional<std::string> reportTimeText(TimeValue t);

struct ReportText {
    int x = 0;
    int baseline = 0;
    std::string text; // as the log holds it (UTF-8 where the writer put it)
    bool operator==(const ReportText&) const = default;
};

struct ReportRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const ReportRect&) const = default;
};

struct ReportPage {
    int number = 0; // from 1
    std::vector<ReportText> texts;
    ReportRect headingFrame; // outlined, out to the page's right edge
};

// Page index (from 0) of the report of shown with rows entry rows a page, stamped with
// timeText: the title, the date and time, the headings, the entries and "Page N".
ReportPage layoutReportPage(const ReportMetrics& metrics, std::span<const LogEntry> shown, int rows,
                            int index, std::string_view timeText);

} // namespace qv
