#pragma once
// Finding a help book as the old help viewer did: the book is named bare ("qvbatch"), with its
// extension ("qvbatch.inf"), in any case ("QVBATCH.INF"), or by a path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::help {

inline constexpr std::string_view kDefaultBook = "qvbatch";

// The book's file name as users know it: NAME.inf for a bare NAME; NAME itself when it already
// ends in ".inf" (any case) or is a path.
std::string helpBookFileName(std::string_view name);

// The directories name is looked for in, in the order searched: those of BOOKSHELF, then the
// programs' data folder; none for a name with a '/', which is taken as a path.
std::vector<std::filesystem::path> helpBookDirectories(std::string_view name);

// The path itself for a name with a '/'. Otherwise helpBookFileName(name) and then a bare NAME,
// each looked for (ignoring case) in helpBookDirectories(name) in order. Only regular files
// count. nullopt when none is found.
std::optional<std::filesystem::path> findHelpBook(std::string_view name);

} // namespace qv::help
