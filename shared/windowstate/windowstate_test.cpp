/*
 * Checks that a window's position record and font text survive a round trip through a real
 * profile, that each application name has its own values, and that a damaged value is told apart
 * from a failing database. The fixture opens a fresh profile for each test. The second test breaks
 * that database from outside, first its writes and then its table, while the fixture's connection
 * stays open.
 */
#include "shared/windowstate/windowstate.h"

#include "shared/profile/profile.h"
#include "testsupport/profilefixture.h"
#include "testsupport/sqlitefaults.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using WindowStateTest = test::ProfileTest;

TEST_F(WindowStateTest, PositionAndFontRoundTripPerProgram) {
    EXPECT_EQ(readWindowPosition(profile(), "QV_VIEW").state, Lookup::Absent);
    EXPECT_EQ(readWindowFont(profile(), "QV_VIEW").state, Lookup::Absent);

    WindowPositionRecord record;
    record.flags = kPositionRestored;
    record.x = 50;
    record.y = 50;
    record.cx = 450;
    record.cy = 400;
    ASSERT_TRUE(writeWindowPosition(profile(), "QV_VIEW", record));
    ASSERT_TRUE(writeWindowFont(profile(), "QV_VIEW", "12.Helv"));

    const auto position = readWindowPosition(profile(), "QV_VIEW");
    ASSERT_EQ(position.state, Lookup::Found);
    EXPECT_EQ(position.value, record);
    const auto font = readWindowFont(profile(), "QV_VIEW");
    ASSERT_EQ(font.state, Lookup::Found);
    EXPECT_EQ(font.value, "12.Helv");

    // The stored bytes are the record, whole; another program's values are its own.
    std::size_t stored = 0;
    // A null buffer of length zero asks only for the stored size, so the length is checked without
    // going through readWindowPosition.
    std::size_t length = 0;
    EXPECT_EQ(profile().queryData("QV_VIEW", kWindowPositionKey, nullptr, length, &stored),
              Lookup::Found);
    EXPECT_EQ(stored, kWindowPositionSize);
    EXPECT_EQ(readWindowPosition(profile(), "BATCHDEFAULTS").state, Lookup::Absent);
}

TEST_F(WindowStateTest, AShortRecordIsNoneAndAFailedReadIsTold) {
    ASSERT_TRUE(profile().writeData("QV_VIEW", kWindowPositionKey, "short", 5));
    EXPECT_EQ(readWindowPosition(profile(), "QV_VIEW").state, Lookup::Absent);

    std::string error;
    ASSERT_TRUE(test::refuseWrites(file(), "profile", "disk refused the write", &error)) << error;
    EXPECT_FALSE(writeWindowPosition(profile(), "QV_VIEW", {}));
    EXPECT_FALSE(writeWindowFont(profile(), "QV_VIEW", "8.Helv"));

    // The triggers above stop only writes, so the table itself has to go before the reads fail.
    // This step comes last because nothing can be stored afterwards.
    ASSERT_TRUE(test::dropTable(file(), "profile", &error)) << error;
    const auto position = readWindowPosition(profile(), "QV_VIEW");
    EXPECT_EQ(position.state, Lookup::Failed);
    EXPECT_FALSE(position.error.empty());
    EXPECT_EQ(readWindowFont(profile(), "QV_VIEW").state, Lookup::Failed);
}

} // namespace
} // namespace qv
