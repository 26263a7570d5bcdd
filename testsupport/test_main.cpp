// The main of every test binary that brings none of its own: a pinned zone and no display.
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qv::test::setUpTestEnvironment();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
