#include "viewer/report.h"

#include "shared/logfile/logfile.h"
#include "testsupport/testenv.h"
#include "viewer/logview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv::ReportMetrics;
using qv::ReportText;

// A page of 100 rows of 10 pels: 89 entry rows.
constexpr ReportMetrics kMetrics{2000, 1000, 20, 10, 3};

// count must not exceed kLogSlotCount, as slots past it are not written. The header names the slot
// after the last entry, and the loaded list runs newest first: entries(90) begins with "entry 90"
// and ends with "entry 1".
std::vector<qv::LogEntry> entries(int count) {
    std::string text = qv::formatLogHeader(count + 1) + '\n';
    for (int i = 1; i <= qv::kLogSlotCount; ++i) {
        text += i <= count ? qv::formatLogEntry("Mon Jan 05 14:03:59 2026", "JOB",
                                                "entry " + std::to_string(i))
                           : std::string(qv::kLogLineWidth, ' ');
        text += '\n';
    }
    const qv::test::TempDir dir;
    qv::test::writeFile(dir.path() / "batchlog.dat", text);
    qv::LogLoadBuffers buffers;
    std::vector<qv::LogEntry> full;
    EXPECT_TRUE(qv::LoadLogFile(dir.path() / "batchlog.dat", buffers, full));
    return full;
}

// Picks the entries' action texts out of a page by their column, 34 ems or 680 pels here. The
// prefix keeps out the heading "Action", which stands in the same column.
std::vector<std::string> actionsOn(const qv::ReportPage& page) {
    std::vector<std::string> actions;
    for (const ReportText& text : page.texts) {
        if (text.x == 34 * kMetrics.columnUnit && text.text.starts_with("entry"))
            actions.push_back(text.text.substr(0, text.text.find_last_not_of(' ') + 1));
    }
    return actions;
}

// Of 100 rows on the page, 100 - 11 = 89 hold entries. The page count rounds up: 178 entries fill
// two pages exactly, and one more needs a third.
TEST(Report, PagesHoldTheRowsThatFitLessElevenAndNoneForNoEntry) {
    const int rows = qv::reportRowsPerPage(kMetrics);
    EXPECT_EQ(rows, 89);
    struct Row {
        std::size_t entries;
        int pages;
    };
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{89, 1}, Row{90, 2}, Row{178, 2}, Row{179, 3}})
        EXPECT_EQ(qv::reportPageCount(row.entries, rows), row.pages) << row.entries;
    // A page with room for no entry row has no pages at all, rather than pages without end.
    EXPECT_LE(qv::reportRowsPerPage({2000, 100, 20, 10, 3}), 0);
    EXPECT_EQ(qv::reportPageCount(5, 0), 0);
    // A line height of 0 must give no rows instead of a division by zero.
    EXPECT_EQ(qv::reportRowsPerPage({2000, 1000, 20, 0, 3}), 0);
}

// Columns are multiples of the 20 pel em, so the job starts at 21 * 20 = 420. The headings are row
// 4 with their baseline at 4 * 10 - 3 = 37, and the first entry on row 6 stands at 57.
TEST(Report, APageHasTitleDateHeadingsFrameEntriesAndItsNumber) {
    const std::vector<qv::LogEntry> shown = entries(90);
    const int rows = qv::reportRowsPerPage(kMetrics);
    const qv::ReportPage first =
        qv::layoutReportPage(kMetrics, shown, rows, 0, "Wed Dec 16 14:05:09 2026");
    // Baselines in pels from the top: row r at r line heights less the descender.
    const std::vector<ReportText> top(first.texts.begin(), first.texts.begin() + 8);
    EXPECT_EQ(top, (std::vector<ReportText>{
                       {80, 7, "Qv_view Report"},
                       {80, 17, "Wed Dec 16 14:05:09 2026"},
                       {80, 37, "Day"},
                       {160, 37, "Date"},
                       {240, 37, "Time"},
                       {340, 37, "Year"},
                       {420, 37, "Job"},
                       {680, 37, "Action"},
                   }));
    EXPECT_EQ(first.headingFrame, (qv::ReportRect{80, 30, 2000, 43}));
    // The newest entry on row 6, its fields at their columns.
    const std::vector<ReportText> firstEntry(first.texts.begin() + 8, first.texts.begin() + 15);
    EXPECT_EQ(firstEntry, (std::vector<ReportText>{
                              {80, 57, "Mon "},
                              {160, 57, "Jan "},
                              {200, 57, "05 "},
                              {240, 57, "14:03:59 "},
                              {340, 57, "2026 "},
                              {420, 57, "JOB                 "},
                              {680, 57, std::string("entry 90").append(43, ' ')},
                          }));
    EXPECT_EQ(first.texts.back(), (ReportText{996, 950, "Page 1"}));
    EXPECT_EQ(actionsOn(first).size(), 89u);

    // The second page starts at list position 1 * 89, which is the last of the 90 entries and so
    // the oldest.
    const qv::ReportPage second = qv::layoutReportPage(kMetrics, shown, rows, 1, "");
    EXPECT_EQ(actionsOn(second), std::vector<std::string>{"entry 1"});
    EXPECT_EQ(second.texts.back().text, "Page 2");
}

