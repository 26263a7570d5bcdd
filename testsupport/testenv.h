#pragma once
// Test helpers: temporary directories, a temporary system root and a pinned time zone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// A fresh, empty directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets an environment variable (or unsets it when value is nullopt) and restores it on scope end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

// Makes directory the process's working directory for the scope and restores the previous one.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& directory);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path m_saved;
};

// Pins TZ for the scope and calls tzset(); restores the previous zone afterwards.
// zoneLoaded() tells whether glibc really found the zone (it falls back to UTC in silence).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_saved;
};
[[nodiscard]] bool zoneLoaded(const std::string& zone);

// A temporary system root: QVBATCH_ROOT points at a fresh directory for the scope, and the
// drive variables that could point elsewhere are cleared.
class ScopedRoot {
public:
    ScopedRoot();
    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_root;
    ScopedEnv m_bootDrive;
};

// Pins TZ at UTC, whatever the caller exported; points QVBATCH_BIN_DIR and QVBATCH_DATA_DIR at
// the build's folders and QT_QPA_PLATFORM at offscreen, these three only when unset. Nothing
// that depends on the zone may be computed before it runs (no time values in static
// initialisers). Every test main calls it first: the default
// one in qv_testsupport, the one with a QApplication in qv_testsupport_qt.
void setUpTestEnvironment();

// The build's bin folder, where the programs are.
std::filesystem::path binDirectory();
// The build's data folder, where the installed data files are made.
std::filesystem::path dataDirectory();

// A file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// Creates or replaces file (mode 0600), and the folders on its way, with bytes.
void writeFile(const std::filesystem::path& file, std::string_view bytes);
// The names of the entries of dir, sorted; none when it cannot be read.
std::vector<std::string> entryNames(const std::filesystem::path& dir);

} // namespace qv::test
