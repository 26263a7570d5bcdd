#pragma once
// Decimal numbers in stored texts, read the way the old programs read them with atoi: leading
// white space, one optional sign, the digits that follow; anything else ends the number and no
// digits give 0. Independent of the locale.

#include <climits>
#include <string_view>

namespace qv {

// The leading decimal integer of text, cut to the int range when it does not fit.
constexpr int leadingDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Past the int range the number only needs to stay there.
        if (value <= INT_MAX)
            value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace qv
