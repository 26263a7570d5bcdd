#pragma once
// Outside text (an argument, a name read from a file) as a message shows it: in double quotes,
// with a quote or backslash escaped and control characters written as \n, \r, \t or \xNN, so
// that a message stays one line whatever it quotes.

#include <cstdio>
#include <string>
#include <string_view>

namespace qv {

inline std::string quotedText(std::string_view text) {
    std::string result = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
        case '\\':
            result += '\\';
            result += c;
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                result += escaped;
            } else {
                result += c;
            }
        }
    }
    result += '"';
    return result;
}

} // namespace qv
