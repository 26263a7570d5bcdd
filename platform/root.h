#pragma once
// The system root: the one directory that holds the emulated machine (profile, desktop, drives,
// job output), and the folders the running programs come from.

#include <filesystem>
#include <string>

namespace qv {

// $QVBATCH_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/qvbatch. Does not touch the disk.
std::filesystem::path systemRootPath();

// Creates the root with mode 0700 when it is missing. False, with the reason in *error, when it
// cannot be created or is not a directory.
[[nodiscard]] bool ensureSystemRoot(std::string* error = nullptr);

// The folder of the running program's executable (from /proc/self/exe); QVBATCH_BIN_DIR overrides.
std::filesystem::path programDirectory();

// The programs' data folder (help book, icons): $QVBATCH_DATA_DIR, else
// programDirectory()/../share/qvbatch.
std::filesystem::path dataDirectory();

} // namespace qv
