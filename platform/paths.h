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

// The lookups above for several paths taken at one moment (the settings of a start-up file, a
// search path and a file on it): a directory that has to be listed for a name is listed once for
// it, not once per lookup (C:\OS2 in each setting of config.sys). The exact name is still tried
// first each time; only what a listing answered is kept, for the object's life, so keep one no
// longer than the lookups of one moment.
class CaseLookup {
public:
    std::filesystem::path translatePath(std::string_view text);
    std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& dir,
                                                          std::string_view name);
    std::vector<std::filesystem::path> splitSearchPath(std::string_view value);

    // The directories of the environment variable's search path, translated, in order, those
    // that do not exist left out and each one only where it first stands (/bin beside /usr/bin,
    // where one links to the other, is the same directory).
    std::vector<std::filesystem::path> searchPathDirectories(const char* variable);

    // The first of dirs that holds name ignoring case, and the entry there (an exact match wins
    // in its directory), as looking in them one by one finds it; the exact name is tried in all
    // of them before any is listed, so a file of that name costs no listing of the directories
    // from its own on. nullopt when none holds it.
    std::optional<std::filesystem::path>
    findInDirectories(const std::vector<std::filesystem::path>& dirs, std::string_view name);

private:
    // The first entry of dir equal to name ignoring ASCII case, as a listing of dir answered.
    struct Listed {
        std::filesystem::path dir;
        std::string name;
        std::optional<std::filesystem::path> found;
    };
    std::optional<std::filesystem::path> findListed(const std::filesystem::path& dir,
                                                    std::string_view name);
    std::filesystem::path appendComponents(std::filesystem::path base, std::string_view rest);

    std::vector<Listed> m_listed;
};

} // namespace qv
