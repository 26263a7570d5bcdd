#pragma once
// Text from a file as a terminal line shows it, and the columns it takes there: for lists that
// line their columns up on a terminal whatever bytes a job wrote into its fields.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Appends text to out as a terminal can show it without being driven by it: characters of valid
// UTF-8 as they are, control characters (C0, DEL and the C1 range, U+0080 to U+009F) and every
// byte that does not start a valid UTF-8 character as appendShown (platform/quoted.h) writes a
// control byte: \n, \r, \t or \xNN. Returns the columns appended, counted as wcwidth does but
// independent of the locale: 2 for East Asian wide and fullwidth characters and emoji, 0 for
// combining marks and zero-width characters, 1 for any other; an escape takes its length.
std::size_t appendTerminalText(std::string& out, std::string_view text);

} // namespace qv
