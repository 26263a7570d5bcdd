/*
 * Checks the record's byte layout against images written out by hand. The tests start from records
 * filled with one marker byte, so a write outside a field shows up as a changed marker. Setters
 * and initJobRecord are judged by comparing whole records through sameBytes, while getters are
 * judged on bytes the setters did not produce. The last test covers texts too long for their field
 * and fields without a NUL.
 */
#include "shared/jobrecord/jobrecord.h"

#include "testsupport/testenv.h"
#include "testsupport/times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>

namespace qv {
namespace {

using Bytes = test::RecordBytes;

// Hand-built expectations: bytes placed at their offsets, independent of the code under test.
void put(Bytes& bytes, std::size_t offset, std::initializer_list<std::uint8_t> values) {
    // The range is not checked; the caller keeps offset plus the number of values inside the
    // record.
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}
// Unlike the setter, this never cuts, so the text and its NUL must fit the field.
void putText(Bytes& bytes, std::size_t offset, std::string_view text) {
    std::memcpy(bytes.data() + offset, text.data(), text.size());
    bytes[offset + text.size()] = 0;
}

using test::filled;
using test::recordOf;

// Reports the first differing offset, which names the misplaced field.
::testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
    // Both arrays have the same type and so the same length, which lets one end iterator bound the
    // search.
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a == actual.end())
        return ::testing::AssertionSuccess();
    // The bytes are cast to int so that they print as numbers rather than characters.
    return ::testing::AssertionFailure()
           << "first difference at offset " << (a - actual.begin()) << ": " << static_cast<int>(*a)
           << " instead of " << static_cast<int>(*e);
}

// Works in both directions: the setters must produce the hand-built image, then the getters must
// read the values back from it.
TEST(JobRecordLayout, FieldsSitAtTheirOffsetsLittleEndian) {
    // 0xEE marks padding and the bytes after each text's NUL, which setters must not touch.
    Bytes expected = filled(0xEE);
    put(expected, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}); // 1.5
    put(expected, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x40}); // 2.25
    put(expected, 16, {0x07, 0x00});
    put(expected, 20, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xBF}); // -0.5
    // Four characters and the NUL fill 28 to 32, so 33 to 36 must still hold the marker.
    putText(expected, 28, "op28");
    putText(expected, 37, "24/01/02\r\n08/00/00\r\nNightly");
    putText(expected, 146, "<12BATCHZZ>;");
    // The days get different values, so two swapped flags cannot go unnoticed.
    put(expected, 198, {0x01, 0x00}); // Monday
    put(expected, 200, {0x02, 0x00});
    put(expected, 202, {0x03, 0x00});
    put(expected, 204, {0x04, 0x00});
    put(expected, 206, {0x05, 0x00});
    put(expected, 208, {0x06, 0x00}); // Saturday
    put(expected, 210, {0xFF, 0xFF}); // Sunday, -1
    put(expected, 212, {0x01, 0x00});
    // The lowest 16-bit value has only its sign bit set, which shows that the sign survives the
    // unsigned helpers.
    put(expected, 214, {0x00, 0x80}); // -32768
    putText(expected, 216, "BATCHCALNAMEHolidays");
    // Four different bytes make a wrong byte order visible.
    put(expected, 380, {0x78, 0x56, 0x34, 0x12});
    putText(expected, 384, "C:\\IN\\*.TXT");
    put(expected, 640, {0x04, 0x00});
    put(expected, 644, {0x07, 0x00, 0x00, 0x00});
    put(expected, 648, {0xFE, 0xFF, 0xFF, 0x7F});
    put(expected, 652, {0x03, 0x00, 0x00, 0x00});
    put(expected, 656, {0x3C, 0x00, 0x00, 0x00});
    // 0x059F is 5 * 256 + 159 = 1439.
    put(expected, 660, {0x9F, 0x05, 0x00, 0x00});
    put(expected, 664, {0xFF, 0xFF, 0xFF, 0xFF});
    put(expected, 668, {0xEF, 0xBE, 0xAD, 0xDE});

    JobRecord record = recordOf(filled(0xEE));
    record.setRepeatAmount(1.5);
    record.setOpaque8(2.25);
    record.setRepeatType(RepeatWorkdayOfMonth);
    record.setOpaque20(-0.5);
    record.setOpaqueText28("op28");
    record.setTitleText("24/01/02\r\n08/00/00\r\nNightly");
    record.setObjectIdText("<12BATCHZZ>;");
    // Weekday n belongs at 198 + 2 * (n - 1), so Saturday's 6 lands at 208; Sunday is set apart
    // because it comes last in the record.
    for (int weekday = 1; weekday <= 6; ++weekday)
        record.setSkipFlag(weekday, static_cast<std::int16_t>(weekday));
    record.setSkipFlag(0, -1);
    record.setOnHold(1);
    record.setOpaqueFlag214(-32768);
    record.setCalendarName("BATCHCALNAMEHolidays");
    record.setNextRunTime(0x12345678);
    record.setTriggerPath("C:\\IN\\*.TXT");
    record.setTriggerCondition(FileAged);
    record.setRelatedRecord(7);
    record.setLastRunTime(0x7FFFFFFE);
    record.setDependsOn(3);
    record.setWindowStart(60);
    record.setWindowEnd(1439);
    record.setTriggerAgeMinutes(-1);
    record.setObjectHandle(0xDEADBEEF);
    // The whole record is compared, so a stray write into padding or a text's tail fails as well.
    EXPECT_TRUE(sameBytes(record.bytes(), expected));

    // Reading the hand-built image instead of the record above keeps matching mistakes in a setter
    // and its getter from cancelling out.
    const JobRecord golden = recordOf(expected);
    EXPECT_EQ(golden.repeatAmount(), 1.5);
    EXPECT_EQ(golden.opaque8(), 2.25);
    EXPECT_EQ(golden.repeatType(), RepeatWorkdayOfMonth);
    EXPECT_EQ(golden.opaque20(), -0.5);
    EXPECT_EQ(golden.opaqueText28(), "op28");
    EXPECT_EQ(golden.titleText(), "24/01/02\r\n08/00/00\r\nNightly");
    EXPECT_EQ(golden.objectIdText(), "<12BATCHZZ>;");
    EXPECT_EQ(golden.skipFlag(0), -1);
    EXPECT_EQ(golden.skipFlag(1), 1);
    EXPECT_EQ(golden.skipFlag(6), 6);
    EXPECT_EQ(golden.onHold(), 1);
    EXPECT_EQ(golden.opaqueFlag214(), -32768);
    EXPECT_EQ(golden.calendarName(), "BATCHCALNAMEHolidays");
    EXPECT_EQ(golden.nextRunTime(), 0x12345678);
    EXPECT_EQ(golden.triggerPath(), "C:\\IN\\*.TXT");
    EXPECT_EQ(golden.triggerCondition(), FileAged);
    EXPECT_EQ(golden.relatedRecord(), 7);
    EXPECT_EQ(golden.lastRunTime(), 0x7FFFFFFE);
    EXPECT_EQ(golden.dependsOn(), 3);
    EXPECT_EQ(golden.windowStart(), 60);
    EXPECT_EQ(golden.windowEnd(), 1439);
    EXPECT_EQ(golden.triggerAgeMinutes(), -1);
    EXPECT_EQ(golden.objectHandle(), 0xDEADBEEFu);
}

