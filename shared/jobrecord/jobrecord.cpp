/*
 * Maps typed values onto the record's fixed byte array and back. Numbers go byte by byte through
 * loadLittleEndian and storeLittleEndian, texts through loadText and storeText, and an accessor
 * only pairs such a helper with its field's offset. The array is the only state, and a setter
 * touches nothing outside its own field, so setters may run in any order. initJobRecord is built
 * on those setters, which is why it leaves padding alone.
 */
#include "shared/jobrecord/jobrecord.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// Field offsets and text widths of the record.
enum Offset : std::size_t {
    RepeatAmountAt = 0,
    Opaque8At = 8,
    RepeatTypeAt = 16,
    // Bytes 18 and 19 belong to no field. The double at 20 is not on a multiple of eight, which is
    // harmless because the helpers work on single bytes and need no alignment.
    Opaque20At = 20,
    OpaqueText28At = 28,
    TitleTextAt = 37,
    ObjectIdTextAt = 146,
    // Start of seven two-byte flags, Monday at 198 up to Sunday at 210; skipFlagOffset computes
    // the other six, so they have no names here.
    SkipMondayAt = 198,
    OnHoldAt = 212,
    OpaqueFlag214At = 214,
    CalendarNameAt = 216,
    NextRunTimeAt = 380,
    TriggerPathAt = 384,
    TriggerConditionAt = 640,
    // The two-byte condition ends at 642, so bytes 642 and 643 are padding.
    RelatedRecordAt = 644,
    LastRunTimeAt = 648,
    DependsOnAt = 652,
    WindowStartAt = 656,
    WindowEndAt = 660,
    TriggerAgeMinutesAt = 664,
    // Takes bytes 668 to 671, which ends exactly at kJobRecordSize.
    ObjectHandleAt = 668,
};

// Widths count the closing NUL. Each text field ends where the next field starts, for example 28 +
// 9 = 37 and 216 + 164 = 380, so a larger width would let a long text run into its neighbour.
enum Width : std::size_t {
    OpaqueText28Width = 9,
    TitleTextWidth = 109,
    ObjectIdTextWidth = 52,
    CalendarNameWidth = 164,
    TriggerPathWidth = 256,
};

using Bytes = std::array<std::uint8_t, kJobRecordSize>;

// The byte at offset + i supplies bits 8i and up, so 78 56 34 12 gives 0x12345678 whatever the
// host's byte order. The offset is not checked; offset plus the type's size must stay within the
// record.
template <typename Unsigned> Unsigned loadLittleEndian(const Bytes& bytes, std::size_t offset) {
    Unsigned value = 0;
    // The byte is widened before the shift because a 64-bit value needs shifts up to 56, too far
    // for an int. The outer cast narrows 16-bit results back after integer promotion.
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
        value |= static_cast<Unsigned>(static_cast<Unsigned>(bytes[offset + i]) << (8 * i));
    return value;
}

// The type of value decides how many bytes are written, so callers must pass exactly the field's
// width.
template <typename Unsigned>
void storeLittleEndian(Bytes& bytes, std::size_t offset, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Signed values travel as their unsigned bit pattern: FF FF loads as 0xFFFF and becomes -1.
std::int16_t loadInt16(const Bytes& bytes, std::size_t offset) {
    return std::bit_cast<std::int16_t>(loadLittleEndian<std::uint16_t>(bytes, offset));
}
void storeInt16(Bytes& bytes, std::size_t offset, std::int16_t value) {
    storeLittleEndian(bytes, offset, std::bit_cast<std::uint16_t>(value));
}
std::int32_t loadInt32(const Bytes& bytes, std::size_t offset) {
    return std::bit_cast<std::int32_t>(loadLittleEndian<std::uint32_t>(bytes, offset));
}
void storeInt32(Bytes& bytes, std::size_t offset, std::int32_t value) {
    storeLittleEndian(bytes, offset, std::bit_cast<std::uint32_t>(value));
}
// The double's 64 bits are moved unchanged, with no numeric conversion; 1.5 is the pattern
// 0x3FF8000000000000.
double loadDouble(const Bytes& bytes, std::size_t offset) {
    return std::bit_cast<double>(loadLittleEndian<std::uint64_t>(bytes, offset));
}
void storeDouble(Bytes& bytes, std::size_t offset, double value) {
    storeLittleEndian(bytes, offset, std::bit_cast<std::uint64_t>(value));
}

// Returns a copy. Without a NUL the search ends at the field's width, so the text never includes
// bytes of the next field.
std::string loadText(const Bytes& bytes, std::size_t offset, std::size_t width) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(begin, std::find(begin, begin + width, '\0'));
}

