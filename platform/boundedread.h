#pragma once
// A whole input read into memory, refused past a size bound: a regular file (anything else, a
// FIFO, a device or a directory, is refused without being read) or an open descriptor such as
// standard input (read to its end or one byte past the bound).

#include <cstddef>
#include <filesystem>
#include <string>

namespace qv {

struct BoundedRead {
    std::string text;
    std::string error;     // empty when text holds the whole input
    bool tooLarge = false; // the input held more than the bound (error is then empty)
    bool ok() const { return error.empty() && !tooLarge; }
};

[[nodiscard]] BoundedRead readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes);
[[nodiscard]] BoundedRead readBoundedDescriptor(int fd, std::size_t maxBytes);

} // namespace qv
