#include "shared/batchobject/batchobject.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(BatchObjectId, NamesItsRecordAndNothingElseDoes) {
    EXPECT_EQ(batchObjectId(5), "<5BATCHZZ>");
    EXPECT_EQ(batchObjectId(87), "<87BATCHZZ>");
    for (const int number : {1, 5, 87, 2147483647})
        EXPECT_EQ(recordNumberOfObjectId(batchObjectId(number)), number);
    struct Row {
        const char* name;
        const char* id;
    };
    const Row refused[] = {
        {"template", "<QV_TEMPLATE>"},
        {"no number", "<BATCHZZ>"},
        {"zero", "<0BATCHZZ>"},
        {"leading zero", "<05BATCHZZ>"},
        {"sign", "<+5BATCHZZ>"},
        {"negative", "<-5BATCHZZ>"},
        {"with its ;", "<5BATCHZZ>;"},
        {"lower case", "<5batchzz>"},
        {"too large", "<2147483648BATCHZZ>"},
        {"blank", "< 5BATCHZZ>"},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(recordNumberOfObjectId(row.id), std::nullopt);
    }
}

} // namespace
} // namespace qv