TEST(Report, TheFontKeepsItsPointSizeAtThePrintersResolution) {
    struct Row {
        int tenths;
        int dpiX;
        int dpiY;
        qv::CharacterBox box;
    };
    // Tenths of a point become pels as tenths * dpi / 720, cut and not rounded: 100 at 300 dpi is
    // 41.67 and gives 41.
    for (const Row& row : {Row{120, 300, 300, {50, 50}}, Row{100, 600, 300, {83, 41}},
                           Row{120, 1200, 1200, {200, 200}}}) {
        const qv::CharacterBox box = qv::reportCharacterBox(row.tenths, row.dpiX, row.dpiY);
        EXPECT_EQ(box.width, row.box.width) << row.tenths << " at " << row.dpiX;
        EXPECT_EQ(box.height, row.box.height) << row.tenths << " at " << row.dpiY;
    }
}

// Whatever font and resolution give the character box, even one too large for its 16 bits, every
// row the report prints lies on the page, top to bottom: an A4 page at each printer's resolution.
TEST(Report, EveryRowItPrintsLiesOnThePage) {
    const std::vector<qv::LogEntry> shown = entries(90);
    for (const int dpi : {300, 600, 1200, 4000}) {
        for (const int tenths : {80, 120, 240, 720, 9990}) {
            SCOPED_TRACE(std::to_string(tenths) + " tenths at " + std::to_string(dpi));
            const qv::CharacterBox box = qv::reportCharacterBox(tenths, dpi, dpi);
            // The page is 8.27 by 11.69 inches. At 300 dpi it is 3507 pels high, so at 24 points,
            // 100 pels a line, 35 - 11 = 24 rows are left and the 90 entries take four pages.
            const ReportMetrics metrics{dpi * 827 / 100, dpi * 1169 / 100, box.width, box.height,
                                        box.height / 4};
            const int rows = qv::reportRowsPerPage(metrics);
            if (rows <= 0)
                continue; // nothing is printed on a page with room for no row
            for (int page = 0; page < qv::reportPageCount(shown.size(), rows); ++page) {
                const auto texts = qv::layoutReportPage(metrics, shown, rows, page, "").texts;
                ASSERT_FALSE(texts.empty());
                const ReportText& footer = texts.back();
                EXPECT_LE(footer.baseline, metrics.pageHeight);
                // Every other row ends above the page number's.
                for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
                    EXPECT_GE(texts[i].baseline, 0) << texts[i].text;
                    EXPECT_LE(texts[i].baseline + metrics.lineHeight, footer.baseline)
                        << texts[i].text;
                }
            }
        }
    }
}

// A proportional face of made-up widths, in 1/100 em, rounded up at each pixel size as a hinted
// face would be: '@' is its widest character, 'W' near it, digits and blanks narrow.
int madeUpWidth(int pixelSize, std::string_view text) {
    int width = 0;
    for (const char c : text) {
        int hundredths = 55;
        if (c == '@')
            hundredths = 101;
        else if (c == 'W')
            hundredths = 94;
        else if (c == 'M')
            hundredths = 83;
        else if (c == ' ')
            hundredths = 28;
        else if (c >= '0' && c <= '9')
            hundredths = 56;
        else if (c >= 'A' && c <= 'Z')
            hundredths = 67;
        width += (pixelSize * hundredths + 99) / 100;
    }
    return width;
}

struct WidestRow {
    std::vector<ReportText> texts; // left to right
};

// The rows of a report page of the widest entry at scale, each left to right.
std::vector<WidestRow> widestPageRows(const qv::ReportScale& scale, int pageWidth) {
    const auto width = [&](std::string_view text) { return madeUpWidth(scale.pixelSize, text); };
    const std::vector<qv::LogEntry> shown{qv::widestReportEntry(width)};
    const ReportMetrics metrics{pageWidth, 100000, scale.columnUnit, scale.pixelSize, 0};
    const qv::ReportPage page =
        qv::layoutReportPage(metrics, shown, 1, 0, "Wed May 28 00:00:00 2088");
    std::vector<WidestRow> rows;
    for (const ReportText& text : page.texts) {
        if (rows.empty() || rows.back().texts.back().baseline != text.baseline)
            rows.push_back({});
        rows.back().texts.push_back(text);
    }
    return rows;
}