// Cuts to width - 1 and writes the NUL; the bytes after it stay as they were.
void storeText(Bytes& bytes, std::size_t offset, std::size_t width, std::string_view text) {
    // One byte is reserved for the NUL: 300 characters for a width of 164 give length 163, and the
    // NUL lands on the field's last byte. An empty text writes the NUL alone.
    const std::size_t length = std::min(text.size(), width - 1);
    std::copy_n(text.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    bytes[offset + length] = 0;
}

// The skip flags are stored Monday first; weekday counts from Sunday.
std::size_t skipFlagOffset(int weekday) {
    // Sunday 0 becomes index 6 and offset 210, Monday 1 becomes index 0 and offset 198. A weekday
    // below -6 would give a negative index, so callers check validWeekday first.
    return SkipMondayAt + 2 * static_cast<std::size_t>((weekday + 6) % 7);
}

bool validWeekday(int weekday) {
    return weekday >= 0 && weekday <= 6;
}

} // namespace

double JobRecord::repeatAmount() const {
    return loadDouble(m_bytes, RepeatAmountAt);
}
void JobRecord::setRepeatAmount(double value) {
    storeDouble(m_bytes, RepeatAmountAt, value);
}
double JobRecord::opaque8() const {
    return loadDouble(m_bytes, Opaque8At);
}
void JobRecord::setOpaque8(double value) {
    storeDouble(m_bytes, Opaque8At, value);
}
std::int16_t JobRecord::repeatType() const {
    return loadInt16(m_bytes, RepeatTypeAt);
}
// Any 16-bit value is stored as given; it is not checked against RepeatType.
void JobRecord::setRepeatType(std::int16_t value) {
    storeInt16(m_bytes, RepeatTypeAt, value);
}
double JobRecord::opaque20() const {
    return loadDouble(m_bytes, Opaque20At);
}
void JobRecord::setOpaque20(double value) {
    storeDouble(m_bytes, Opaque20At, value);
}

std::string JobRecord::opaqueText28() const {
    return loadText(m_bytes, OpaqueText28At, OpaqueText28Width);
}
void JobRecord::setOpaqueText28(std::string_view text) {
    storeText(m_bytes, OpaqueText28At, OpaqueText28Width, text);
}
std::string JobRecord::titleText() const {
    return loadText(m_bytes, TitleTextAt, TitleTextWidth);
}
void JobRecord::setTitleText(std::string_view text) {
    storeText(m_bytes, TitleTextAt, TitleTextWidth, text);
}
std::string JobRecord::objectIdText() const {
    return loadText(m_bytes, ObjectIdTextAt, ObjectIdTextWidth);
}
void JobRecord::setObjectIdText(std::string_view text) {
    storeText(m_bytes, ObjectIdTextAt, ObjectIdTextWidth, text);
}

// A weekday outside 0 to 6 reads as 0, which a caller cannot tell from a stored 0.
std::int16_t JobRecord::skipFlag(int weekday) const {
    return validWeekday(weekday) ? loadInt16(m_bytes, skipFlagOffset(weekday)) : 0;
}
// A weekday outside 0 to 6 is ignored and no byte changes.
void JobRecord::setSkipFlag(int weekday, std::int16_t value) {
    if (validWeekday(weekday))
        storeInt16(m_bytes, skipFlagOffset(weekday), value);
}

