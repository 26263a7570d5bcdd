#pragma once
// The installer's file operations on drive-letter paths ("C:\BATCH", translated as
// platform/paths.h does): creating the target directory the old way, level by level, and copying
// files so that a file in use is never overwritten in place.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

enum class DirectoryCreation {
    Created,
    MissingParent, // a directory on the way does not exist
    Failed,        // any other failure, among them: the directory exists
};

// Creates the one directory path names (its parent must exist).
[[nodiscard]] DirectoryCreation createDirectory(std::string_view path);

// Creates, in turn, the first backslash-separated component of path, the first two, and so on up
// to the whole path; failures of the leading levels are ignored (they exist already, or are the
// drive itself). True when the whole path was created.
[[nodiscard]] bool CreateDirectoryPath(std::string_view path);

// Copies the file source to destination through a temporary file in destination's directory that
// is then renamed over it: a program or library in use keeps its old file, and a failure leaves
// destination as it was. The copy keeps the source's permission bits (no set-id bits). False
// with the reason in *error.
[[nodiscard]] bool copyFileIntoPlace(const std::filesystem::path& source,
                                     const std::filesystem::path& destination,
                                     std::string* error = nullptr);

struct CopyResult {
    bool ok = true;
    int copied = 0;
    std::string failedName; // the entry whose copy failed
    std::string error;      // and why
    explicit operator bool() const { return ok; }
};

// Copies every file of sourceDirectory whose name matches pattern (DOS wildcards, "*.*" every
// name; hidden dot names are not listed) into the directory targetPath names, each under its own
// name and through copyFileIntoPlace. Directories are skipped, and so is anything that is no
// regular file (a pipe, a device). Stops at the first copy that fails. A pattern that matches
// nothing succeeds.
[[nodiscard]] CopyResult CopyMatchingFiles(const std::filesystem::path& sourceDirectory,
                                           std::string_view targetPath, std::string_view pattern);

} // namespace qv
