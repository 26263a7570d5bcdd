/*
 * Turns drive-letter and backslash paths into host paths and finds names there whatever their
 * case. Each free function makes a CaseLookup for its one call, so nothing is remembered between
 * calls; a caller holding the object shares its listings. Translation goes through
 * findIgnoringCase, which tries the exact name first and turns to findListed on a miss; findListed
 * keeps its answers, misses included, in m_listed. A search-path lookup splits and translates the
 * variable's value, drops unreachable and duplicate directories, then asks findInDirectories.
 */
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

// A name that can stand for one entry of a directory. A NUL would end the name early for the
// system calls, which would then find another file.
bool isEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool entryExists(const std::filesystem::path& path) {
    // lstat does not follow a symbolic link, so a dangling link still counts as an entry, as it
    // would in a listing.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

} // namespace

std::filesystem::path driveDirectory(char letter) {
    // The variable takes the upper-case letter, the fallback directory the lower-case one: 'd'
    // reads QVBATCH_DRIVE_D, else gives drives/d. A variable set to nothing counts as unset.
    const std::string variable = std::string("QVBATCH_DRIVE_") + asciiUpper(letter);
    if (const char* dir = std::getenv(variable.c_str()); dir != nullptr && *dir != '\0')
        return dir;
    return systemRootPath() / "drives" / std::string(1, asciiLower(letter));
}

char bootDriveLetter() {
    const char* drive = std::getenv("QVBATCH_BOOT_DRIVE");
    // An empty value needs no test of its own: drive[0] is then the terminating NUL, which is no
    // letter.
    return (drive != nullptr && isAsciiLetter(drive[0])) ? asciiUpper(drive[0]) : 'C';
}

std::filesystem::path translatePath(std::string_view text) {
    return CaseLookup().translatePath(text);
}

std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& dir,
                                                      std::string_view name) {
    return CaseLookup().findIgnoringCase(dir, name);
}

std::vector<std::filesystem::path> splitSearchPath(std::string_view value) {
    return CaseLookup().splitSearchPath(value);
}

std::optional<std::filesystem::path> searchEnvironmentPath(const char* variable,
                                                           std::string_view name) {
    CaseLookup lookup;
    return lookup.findInDirectories(lookup.searchPathDirectories(variable), name);
}

std::filesystem::path CaseLookup::translatePath(std::string_view text) {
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
    // Only the filename of the match is taken: for a bare name the lookup runs in ".", and that
    // must not show up in the result.
    if (const auto found = findIgnoringCase(parent.empty() ? "." : parent, name.native()))
        path.replace_filename(found->filename());
    return path;
}

// Appends the backslash- or slash-separated components of rest to base, each one found
// ignoring case while the directories on the way exist.
std::filesystem::path CaseLookup::appendComponents(std::filesystem::path base,
                                                   std::string_view rest) {
    // Turns false at the first component not found. Nothing below a missing directory can exist,
    // so the rest is appended as written without a lookup: with only Batch present,
    // \BATCH\NEW\File.Txt ends in Batch/NEW/File.Txt.
    bool lookingUp = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\\/");
        const std::string_view component = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Leading, doubled and trailing separators yield empty components; dropping them makes
        // "C:\" the drive directory itself.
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

std::optional<std::filesystem::path> CaseLookup::findIgnoringCase(const std::filesystem::path& dir,
                                                                  std::string_view name) {
    if (!isEntryName(name))
        return std::nullopt;
    std::filesystem::path exact = dir / name;
    if (entryExists(exact))
        return exact;
    return findListed(dir, name);
}

std::vector<std::filesystem::path> CaseLookup::splitSearchPath(std::string_view value) {
    std::vector<std::filesystem::path> dirs;
    std::string element;
    const auto flush = [&] {
        if (!element.empty())
            dirs.push_back(translatePath(element));
        element.clear();
    };
    for (const char c : value) {
        // In "C:\OS2:/bin" the first colon is kept, as element is just "C" there; the second
        // follows six characters and separates. A one-letter directory name before a ':' is
        // therefore read as a drive.
        const bool afterDriveLetter = element.size() == 1 && isAsciiLetter(element[0]);
        if (c == ';' || (c == ':' && !afterDriveLetter))
            flush();
        else
            element += c;
    }
    flush();
    return dirs;
}

std::vector<std::filesystem::path> CaseLookup::searchPathDirectories(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr)
        return {};
    std::vector<std::filesystem::path> dirs;
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (std::filesystem::path& dir : splitSearchPath(value)) {
        // Nothing can be found in a directory that cannot be reached.
        struct stat info {};
        // stat follows links, so a link to a directory gives the device and inode of its target
        // and is recognised below as a duplicate.
        if (::stat(dir.c_str(), &info) != 0)
            continue;
        const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            continue;
        ids.push_back(id);
        dirs.push_back(std::move(dir));
    }
    return dirs;
}

std::optional<std::filesystem::path>
CaseLookup::findInDirectories(const std::vector<std::filesystem::path>& dirs,
                              std::string_view name) {
    if (!isEntryName(name))
        return std::nullopt;
    // A directory before the first that holds the exact name can still hold it in another case;
    // only those are listed.
    const auto exactAt =
        std::find_if(dirs.begin(), dirs.end(),
                     [&](const std::filesystem::path& dir) { return entryExists(dir / name); });
    // If the exact name first stands in the third directory, the first two are asked for another
    // case of it, and a match there wins by coming earlier. With no exact name anywhere, exactAt
    // is the end and every directory is asked.
    for (auto dir = dirs.begin(); dir != exactAt; ++dir)
        if (auto found = findListed(*dir, name))
            return found;
    if (exactAt != dirs.end())
        return *exactAt / name;
    return std::nullopt;
}

// Every case of a name has the same first match in a listing: one listing answers them all.
std::optional<std::filesystem::path> CaseLookup::findListed(const std::filesystem::path& dir,
                                                            std::string_view name) {
    for (const Listed& listed : m_listed)
        if (listed.dir == dir && equalsIgnoringAsciiCase(listed.name, name))
            return listed.found;
    // A directory that cannot be opened or holds no match is stored with nullopt, so this object
    // will not see a file made there later under another case; findIgnoringCase still sees one
    // with the exact name.
    Listed read{dir, std::string(name), std::nullopt};
    if (const DirHandle handle(opendir(dir.c_str())); handle) {
        while (const dirent* entry = readdir(handle.get())) {
            if (equalsIgnoringAsciiCase(entry->d_name, name)) {
                read.found = dir / entry->d_name;
                break;
            }
        }
    }
    m_listed.push_back(std::move(read));
    return m_listed.back().found;
}

} // namespace qv