std::int16_t JobRecord::onHold() const {
    return loadInt16(m_bytes, OnHoldAt);
}
void JobRecord::setOnHold(std::int16_t value) {
    storeInt16(m_bytes, OnHoldAt, value);
}
std::int16_t JobRecord::opaqueFlag214() const {
    return loadInt16(m_bytes, OpaqueFlag214At);
}
void JobRecord::setOpaqueFlag214(std::int16_t value) {
    storeInt16(m_bytes, OpaqueFlag214At, value);
}
std::string JobRecord::calendarName() const {
    return loadText(m_bytes, CalendarNameAt, CalendarNameWidth);
}
void JobRecord::setCalendarName(std::string_view text) {
    storeText(m_bytes, CalendarNameAt, CalendarNameWidth, text);
}
std::int32_t JobRecord::nextRunTime() const {
    return loadInt32(m_bytes, NextRunTimeAt);
}
void JobRecord::setNextRunTime(std::int32_t value) {
    storeInt32(m_bytes, NextRunTimeAt, value);
}
std::string JobRecord::triggerPath() const {
    return loadText(m_bytes, TriggerPathAt, TriggerPathWidth);
}
void JobRecord::setTriggerPath(std::string_view text) {
    storeText(m_bytes, TriggerPathAt, TriggerPathWidth, text);
}
std::int16_t JobRecord::triggerCondition() const {
    return loadInt16(m_bytes, TriggerConditionAt);
}
void JobRecord::setTriggerCondition(std::int16_t value) {
    storeInt16(m_bytes, TriggerConditionAt, value);
}
std::int32_t JobRecord::relatedRecord() const {
    return loadInt32(m_bytes, RelatedRecordAt);
}
void JobRecord::setRelatedRecord(std::int32_t value) {
    storeInt32(m_bytes, RelatedRecordAt, value);
}
std::int32_t JobRecord::lastRunTime() const {
    return loadInt32(m_bytes, LastRunTimeAt);
}
void JobRecord::setLastRunTime(std::int32_t value) {
    storeInt32(m_bytes, LastRunTimeAt, value);
}
std::int32_t JobRecord::dependsOn() const {
    return loadInt32(m_bytes, DependsOnAt);
}
void JobRecord::setDependsOn(std::int32_t value) {
    storeInt32(m_bytes, DependsOnAt, value);
}
std::int32_t JobRecord::windowStart() const {
    return loadInt32(m_bytes, WindowStartAt);
}
void JobRecord::setWindowStart(std::int32_t value) {
    storeInt32(m_bytes, WindowStartAt, value);
}
std::int32_t JobRecord::windowEnd() const {
    return loadInt32(m_bytes, WindowEndAt);
}
void JobRecord::setWindowEnd(std::int32_t value) {
    storeInt32(m_bytes, WindowEndAt, value);
}
std::int32_t JobRecord::triggerAgeMinutes() const {
    return loadInt32(m_bytes, TriggerAgeMinutesAt);
}
void JobRecord::setTriggerAgeMinutes(std::int32_t value) {
    storeInt32(m_bytes, TriggerAgeMinutesAt, value);
}
std::uint32_t JobRecord::objectHandle() const {
    return loadLittleEndian<std::uint32_t>(m_bytes, ObjectHandleAt);
}
// The parameter is already unsigned, so no bit_cast is needed, and its type makes the store four
// bytes wide.
void JobRecord::setObjectHandle(std::uint32_t value) {
    storeLittleEndian(m_bytes, ObjectHandleAt, value);
}

// Returns the record it was given, so the call can be chained. Two records with these defaults can
// still compare unequal, because operator== also sees the padding and old text tails kept here.
JobRecord& initJobRecord(JobRecord& record) {
    record.setRepeatAmount(0.0);
    record.setOpaque8(0.0);
    record.setRepeatType(RepeatNone);
    record.setOpaque20(0.0);
    // A single blank, not an empty text: the getter returns " ".
    record.setOpaqueText28(" ");
    record.setTitleText("YY/MM/DD\r\nHH/MM/SS\r\nBatch");
    record.setObjectIdText(" ");
    for (int weekday = 0; weekday < 7; ++weekday)
        record.setSkipFlag(weekday, 0);
    record.setOnHold(0);
    // A nonzero default, so a record with defaults differs from one that is merely zeroed.
    record.setOpaqueFlag214(1);
    record.setCalendarName("Default");
    record.setNextRunTime(0);
    // Only the first byte of the field becomes 0; the getter returns an empty text while the rest
    // of an earlier path stays in the bytes.
    record.setTriggerPath("");
    record.setTriggerCondition(FileExists);
    record.setRelatedRecord(0);
    record.setLastRunTime(0);
    record.setDependsOn(0);
    record.setWindowStart(0);
    record.setWindowEnd(1440);
    record.setTriggerAgeMinutes(0);
    record.setObjectHandle(0);
    return record;
}

} // namespace qv
