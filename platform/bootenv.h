#pragma once
// The emulated boot: the boot drive's start-up files and the search paths they put in force.

#include <filesystem>
#include <string>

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
// directories on every job's search paths): the text returned then says why, and how to mend it;
// it is empty otherwise.
[[nodiscard]] std::string applyBootEnvironment(BootShell shell = BootShell::Desktop);

} // namespace qv
