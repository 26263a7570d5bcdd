// The main of every test binary whose tests build widgets: the default main with a QApplication.
#include "testsupport/testenv.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qv::test::setUpTestEnvironment();
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
