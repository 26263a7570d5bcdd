/*
 * Gives tests surroundings they control: temporary directories, environment variables, a current
 * directory and a time zone, with small file helpers beside them. The scoped classes save the old
 * state when built and put it back when destroyed, so those touching the same state must end in
 * reverse order. That state belongs to the whole process, not to one thread. setUpTestEnvironment
 * lays the base once, before the tests run, and binDirectory and dataDirectory read what it left
 * in the environment.
 */
#include "testsupport/testenv.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace qv::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvbatch-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // null byte.
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::~TempDir() {
    // An exception leaving a destructor would end the program, so a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
    // The old text is copied before the change, which may invalidate getenv's pointer. A variable
    // that was unset leaves m_saved empty, so it is unset again later and not set to an empty
    // text.
    if (const char* old = std::getenv(m_name.c_str()))
        m_saved = old;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (m_saved)
        setenv(m_name.c_str(), m_saved->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::filesystem::path& directory)
    : m_saved(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(m_saved, ignored);
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
    if (const char* old = std::getenv("TZ"))
        m_saved = old;
    setenv("TZ", zone.c_str(), 1);
    // Makes the C library take up the new TZ now; localtime_r, for one, need not look at the
    // variable itself.
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_saved)
        setenv("TZ", m_saved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

bool zoneLoaded(const std::string& zone) {
    // A zone file that glibc cannot find gives UTC with the zone's name as abbreviation;
    // the file itself is the reliable sign.
    return std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone);
}

// Members are initialised in the order of their declaration, so m_dir must stay declared ahead of
// m_root, which takes its path.
ScopedRoot::ScopedRoot()
    : m_root("QVBATCH_ROOT", m_dir.path().string()),
      m_bootDrive("QVBATCH_BOOT_DRIVE", std::nullopt) {}

void setUpTestEnvironment() {
    // Always: an exported zone or the machine's own must not change what a test expects.
    setenv("TZ", "UTC", 1);
    tzset();
    // The final 0 keeps a value that is already exported, so a run can choose other directories or
    // another Qt platform.
    setenv("QVBATCH_BIN_DIR", QVBATCH_TEST_BIN_DIR, 0);
    setenv("QVBATCH_DATA_DIR", QVBATCH_TEST_DATA_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

std::filesystem::path binDirectory() {
    if (const char* dir = std::getenv("QVBATCH_BIN_DIR"))
        return dir;
    return QVBATCH_TEST_BIN_DIR;
}

std::filesystem::path dataDirectory() {
    if (const char* dir = std::getenv("QVBATCH_DATA_DIR"))
        return dir;
    return QVBATCH_TEST_DATA_DIR;
}

std::string readFile(const std::filesystem::path& file) {
    // A file that cannot be opened reads as an empty string, just like an empty one; callers that
    // poll for a file not yet written rely on this.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the permissions change.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Private whatever the umask, as the programs require of the start-up files they read.
    std::error_code ec;
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
}

std::vector<std::string> entryNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified, so sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace qv::test
