#pragma once
// The system root: the one directory that holds the emulated machine (profile, desktop, drives,
// job output), and the folders the running programs come from.
//
// An installed prefix keeps the programs in PREFIX/bin, their class library and the programs'
// window parts in PREFIX/lib/qvbatch and their data in PREFIX/share/qvbatch; the build tree has
// the same bin and share folders. The build tree and a folder the installer filled keep the class
// library and the window parts beside the programs.

#include <filesystem>
#include <optional>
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

// The programs' folder: that of the running program's executable (from /proc/self/exe), PREFIX/bin
// for a window part running from PREFIX/lib/qvbatch; QVBATCH_BIN_DIR overrides.
std::filesystem::path programDirectory();
// The programs' folder for the executable at that path, as programDirectory takes it.
std::filesystem::path programDirectoryOf(const std::filesystem::path& executable);

// A file of the running programs that no user starts by name, the class library (batch.dll) or a
// window part: beside them, else in the prefix's lib/qvbatch. The path beside them when it is in
// neither, so a failure names it.
std::filesystem::path libraryFilePath(std::string_view fileName);

// The program of the same installation as the class library at library: beside the library,
// else in the prefix's bin. nullopt when neither is an executable file.
std::optional<std::filesystem::path> programBesideClassLibrary(const std::filesystem::path& library,
                                                               std::string_view program);

// The programs' data folder (help book, icons): $QVBATCH_DATA_DIR, else
// programDirectory()/../share/qvbatch.
std::filesystem::path dataDirectory();

} // namespace qv
