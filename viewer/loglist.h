#pragma once
// The viewer's list on a terminal, `qv_view --list`: the log as the window lists it, one entry a
// line, with the window's choices as options. For ssh sessions and scripts, where there is no
// display. The window's own LogView decides what is shown, so both list the same entries.

#include <cstdio>
#include <span>
#include <string_view>

namespace qv {

// The options of `qv_view --list`, for the program's --help text: lines of at most 78 columns,
// each ending in a line feed.
std::string_view logListUsage();

// Runs `qv_view --list ...`. arguments are everything after the program name ("--list" among
// them, wherever it stands); --help prints logListUsage(). The list goes to out, a failure to err
// as one line (a wrong command line adds the pointer to --help). Returns the exit code: 0 when the
// list was printed (nothing when no entry matched), 1 when the log cannot be read or the list
// cannot be written, 2 for a wrong command line, before anything is read.
[[nodiscard]] int runLogList(std::span<const std::string_view> arguments, std::FILE* out,
                             std::FILE* err);

} // namespace qv
