/*
 * Runs leadingDecimal over a table of texts: white space, signs, trailing text and both ends of
 * the int range.
 */
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(LeadingDecimal, ReadsLikeAtoiWithinTheIntRange) {
    struct Row {
        const char* name;
        // A std::string so the NUL row keeps all three bytes; a char pointer would end at the NUL.
        std::string text;
        int value;
    };
    // The underflow row writes the lowest int as a subtraction because 2147483648 does not fit an
    // int.
    const Row rows[] = {
        {"plain", "20", 20},
        {"empty", "", 0},
        {"no number", "abc", 0},
        {"leading blanks and tabs", " \t 7", 7},
        {"a line feed before", "\n5", 5},
        {"signed", "-12", -12},
        {"plus", "+3", 3},
        {"two signs", "+-3", 0},
        {"digits then text", "12x", 12},
        {"blank inside", "1 2", 1},
        {"overflow", "99999999999999", 2147483647},
        {"underflow", "-99999999999999", -2147483647 - 1},
        {"largest", "2147483647", 2147483647},
        {"a NUL ends it",
         std::string("4\0"
                     "2",
                     3),
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(leadingDecimal(row.text), row.value);
    }
}

} // namespace
} // namespace qv
