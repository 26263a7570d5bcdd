/*
 * Checks the stored layout of the window position record against bytes written out by hand, in
 * both directions, and the refusal of data that is null or too short.
 */
#include "platform/windowposition.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPosition, EncodesTheNineFieldsLittleEndian) {
    qv::WindowPositionRecord record;
    record.flags = 0x1000;
    record.cy = 300;
    record.cx = 400;
    record.y = 100;
    // A negative coordinate shows that the sign survives the trip through unsigned words.
    record.x = -10;
    record.insertBehind = 3;
    // The top bit is set, so the shift of the highest byte is exercised too.
    record.window = 0x80000001u;
    // clang-format off
    const qv::WindowPositionBytes golden = {
        0x00, 0x10, 0x00, 0x00,   // flags
        0x2C, 0x01, 0x00, 0x00,   // cy 300
        0x90, 0x01, 0x00, 0x00,   // cx 400
        0x64, 0x00, 0x00, 0x00,   // y 100
        0xF6, 0xFF, 0xFF, 0xFF,   // x -10
        0x03, 0x00, 0x00, 0x00,   // insert behind
        0x01, 0x00, 0x00, 0x80,   // own handle
        0x00, 0x00, 0x00, 0x00,   // reserved
        0x00, 0x00, 0x00, 0x00,   // reserved
    };
    // clang-format on
    EXPECT_EQ(qv::encodeWindowPosition(record), golden);
    // Decodes the literal bytes, not the encoder's output, so that a mistake made alike in both
    // directions would still show.
    const auto decoded = qv::decodeWindowPosition(golden.data(), golden.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, record);
}

TEST(WindowPosition, RefusesShortRecords) {
    const qv::WindowPositionBytes bytes{};
    EXPECT_FALSE(qv::decodeWindowPosition(bytes.data(), 35).has_value());
    // The length alone would pass here; the null pointer is what refuses it.
    EXPECT_FALSE(qv::decodeWindowPosition(nullptr, 36).has_value());
    EXPECT_TRUE(qv::decodeWindowPosition(bytes.data(), 36).has_value());
}

} // namespace
