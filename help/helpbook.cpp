#include "help/helpbook.h"

#include "platform/paths.h"
#include "platform/root.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace qv::help {

namespace {

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

std::optional<std::filesystem::path> findHelpBook(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        const std::filesystem::path path(name);
        if (isRegularFile(path))
            return path;
        return std::nullopt;
    }

    std::vector<std::filesystem::path> directories;
    if (const char* shelf = std::getenv("BOOKSHELF"))
        directories = splitSearchPath(shelf);
    directories.push_back(dataDirectory());

    const std::string bare(name);
    for (const std::string& candidate : {bare + ".inf", bare}) {
        for (const auto& directory : directories) {
            if (auto found = findIgnoringCase(directory, candidate); found && isRegularFile(*found))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace qv::help