std::string trimmed(const std::string& text) {
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Whether every text of the widest page ends a blank before the next and the last within the
// page; the first fault found otherwise.
std::string widestPageFault(const qv::ReportScale& scale, int pageWidth) {
    const auto width = [&](const std::string& text) {
        return madeUpWidth(scale.pixelSize, trimmed(text));
    };
    const int blank = madeUpWidth(scale.pixelSize, " ");
    for (const WidestRow& row : widestPageRows(scale, pageWidth)) {
        for (std::size_t i = 0; i + 1 < row.texts.size(); ++i) {
            if (row.texts[i].x + width(row.texts[i].text) + blank > row.texts[i + 1].x)
                return "\"" + trimmed(row.texts[i].text) + "\" runs into \"" +
                       trimmed(row.texts[i + 1].text) + "\"";
        }
        const ReportText& last = row.texts.back();
        if (last.x + width(last.text) > pageWidth)
            return "\"" + trimmed(last.text) + "\" ends past the page";
    }
    return {};
}

TEST(Report, TheWidestEntryIsOfTheWidestNamesDigitsAndCharacters) {
    const qv::LogEntry widest =
        qv::widestReportEntry([](std::string_view text) { return madeUpWidth(100, text); });
    EXPECT_EQ(widest.dayName.text(), "Wed "); // 'W' is the widest capital
    EXPECT_EQ(widest.monthName.text(), "Mar ");
    EXPECT_EQ(widest.dayOfMonth.text(), "00 ");
    EXPECT_EQ(widest.time.text(), "00:00:00 ");
    EXPECT_EQ(widest.year.text(), "0000 ");
    EXPECT_EQ(widest.job.text(), std::string(20, '@'));
    EXPECT_EQ(widest.action.text(), std::string(51, '@'));
}

// The font is made only as small as the widest page needs: every text of it then ends a blank
// before the next and within the page, and a pel larger would not fit.
TEST(Report, TheFontIsTheLargestInWhichTheWidestRowFitsThePage) {
    struct Row {
        const char* name;
        int largest;   // the window font's size at the printer's resolution
        int pageWidth; // printable
        bool scaled;   // whether it had to be made smaller
    };
    for (const Row& row : {
             Row{"12 points on A4 at 300 dpi", 50, 2360, true},
             Row{"12 points on Letter at 1200 dpi", 200, 9720, true},
             Row{"6 points on A4 across at 300 dpi", 25, 3390, false},
             Row{"4 points on A4 at 600 dpi", 33, 4720, false},
             Row{"72 points on A4 at 600 dpi", 600, 4720, true},
             Row{"12 points on a narrow strip at 300 dpi", 50, 300, true},
         }) {
        SCOPED_TRACE(row.name);
        const std::optional<qv::ReportScale> scale =
            qv::fitReportScale(row.largest, row.pageWidth, madeUpWidth);
        ASSERT_TRUE(scale.has_value());
        EXPECT_EQ(widestPageFault(*scale, row.pageWidth), "");
        EXPECT_EQ(scale->pixelSize < row.largest, row.scaled) << scale->pixelSize;
        EXPECT_LE(scale->pixelSize, row.largest);
        if (row.scaled) {
            // One pel more runs the widest page past its edge, whatever column unit it takes.
            const auto larger =
                qv::fitReportScale(scale->pixelSize + 1, row.pageWidth, madeUpWidth);
            ASSERT_TRUE(larger.has_value());
            EXPECT_EQ(larger->pixelSize, scale->pixelSize);
        }
        // The columns are as tight as the widest texts allow: a unit less runs one into another.
        if (scale->columnUnit > 1) {
            EXPECT_NE(widestPageFault({scale->pixelSize, scale->columnUnit - 1}, row.pageWidth),
                      "");
        }
    }
    // No page at all, or one too narrow even for a 1-pel font.
    EXPECT_EQ(qv::fitReportScale(50, 0, madeUpWidth), std::nullopt);
    EXPECT_EQ(qv::fitReportScale(50, 60, madeUpWidth), std::nullopt);
    EXPECT_EQ(qv::fitReportScale(0, 2360, madeUpWidth), std::nullopt);
}

TEST(Report, PapersAreNamedInAnyCase) {
    struct Row {
        const char* name;
        std::optional<std::pair<int, int>> size;
    };
    for (const Row& row : {Row{"A4", std::pair{595, 842}}, Row{"letter", std::pair{612, 792}},
                           Row{"LEGAL", std::pair{612, 1008}}, Row{"A4 ", std::nullopt},
                           Row{"B4", std::nullopt}, Row{"", std::nullopt}}) {
        SCOPED_TRACE(row.name);
        const auto paper = qv::reportPaperNamed(row.name);
        ASSERT_EQ(paper.has_value(), row.size.has_value());
        if (paper) {
            EXPECT_EQ(std::pair(paper->width, paper->height), *row.size);
        }
    }
}

TEST(Report, TheDateHasABlankBeforeASingleDigitDay) {
    const qv::test::ScopedTimeZone zone("Europe/Berlin");
    // Berlin is an hour ahead of UTC in December, so 08:05:05 UTC must print as 09:05:05.
    EXPECT_EQ(qv::reportTimeText(1796198705), "Wed Dec  2 09:05:05 2026");
    EXPECT_EQ(qv::reportTimeText(1797429909), "Wed Dec 16 15:05:09 2026");
    EXPECT_EQ(qv::reportTimeText(4102444800), std::nullopt); // 2100
}

} // namespace
