#pragma once
// A write that failed because the file system holding a file is full, said the same way by every
// module: "no space left on DEVICE", DEVICE being the file system's mount point as df shows it.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// The mount point of the file system that holds path (or its nearest existing folder): the
// highest folder above it on the same device. path itself, made absolute, when it cannot be told.
std::filesystem::path mountPointOf(const std::filesystem::path& path);

// "no space left on <mount point of path>".
std::string noSpaceText(const std::filesystem::path& path);

// Why a call on path failed with error (an errno value): noSpaceText for ENOSPC, else strerror's.
std::string fileErrorText(int error, const std::filesystem::path& path);

// Whether a failure's reason is the lack of space that noSpaceText says, wherever in the reason
// it stands (a module's reason is often wrapped in its caller's words).
bool saysNoSpace(std::string_view reason);

// Whether the file system holding path has no room left for a write of this user's: less than
// 64 KiB free for them, or no file entry. False when it cannot be told.
bool fileSystemIsFull(const std::filesystem::path& path);

} // namespace qv
