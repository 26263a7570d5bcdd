#pragma once
// Drive letters, backslash paths and names found ignoring case, as the old file systems had them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Drive X is $QVBATCH_DRIVE_X, else <root>/drives/x (lower-case letter). letter is any case.
std::filesystem::path driveDirectory(char letter);

// The boot drive's letter: $QVBATCH_BOOT_DRIVE (its first letter, upper-cased), else 'C'.
char bootDriveLetter();

// "C:\BATCH\batchlog.dat" -> <drive C>/BATCH/batchlog.dat, with every existing component found
// ignoring case; "\BATCH\x" (no drive) is taken on the boot drive; a relative "BATCH\x" stays
// relative with its backslashes turned into slashes. A plain POSIX path passes unchanged apart
// from the case lookup of its last component.
std::filesystem::path translatePath(std::string_view text);

// The entry of dir whose name equals name ignoring ASCII case; an exact match wins.
// nullopt when there is none or dir cannot be read.
std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& dir,
                                                      std::string_view name);

// A search-path variable's value split into directories, each translated. Elements are
// separated by ';' or ':' (a ':' right after a single drive letter belongs to the element);
// empty elements are dropped.
std::vector<std::filesystem::path> splitSearchPath(std::string_view value);

// Looks for name in each directory of the environment variable's search path, in order, ignoring
// case. The first match, or nullopt.
std::optional<std::filesystem::path> searchEnvironmentPath(const char* variable,
                                                           std::string_view name);

} // namespace qv
