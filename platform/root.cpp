#include "platform/root.h"

#include "platform/filesearch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv {

namespace {

// The variable's value, or nullptr when it is unset or empty.
const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

// $HOME, else the user's entry in /etc/passwd (read directly: getpwuid would pull the NSS
// modules into a static program).
std::filesystem::path homeDirectory() {
    if (const char* home = nonEmptyEnv("HOME"))
        return home;
    std::ifstream passwd("/etc/passwd");
    const std::string uid = std::to_string(getuid());
    for (std::string line; std::getline(passwd, line);) {
        std::vector<std::string> fields;
        std::istringstream stream(line);
        for (std::string field; std::getline(stream, field, ':');)
            fields.push_back(field);
        if (fields.size() >= 6 && fields[2] == uid && !fields[5].empty())
            return fields[5];
    }
    return "/";
}

// mkdir -p where every directory made is the user's alone.
bool makeDirectories(const std::filesystem::path& dir, std::string* error) {
    struct stat info {};
    if (stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        if (error)
            *error = dir.string() + " exists and is not a directory";
        return false;
    }
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !makeDirectories(parent, error))
        return false;
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
        if (error)
            *error = dir.string() + " exists and is not a directory";
        return false;
    }
    if (error)
        *error = "cannot create " + dir.string() + ": " + std::strerror(errno);
    return false;
}

// The base directory an XDG variable names when it holds an absolute path, else fallback under
// the home directory.
std::filesystem::path xdgBaseDirectory(const char* variable,
                                       const std::filesystem::path& fallback) {
    const char* value = nonEmptyEnv(variable);
    return (value && *value == '/') ? std::filesystem::path(value) : homeDirectory() / fallback;
}

// The class library's folder under an installed prefix.
constexpr const char* kLibraryFolder = "lib/qvbatch";

// The folder above folder: the prefix of PREFIX/bin, or PREFIX/lib of PREFIX/lib/qvbatch.
std::filesystem::path prefixOf(const std::filesystem::path& folder) {
    return (folder / "..").lexically_normal();
}

} // namespace

std::filesystem::path xdgDataHome() {
    return xdgBaseDirectory("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path xdgConfigHome() {
    return xdgBaseDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path systemRootPath() {
    if (const char* root = nonEmptyEnv("QVBATCH_ROOT"))
        return root;
    return xdgDataHome() / "qvbatch";
}

bool ensureSystemRoot(std::string* error) {
    const std::filesystem::path root = systemRootPath().lexically_normal();
    // "a/b/" has an empty last component; drop it so the parent walk sees "a/b".
    const std::filesystem::path dir =
        root.has_filename() || root == root.root_path() ? root : root.parent_path();
    if (!makeDirectories(dir, error))
        return false;
    return isPrivateToUser(dir, "700", error);
}

bool isPrivateToUser(const std::filesystem::path& path, std::string_view mode, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (error)
            *error = "cannot look at " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    // Whoever else owns it, or may write it, could put jobs, a class library or search paths
    // of their own in it, which would then run as this user.
    if (info.st_uid != ::geteuid()) {
        if (error)
            *error = path.string() + " belongs to another user (uid " +
                     std::to_string(info.st_uid) + "); use a system root of your own";
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (error)
            *error = path.string() + " may be written by others: chmod " + std::string(mode) + " " +
                     path.string();
        return false;
    }
    return true;
}

std::filesystem::path programDirectory() {
    if (const char* dir = nonEmptyEnv("QVBATCH_BIN_DIR"))
        return dir;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : programDirectoryOf(exe);
}

std::filesystem::path programDirectoryOf(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    // A window part installed in PREFIX/lib/qvbatch starts and finds what its program would.
    if (folder.filename() == std::filesystem::path(kLibraryFolder).filename() &&
        folder.parent_path().filename() == std::filesystem::path(kLibraryFolder).parent_path())
        return prefixOf(prefixOf(folder)) / "bin";
    return folder;
}

std::filesystem::path dataDirectory() {
    if (const char* dir = nonEmptyEnv("QVBATCH_DATA_DIR"))
        return dir;
    return prefixOf(programDirectory()) / "share" / "qvbatch";
}

std::filesystem::path libraryFilePath(std::string_view fileName) {
    const std::filesystem::path beside = programDirectory() / fileName;
    const std::filesystem::path installed =
        prefixOf(programDirectory()) / kLibraryFolder / fileName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(beside, ec) &&
        std::filesystem::is_regular_file(installed, ec))
        return installed;
    return beside;
}

std::optional<std::filesystem::path> programBesideClassLibrary(const std::filesystem::path& library,
                                                               std::string_view program) {
    const std::filesystem::path folder = library.parent_path();
    for (const std::filesystem::path& candidate :
         {folder / program, prefixOf(prefixOf(folder)) / "bin" / program}) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace qv
