#pragma once
// A program that needs a display only for its window keeps the window in a binary of its own, its
// window part (PROGRAM-window), so that its other modes load no Qt. The program becomes its window
// part in place when a window is asked for: the same process, so whoever started the program and
// waits on it or signals it reaches the window.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// The file of program's window part: PROGRAM-window, found as libraryFilePath finds it.
std::filesystem::path windowPartPath(std::string_view program);

// Replaces this process with program's window part, run with argv (argv[0] included) and the
// environment as they are. Returns only when that fails, with why, the file named: missing, or
// not a program that can be run.
[[nodiscard]] std::string execWindowPart(std::string_view program, char* const* argv);

// What a program says when its window part cannot be run: execWindowPart's failure, that the
// installation is incomplete, and the command line that works without the window part.
std::string windowPartFailureText(std::string_view failure, std::string_view runsWithout);

} // namespace qv
