/*
 * Turns a window position record into its 36 bytes and back. Both directions go through putWord
 * and getWord, which work byte by byte, so neither the machine's byte order nor the alignment of
 * the data matters. The field numbers in the two functions must stay paired, since they alone fix
 * the stored layout.
 */
#include "platform/windowposition.h"

namespace qv {

namespace {

void putWord(WindowPositionBytes& bytes, std::size_t field, std::uint32_t value) {
    // Lowest byte first: 300 is 0x12C and is stored as 2C 01 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        bytes[field * 4 + i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
}

std::uint32_t getWord(const unsigned char* bytes, std::size_t field) {
    std::uint32_t value = 0;
    // Widened before the shift: as a signed int, a byte of 0x80 or more shifted by 24 would reach
    // the sign bit.
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[field * 4 + i]) << (8 * i);
    return value;
}

} // namespace

WindowPositionBytes encodeWindowPosition(const WindowPositionRecord& record) {
    WindowPositionBytes bytes{};
    putWord(bytes, 0, record.flags);
    // Height comes before width and y before x. Negative values keep their bit pattern: -10
    // becomes 0xFFFFFFF6.
    putWord(bytes, 1, static_cast<std::uint32_t>(record.cy));
    putWord(bytes, 2, static_cast<std::uint32_t>(record.cx));
    putWord(bytes, 3, static_cast<std::uint32_t>(record.y));
    putWord(bytes, 4, static_cast<std::uint32_t>(record.x));
    putWord(bytes, 5, record.insertBehind);
    putWord(bytes, 6, record.window);
    putWord(bytes, 7, record.reserved1);
    putWord(bytes, 8, record.reserved2);
    return bytes;
}

std::optional<WindowPositionRecord> decodeWindowPosition(const void* data, std::size_t length) {
    if (data == nullptr || length < kWindowPositionSize)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    WindowPositionRecord record;
    record.flags = getWord(bytes, 0);
    record.cy = static_cast<std::int32_t>(getWord(bytes, 1));
    record.cx = static_cast<std::int32_t>(getWord(bytes, 2));
    record.y = static_cast<std::int32_t>(getWord(bytes, 3));
    record.x = static_cast<std::int32_t>(getWord(bytes, 4));
    record.insertBehind = getWord(bytes, 5);
    record.window = getWord(bytes, 6);
    record.reserved1 = getWord(bytes, 7);
    record.reserved2 = getWord(bytes, 8);
    return record;
}

} // namespace qv
