#pragma once
// The emulated boot: the boot drive's start-up files and the search paths they put in force.

#include <filesystem>
#include <string>
#include <vector>

namespace qv {

std::filesystem::path configSysPath();   // <boot drive>/config.sys
std::filesystem::path autoexecBatPath(); // <boot drive>/autoexec.bat

// Creates the root and, when missing, a minimal config.sys (LIBPATH, SET PATH, SET DPATH,
// SET BOOKSHELF) and autoexec.bat (PATH) on the boot drive, with CR LF line ends.
// Existing files are never changed.
[[nodiscard]] bool ensureBootFiles(std::string* error = nullptr);

enum class BootShell {
    Desktop, // config.sys: SET PATH, SET DPATH and SET BOOKSHELF
    Dos,     // autoexec.bat: PATH
};

// Called first in every program's main: makes a relative $QVBATCH_ROOT and $QVBATCH_DRIVE_X
// absolute (against the working directory at start) for this program and all it starts, ensures
// the boot files, then puts the translated directories of the start-up file's settings in front of
// the inherited PATH, DPATH and BOOKSHELF (joined with ':'). Failures leave the environment as
// inherited. A start-up file that another user owns or may write is not used (it would put their
// directories on every job's search paths): the text returned then says why, and how to mend it.
// A line longer than kMaxStartupLineLength is not used, the rest of the file is: the text names
// each such line (file, line number, length, limit). Empty when nothing was left out.
[[nodiscard]] std::string applyBootEnvironment(BootShell shell = BootShell::Desktop);

// Why a program could not be started with arguments and environment (as handed to exec), for
// a start that failed with error (an errno value). For E2BIG: "the environment is too large (N
// bytes)", followed by ": line L of FILE made it so" when most of the largest variable is the
// directories a start-up line puts in front of it (as applyBootEnvironment does; the files are
// read afresh), else by ": NAME alone is N bytes"; or "the command line is too long (N bytes)"
// when an argument alone is over the kernel's limit. Otherwise strerror's text.
std::string startFailureText(int error, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment);

} // namespace qv
