#include "platform/paths.h"

#include "platform/ascii.h"
#include "platform/root.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace qv {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool hasDrivePrefix(std::string_view text) {
    return text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':';
}

// Appends the backslash- or slash-separated components of rest to base, each one found
// ignoring case while the directories on the way exist.
std::filesystem::path appendComponents(std::filesystem::path base, std::string_view rest) {
    bool lookingUp = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\\/");
        const std::string_view component = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (component.empty())
            continue;
        if (lookingUp && component != "." && component != "..") {
            const auto found = findIgnoringCase(base.empty() ? "." : base, component);
            lookingUp = found.has_value();
            base /= found ? found->filename() : std::filesystem::path(component);
        } else {
            base /= component;
        }
    }
    return base;
}

} // namespace

std::filesystem::path driveDirectory(char letter) {
    const std::string variable = std::string("QVBATCH_DRIVE_") + asciiUpper(letter);
    if (const char* dir = std::getenv(variable.c_str()); dir != nullptr && *dir != '\0')
        return dir;
    return systemRootPath() / "drives" / std::string(1, asciiLower(letter));
}

char bootDriveLetter() {
    const char* drive = std::getenv("QVBATCH_BOOT_DRIVE");
    return (drive != nullptr && isAsciiLetter(drive[0])) ? asciiUpper(drive[0]) : 'C';
}

std::filesystem::path translatePath(std::string_view text) {
    if (hasDrivePrefix(text))
        return appendComponents(driveDirectory(text[0]), text.substr(2));
    if (!text.empty() && text[0] == '\\')
        return appendComponents(driveDirectory(bootDriveLetter()), text);
    if (text.find('\\') != std::string_view::npos && text[0] != '/')
        return appendComponents({}, text);

    std::filesystem::path path(text);
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return path;
    const std::filesystem::path parent = path.parent_path();
    if (const auto found = findIgnoringCase(parent.empty() ? "." : parent, name.native()))
        path.replace_filename(found->filename());
    return path;
}

std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& dir,
                                                      std::string_view name) {
    // A NUL would end the name early for the system calls, which would then find another file.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path exact = dir / name;
    struct stat info {};
    if (lstat(exact.c_str(), &info) == 0)
        return exact;
    const DirHandle handle(opendir(dir.c_str()));
    if (!handle)
        return std::nullopt;
    while (const dirent* entry = readdir(handle.get())) {
        if (equalsIgnoringAsciiCase(entry->d_name, name))
            return dir / entry->d_name;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> splitSearchPath(std::string_view value) {
    std::vector<std::filesystem::path> dirs;
    std::string element;
    const auto flush = [&] {
        if (!element.empty())
            dirs.push_back(translatePath(element));
        element.clear();
    };
    for (const char c : value) {
        const bool afterDriveLetter = element.size() == 1 && isAsciiLetter(element[0]);
        if (c == ';' || (c == ':' && !afterDriveLetter))
            flush();
        else
            element += c;
    }
    flush();
    return dirs;
}

std::optional<std::filesystem::path> searchEnvironmentPath(const char* variable,
                                                           std::string_view name) {
    const char* value = std::getenv(variable);
    if (value == nullptr)
        return std::nullopt;
    // A directory named twice (/bin beside /usr/bin, where one links to the other) answers as it
    // did the first time: it is not read again.
    std::vector<std::pair<dev_t, ino_t>> searched;
    for (const std::filesystem::path& dir : splitSearchPath(value)) {
        struct stat info {};
        if (::stat(dir.c_str(), &info) == 0) {
            const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
            if (std::find(searched.begin(), searched.end(), id) != searched.end())
                continue;
            searched.push_back(id);
        }
        if (auto found = findIgnoringCase(dir, name))
            return found;
    }
    return std::nullopt;
}

} // namespace qv
