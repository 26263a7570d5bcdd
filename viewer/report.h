#pragma once
// The printed report of the shown list as a page model, free of any printer: the pages, each with
// the texts to draw at their places and the frame round the heading row, in device pels with the
// origin at the page's top left. The window's printing and `qv_view --list --pdf` paint it; tests
// read it.

#include "platform/clock.h"

#include <array>
#include <functional>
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
// column units (see fitReportScale), rows in line heights, and a row's baseline stands the
// descender above its bottom.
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

// A text's width in device pels in the report's font at a pixel size.
using ReportTextWidth = std::function<int(int pixelSize, std::string_view text)>;

// The report's font size and its column unit, in device pels.
struct ReportScale {
    int pixelSize = 0;
    int columnUnit = 0;
    bool operator==(const ReportScale&) const = default;
};

// The largest font of at most largestPixelSize pels, with the smallest column unit for it, in
// which every row of a page at its widest fits pageWidth: each text ends a blank before the next
// one's column, and the last within the page. The columns keep their places in column units.
// nullopt when not even a 1-pel font fits.
std::optional<ReportScale> fitReportScale(int largestPixelSize, int pageWidth,
                                          const ReportTextWidth& width);

// The widest entry a log can hold in a font (width measures a text): the widest day and month
// names and digits in its time stamp, and a job and an action of the widest printable ASCII
// character at their whole widths.
LogEntry widestReportEntry(const std::function<int(std::string_view)>& width);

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

// Paper sizes that --paper names, in points (1/72 inch), portrait.
struct ReportPaper {
    std::string_view name;
    int width = 0;
    int height = 0;
};
inline constexpr std::array kReportPapers{
    ReportPaper{"A3", 842, 1191},      ReportPaper{"A4", 595, 842},
    ReportPaper{"A5", 420, 595},       ReportPaper{"Letter", 612, 792},
    ReportPaper{"Legal", 612, 1008},   ReportPaper{"Executive", 522, 756},
    ReportPaper{"Tabloid", 792, 1224},
};
// The paper of that name, case ignored; nullopt for a name it does not know.
std::optional<ReportPaper> reportPaperNamed(std::string_view name);

// Page index (from 0) of the report of shown with rows entry rows a page, stamped with
// timeText: the title, the date and time, the headings, the entries and "Page N".
ReportPage layoutReportPage(const ReportMetrics& metrics, std::span<const LogEntry> shown, int rows,
                            int index, std::string_view timeText);

} // namespace qv
