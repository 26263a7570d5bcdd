/*
 * Compares quotedText with the exact text expected for quotes, backslashes, control characters,
 * non-ASCII letters and nothing at all.
 */
#include "platform/quoted.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(QuotedText, KeepsAMessageOnOneLineWhateverItQuotes) {
    struct Row {
        // A view with its length, because the row starting with a NUL would be empty as a C
        // string.
        std::string_view text;
        const char* shown;
    };
    using namespace std::string_view_literals;
    for (const Row& row : {
             Row{"--colour"sv, "\"--colour\""},
             Row{"a\nb\r\tc"sv, "\"a\\nb\\r\\tc\""},
             Row{"say \"hi\" \\o/"sv, "\"say \\\"hi\\\" \\\\o/\""},
             Row{"\0\x1b\x7f"sv, "\"\\x00\\x1b\\x7f\""},
             Row{"Grüße"sv, "\"Grüße\""},
             Row{""sv, "\"\""},
         }) {
        EXPECT_EQ(quotedText(row.text), row.shown);
    }
}

} // namespace
} // namespace qv
