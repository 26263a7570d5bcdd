// The medians and quartiles the benchmarks print: which value of a set each one is.
#include "bench/support/benchsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct QuantileRow {
    const char* name;
    std::vector<double> values;
    double share;
    double expected;
};

TEST(BenchSupportTest, QuantileIsTheValueThatShareOfTheSortedValuesLieBelow) {
    // Traced for the upper quartile: 8 * 0.75 is index 6, which holds 7 once sorted. Several rows
    // are unsorted, so indexing the input directly would fail.
    const QuantileRow rows[] = {
        {"one value is every quantile", {7}, 0.25, 7},
        {"median of an odd count, unsorted", {5, 1, 4, 2, 3}, 0.5, 3},
        {"median of an even count is the upper middle", {4, 1, 3, 2}, 0.5, 3},
        {"lower quartile of eight", {8, 7, 6, 5, 4, 3, 2, 1}, 0.25, 3},
        {"upper quartile of eight", {1, 2, 3, 4, 5, 6, 7, 8}, 0.75, 7},
        {"share 0 is the least", {3, 1, 2}, 0, 1},
        {"share 1 is the greatest, not past it", {3, 1, 2}, 1, 3},
        {"repeated values", {2, 2, 9, 2}, 0.5, 2},
    };
    for (const QuantileRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Exact comparison of doubles works because quantile returns one of the given values and
        // never interpolates.
        EXPECT_EQ(qv::bench::quantile(row.values, row.share), row.expected);
        // Rows with share 0.5 check median as well, which must agree with quantile there.
        if (row.share == 0.5) {
            EXPECT_EQ(qv::bench::median(row.values), row.expected);
        }
    }
}

} // namespace
