/*
 * Turns the name of a help book into a file on disk. A '/' in the name settles the course first:
 * such a name is checked as it stands, while others become one or two file names that are looked
 * for in the shelf's folders and then the data folder. The environment is read at each call, so a
 * changed BOOKSHELF takes effect at once.
 */
#include "help/helpbook.h"

#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/root.h"

#include <cstdlib>

namespace qv::help {

namespace {

constexpr std::string_view kExtension = ".inf";

bool isPath(std::string_view name) {
    return name.find('/') != std::string_view::npos;
}

// The name must be longer than the extension, which also keeps the subtraction from wrapping.
// ".inf" alone therefore has no extension.
bool hasExtension(std::string_view name) {
    return name.size() > kExtension.size() &&
           equalsIgnoringAsciiCase(name.substr(name.size() - kExtension.size()), kExtension);
}

// The error code keeps a missing or unreadable path from throwing: it is just not a file.
bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

std::string helpBookFileName(std::string_view name) {
    std::string fileName(name);
    if (!name.empty() && !isPath(name) && !hasExtension(name))
        fileName += kExtension;
    return fileName;
}

std::vector<std::filesystem::path> helpBookDirectories(std::string_view name) {
    std::vector<std::filesystem::path> directories;
    if (isPath(name))
        return directories;
    if (const char* shelf = std::getenv("BOOKSHELF"))
        directories = splitSearchPath(shelf);
    // Comes after the assignment above, which would overwrite it.
    directories.push_back(dataDirectory());
    return directories;
}

std::optional<std::filesystem::path> findHelpBook(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    if (isPath(name)) {
        const std::filesystem::path path(name);
        if (isRegularFile(path))
            return path;
        return std::nullopt;
    }

    std::vector<std::string> candidates{helpBookFileName(name)};
    // "guide" gives "guide.inf" and "guide", but "guide.inf" only itself.
    if (candidates.front() != name)
        candidates.emplace_back(name);
    const auto directories = helpBookDirectories(name);
    for (const std::string& candidate : candidates) {
        for (const auto& directory : directories) {
            if (auto found = findIgnoringCase(directory, candidate); found && isRegularFile(*found))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace qv::help
