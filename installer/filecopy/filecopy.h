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

enum class TargetPathProblem {
    None,
    File,            // a part is a file
    NotADirectory,   // a part is something else that is no directory (a pipe, a device)
    DanglingLink,    // a part is a symbolic link to nothing
    CannotEnter,     // a directory on the way may not be entered
    NotWritable,     // the directory the rest is to be made in, or the target itself
    CannotBeChecked, // the system cannot tell (a link loop, an I/O error)
};

struct TargetPathCheck {
    TargetPathProblem problem = TargetPathProblem::None;
    std::string part;    // the part of the path at fault as typed ("C:\FILE"); "C:\" is the drive
    std::string created; // NotWritable: the part that was to be made in it; empty when it exists
    std::string detail;  // DanglingLink: where the link leads; otherwise the system's reason
    explicit operator bool() const { return problem == TargetPathProblem::None; }
};

// Walks the drive-letter path from its drive down before anything is made: each part that
// exists must be a directory (links followed) that can be entered, and the deepest one that
// exists must be writable, for the missing rest or the files to go in. A path that is no
// drive-letter path, or whose drive is not there, has no problem here: creating it says so.
[[nodiscard]] TargetPathCheck checkTargetPath(std::string_view path);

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
