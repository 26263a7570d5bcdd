#include "platform/filesearch.h"

#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// '*' and '?' against name, ASCII case ignored. Greedy with one backtrack point: the last
// '*' seen only ever needs to swallow one more character.
bool globMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || asciiLower(pattern[p]) == asciiLower(name[n]))) {
            ++p;
            ++n;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A regular file at path opens with flags; nothing is created and nothing waits.
bool canOpenRegularFile(const std::filesystem::path& path, int flags) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const UniqueFd file(open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The name may have been replaced between stat and open.
    return file.valid() && fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool dosWildcardMatch(std::string_view pattern, std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name[0] == '.' && (pattern.empty() || pattern[0] != '.'))
        return false;
    if (globMatch(pattern, name))
        return true;
    // "NAME.*" also matches NAME without an extension, so "*.*" matches every name.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos &&
           globMatch(pattern.substr(0, pattern.size() - 2), name);
}

std::vector<FoundEntry> searchFiles(std::string_view pathPattern) {
    std::filesystem::path dir;
    std::string_view pattern = pathPattern;
    const std::size_t separator = pathPattern.find_last_of("\\/");
    if (separator != std::string_view::npos) {
        // "\x" and "/x" search the root of the boot drive or of the file system.
        dir = translatePath(pathPattern.substr(0, separator == 0 ? 1 : separator));
        pattern = pathPattern.substr(separator + 1);
    } else if (pathPattern.size() >= 2 && isAsciiLetter(pathPattern[0]) && pathPattern[1] == ':') {
        dir = translatePath(pathPattern.substr(0, 2));
        pattern = pathPattern.substr(2);
    }
    std::vector<FoundEntry> found;
    if (pattern.empty())
        return found;
    const std::unique_ptr<DIR, DirCloser> handle(opendir(dir.empty() ? "." : dir.c_str()));
    if (!handle)
        return found;
    while (const dirent* entry = readdir(handle.get())) {
        if (!dosWildcardMatch(pattern, entry->d_name))
            continue;
        FoundEntry item;
        item.path = dir / entry->d_name;
        struct stat info {};
        if (stat(item.path.c_str(), &info) != 0)
            continue; // a dangling link names nothing that could be opened
        item.name = entry->d_name;
        item.lastWrite = static_cast<TimeValue>(info.st_mtime) & ~TimeValue{1};
        item.isDirectory = S_ISDIR(info.st_mode);
        found.push_back(std::move(item));
    }
    std::sort(found.begin(), found.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    return found;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

bool canOpenForReading(const std::filesystem::path& path) {
    return canOpenRegularFile(path, O_RDONLY);
}

bool canOpenForReadingAndWriting(const std::filesystem::path& path) {
    return canOpenRegularFile(path, O_RDWR);
}

} // namespace qv
