#pragma once
// Outside text (an argument, a name read from a file) as a message shows it: in double quotes,
// with a quote or backslash escaped and control characters written as \n, \r, \t or \xNN, so
// that a message stays one line whatever it quotes.

#include <cstdio>
#include <string>
#include <string_view>

namespace qv {

// Appends c to out as a message shows it: a control character as \n, \r, \t or \xNN, any
// other byte as it is. So that a text from a file cannot move a terminal's cursor or colours.
inline void appendShown(std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default:
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
}

inline std::string quotedText(std::string_view text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            result += '\\';
        appendShown(result, c);
    }
    result += '"';
    return result;
}

} // namespace qv