// Starting from marker bytes rather than zeros proves that the zero defaults are really written.
TEST(JobRecordLayout, InitSetsDefaultsAndKeepsPaddingAndTextTails) {
    Bytes expected = filled(0xEE);
    put(expected, 0, {0, 0, 0, 0, 0, 0, 0, 0});
    put(expected, 8, {0, 0, 0, 0, 0, 0, 0, 0});
    put(expected, 16, {0, 0});
    put(expected, 20, {0, 0, 0, 0, 0, 0, 0, 0});
    putText(expected, 28, " ");
    putText(expected, 37, "YY/MM/DD\r\nHH/MM/SS\r\nBatch");
    putText(expected, 146, " ");
    // Eight two-byte fields: the seven skip flags and onHold at 212.
    for (std::size_t offset = 198; offset < 214; offset += 2)
        put(expected, offset, {0, 0});
    put(expected, 214, {1, 0});
    putText(expected, 216, "Default");
    put(expected, 380, {0, 0, 0, 0});
    // Puts only a NUL at 384; the marker must remain from 385 on.
    putText(expected, 384, "");
    put(expected, 640, {0, 0});
    // Also clears windowEnd at 660, so its real default has to be put in after this loop.
    for (std::size_t offset = 644; offset < 672; offset += 4)
        put(expected, offset, {0, 0, 0, 0});
    put(expected, 660, {0xA0, 0x05, 0, 0}); // 1440

    JobRecord record = recordOf(filled(0xEE));
    // Comparing addresses shows that the same record comes back, not a copy.
    EXPECT_EQ(&initJobRecord(record), &record);
    EXPECT_TRUE(sameBytes(record.bytes(), expected));
}

TEST(JobRecordLayout, TextsAreCutToTheirFieldAndReadToTheNul) {
    JobRecord record = recordOf(filled(0xEE));
    // Of 300 characters 163 fit, and the NUL takes byte 379, the last of the field.
    record.setCalendarName(std::string(300, 'c'));
    EXPECT_EQ(record.calendarName(), std::string(163, 'c'));
    EXPECT_EQ(record.bytes()[216 + 163], 0);
    EXPECT_EQ(record.bytes()[380], 0xEE) << "nextRunTime overwritten by a long text";

    // The boundary case: a text exactly as long as the field still loses one character to the NUL.
    record.setObjectIdText(std::string(52, 'i'));
    EXPECT_EQ(record.objectIdText().size(), 51u);

    // A field filled to its end without NUL reads as its full width, never further.
    JobRecord unterminated = recordOf(filled('x'));
    // The bytes after the field are 'x' too, so a read past its end would return a longer text.
    EXPECT_EQ(unterminated.opaqueText28(), std::string(9, 'x'));
    EXPECT_EQ(unterminated.triggerPath(), std::string(256, 'x'));
}

} // namespace
} // namespace qv
