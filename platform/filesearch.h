#pragma once
// Directory search with DOS wildcards, and the no-blocking opens used to test trigger files.

#include "platform/clock.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// DOS wildcard meaning, ASCII case ignored: '*' any run, '?' one character, "*.*" every name
// (extensionless ones included). A name with a leading dot is hidden and matches only a pattern
// that itself starts with a dot. "." and ".." never match.
bool dosWildcardMatch(std::string_view pattern, std::string_view name);

struct FoundEntry {
    std::filesystem::path path;
    std::string name;
    TimeValue lastWrite = 0; // modification time, rounded down to the old two-second resolution
    bool isDirectory = false;
};

// Files and directories matching pathPattern (translated like translatePath; wildcards only in the
// last component). Empty when nothing matches or the directory cannot be read.
std::vector<FoundEntry> searchFiles(std::string_view pathPattern);

// A regular file this user may execute.
bool isExecutableFile(const std::filesystem::path& path);

// Opens a regular file for reading (or reading and writing) without creating it and without
// blocking (a FIFO never stalls the caller), then closes it. False for anything that is not a
// regular file that can be so opened.
bool canOpenForReading(const std::filesystem::path& path);
bool canOpenForReadingAndWriting(const std::filesystem::path& path);

} // namespace qv
