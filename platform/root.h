#pragma once
// The system root: the one directory that holds the emulated machine (profile, desktop, drives,
// job output), and the folders the running programs come from.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// The user's data and configuration folders of the freedesktop base directories:
// ${XDG_DATA_HOME:-$HOME/.local/share} and ${XDG_CONFIG_HOME:-$HOME/.config}. A relative value is
// invalid and ignored, as those rules say. Do not touch the disk.
std::filesystem::path xdgDataHome();
std::filesystem::path xdgConfigHome();

// $QVBATCH_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/qvbatch. Does not touch the disk.
std::filesystem::path systemRootPath();

// Creates the root with mode 0700 when it is missing. False, with the reason in *error, when it
// cannot be created, is not a directory, or is not private to this user (isPrivateToUser).
[[nodiscard]] bool ensureSystemRoot(std::string* error = nullptr);

// False, with the reason and the fix (chmod to mode) in *error, when path is not this user's or
// may be written by the group or others: such a root or file could be changed behind the user's
// back. Used for the system root and the databases in it.
[[nodiscard]] bool isPrivateToUser(const std::filesystem::path& path, std::string_view mode,
                                   std::string* error = nullptr);

// The folder of the running program's executable (from /proc/self/exe); QVBATCH_BIN_DIR overrides.
std::filesystem::path programDirectory();

// The programs' data folder (help book, icons): $QVBATCH_DATA_DIR, else
// programDirectory()/../share/qvbatch.
std::filesystem::path dataDirectory();

} // namespace qv
