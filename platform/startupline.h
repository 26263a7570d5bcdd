#pragma once
// What a line of config.sys or autoexec.bat states. One rule for every reader and writer of
// those files: a statement begins the line after blanks (and after the '@' that keeps a batch
// line from being echoed); a keyword standing later in the line (in a remark, at the end of a
// variable's name, in an option) is no statement.

#include <cstddef>
#include <string_view>

namespace qv {

// The longest start-up line (without its line end) that is read as a statement: far above what
// the old system's readers took (511 characters at a time), and well below the 128 KiB the kernel
// lets one environment variable be. A longer line is left alone, by the boot and the installer.
inline constexpr std::size_t kMaxStartupLineLength = 16384;

enum class KeywordCase { Exact, IgnoreAscii };

// text without the blanks (spaces, tabs) that begin it.
std::string_view withoutLeadingBlanks(std::string_view text);

// The line without the blanks (spaces, tabs) that begin it and without a leading '@' with its
// blanks. A view into line; everything after the statement's start, line end included, is kept.
std::string_view startupStatement(std::string_view line);

// Whether statement begins with keyword: compared exactly or ignoring ASCII case, and, when the
// keyword ends in a letter, followed by a blank, '=', a line end or nothing (so "PATH" is not
// found in "PATHEXT"). On success statement loses the keyword; otherwise it is left as it was.
[[nodiscard]] bool consumeStatementKeyword(std::string_view& statement, std::string_view keyword,
                                           KeywordCase keywordCase);

} // namespace qv
