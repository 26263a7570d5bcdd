#pragma once
// Finding a help book as the old help viewer did: the book is named bare ("qvbatch"), with its
// extension ("qvbatch.inf"), in any case ("QVBATCH.INF"), or by a path.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::help {

inline constexpr std::string_view kDefaultBook = "qvbatch";

// A name with a '/' is taken as a path. Otherwise NAME.inf and then NAME, each looked for
// (ignoring case) in the directories of BOOKSHELF in order and then in the programs' data folder.
// Only regular files count. nullopt when none is found.
std::optional<std::filesystem::path> findHelpBook(std::string_view name);

} // namespace qv::help
