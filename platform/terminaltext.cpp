#include "platform/terminaltext.h"

#include "platform/quoted.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace qv {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Marks drawn on the character before them, and characters that take no room of their own.
constexpr std::array kZeroWidth = std::to_array<Range>({
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F},   {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},   {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F},   {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0001, 0xE007F}, {0xE0100, 0xE01EF},
});

// East Asian wide and fullwidth characters, and the emoji that terminals draw two columns wide.
constexpr std::array kDoubleWidth = std::to_array<Range>({
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
});

template <std::size_t Count> bool inRanges(const std::array<Range, Count>& ranges, char32_t c) {
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), c,
                         [](char32_t value, const Range& r) { return value < r.first; });
    return after != ranges.begin() && c <= std::prev(after)->last;
}

std::size_t columnsOf(char32_t c) {
    if (inRanges(kZeroWidth, c))
        return 0;
    return inRanges(kDoubleWidth, c) ? 2 : 1;
}

// The character that starts text, with its length in bytes; nullopt when text does not start
// with a valid UTF-8 character (a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate or a value beyond U+10FFFF).
struct Decoded {
    char32_t value;
    std::size_t length;
};
std::optional<Decoded> decodeUtf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80)
        return Decoded{lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return Decoded{value, length};
}

std::size_t appendEscaped(std::string& out, std::string_view bytes) {
    const std::size_t before = out.size();
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // appendShown passes bytes above ASCII through; here each stands alone.
            static constexpr char kHex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            appendShown(out, c);
        }
    }
    return out.size() - before;
}

} // namespace

std::size_t appendTerminalText(std::string& out, std::string_view text) {
    std::size_t columns = 0;
    while (!text.empty()) {
        // Printable ASCII, nearly all of what a list shows, goes through as a run, a column a
        // byte, without decoding and looking up each character.
        const auto printable = std::find_if_not(text.begin(), text.end(),
                                                [](char c) { return c >= 0x20 && c < 0x7F; });
        if (const auto run = static_cast<std::size_t>(printable - text.begin()); run > 0) {
            out.append(text.data(), run);
            columns += run;
            text.remove_prefix(run);
            continue;
        }
        const std::optional<Decoded> decoded = decodeUtf8(text);
        const std::size_t length = decoded ? decoded->length : 1;
        const std::string_view bytes = text.substr(0, length);
        const char32_t c = decoded ? decoded->value : 0;
        if (!decoded || c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            columns += appendEscaped(out, bytes);
        } else {
            out += bytes;
            columns += columnsOf(c);
        }
        text.remove_prefix(length);
    }
    return columns;
}

} // namespace qv
