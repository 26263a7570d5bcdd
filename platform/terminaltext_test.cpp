/*
 * Checks appendTerminalText against a table of inputs, comparing both the text it appends and the
 * column count it returns. The rows run from plain ASCII through wide, combining and zero-width
 * characters to control characters and malformed UTF-8.
 */
#include "platform/terminaltext.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(TerminalText, CountsColumnsAsATerminalShowsThemAndEscapesWhatWouldDriveIt) {
    struct Row {
        const char* name;
        std::string_view text;
        std::string_view shown;
        std::size_t columns;
    };
    using namespace std::string_view_literals;
    // An escape counts by its written length: the row with a tab, an escape byte and DEL gives 1 +
    // 2 + 1 + 4 + 3 + 4 = 15. In malformed input one byte is escaped at a time, so the x after a
    // lone E6 survives as itself: 4 + 1 = 5.
    const Row rows[] = {
        {"ASCII", "BACKUP 1"sv, "BACKUP 1"sv, 8},
        {"two-byte letters take one column each", "Müller"sv, "Müller"sv, 6},
        {"CJK takes two columns", "日本語"sv, "日本語"sv, 6},
        {"fullwidth forms", "ＡＢ"sv, "ＡＢ"sv, 4},
        {"an emoji of four bytes", "ok \xF0\x9F\x98\x80"sv, "ok \xF0\x9F\x98\x80"sv, 5},
        {"a combining mark adds none", "e\xCC\x81t\xC3\xA9"sv, "e\xCC\x81t\xC3\xA9"sv, 3},
        {"zero-width joiner and BOM",
         "a\xE2\x80\x8D\xEF\xBB\xBF"
         "b"sv,
         "a\xE2\x80\x8D\xEF\xBB\xBF"
         "b"sv,
         2},
        {"control bytes as appendShown writes them", "a\tb\x1b[2J\x7f"sv, "a\\tb\\x1b[2J\\x7f"sv,
         15},
        {"a C1 control in UTF-8 is a control too",
         "x\xC2\x9B"
         "2J"sv,
         "x\\xc2\\x9b2J"sv, 11},
        {"a code page byte that is no UTF-8", "M\x81ller"sv, "M\\x81ller"sv, 9},
        {"a sequence cut short", "ab\xE6\x97"sv, "ab\\xe6\\x97"sv, 10},
        {"a cut sequence before a letter", "\xE6x"sv, "\\xe6x"sv, 5},
        {"an overlong slash", "\xC0\xAF"sv, "\\xc0\\xaf"sv, 8},
        {"a surrogate", "\xED\xA0\x80"sv, "\\xed\\xa0\\x80"sv, 12},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"sv, "\\xf4\\x90\\x80\\x80"sv, 16},
        {"a stray continuation byte", "a\x80"sv, "a\\x80"sv, 5},
        {"nothing", ""sv, ""sv, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The prefix shows that existing text is kept and that its two columns are not counted.
        std::string out = "> ";
        EXPECT_EQ(appendTerminalText(out, row.text), row.columns);
        EXPECT_EQ(out, "> " + std::string(row.shown));
    }
}

} // namespace
} // namespace qv
