/*
 * Checks and makes directories on the drive-letter paths and copies files into them.
 * checkTargetPath resolves its path itself, one part at a time, while createDirectory and
 * CopyMatchingFiles hand theirs to translatePath. CopyMatchingFiles lists the source, picks each
 * destination name ignoring case and passes the pair to copyFileIntoPlace, which writes a
 * temporary file and renames it. No state is kept between calls. System failures travel through
 * errno, so their text has to be taken before another call can change it. CopyMatchingFiles does
 * not make the target directory; when it is missing, CreateDirectoryPath has to come first.
 */
#include "installer/filecopy/filecopy.h"

#include "platform/filesearch.h"
#include "platform/paths.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// Reads errno, so it has to be called before any clean-up that makes system calls of its own.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Returns false so that a caller can store the reason and leave in one statement. A null error
// drops the text.
bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// True for "C:" but not for "C:\", which has three characters.
bool isDriveOnly(std::string_view path) {
    return path.size() == 2 && path[1] == ':';
}

// Copies until read reports the end of the file. On false, errno still holds the reason, which the
// caller turns into its message.
bool copyBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than offered, so the rest is offered again from done: of
        // 65536 bytes with 4096 taken, the next call starts at buffer + 4096 with 61440 left. An
        // interrupted call is repeated without moving done.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += put;
        }
    }
}

// AT_EACCESS asks for the effective user and group, the ones mkdir and open are judged by; without
// it the real ones would be used.
bool mayAccess(const std::filesystem::path& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The arguments are not in the order of the struct's fields: created comes last here, so that it
// can be left out, but third in TargetPathCheck.
TargetPathCheck problemAt(TargetPathProblem problem, std::string part, std::string detail,
                          std::string created = {}) {
    return {problem, std::move(part), std::move(created), std::move(detail)};
}

std::string linkText(const std::filesystem::path& link) {
    std::error_code error;
    const std::filesystem::path leads = std::filesystem::read_symlink(link, error);
    return error ? std::string("?") : leads.string();
}

} // namespace

// Three values move down together: directory is the real place on disk, typed is the path as the
// user wrote it up to the current part, and reached is typed as of the last directory known to be
// good. For "C:\APPS\NEW" the parts taken are an empty one before the first backslash, then
// "APPS", then "NEW".
TargetPathCheck checkTargetPath(std::string_view path) {
    if (path.size() < 2 || path[1] != ':')
        return {};
    std::filesystem::path directory = driveDirectory(path[0]);
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    std::string typed(path.substr(0, 2));
    std::string reached = typed + '\\';
    for (std::size_t from = 2; from <= path.size();) {
        // Without a further backslash find gives npos, which min turns into the end of the path.
        // from then becomes size + 1 and ends the loop.
        const std::size_t to = std::min(path.find('\\', from), path.size());
        const std::string name(path.substr(from, to - from));
        from = to + 1;
        if (name.empty())
            continue;
        if (!mayAccess(directory, X_OK))
            return problemAt(TargetPathProblem::CannotEnter, reached, std::strerror(errno));
        typed.append("\\").append(name);
        const std::filesystem::path entry =
            findIgnoringCase(directory, name).value_or(directory / name);
        // lstat looks at the entry itself, so a link that leads nowhere counts as present here and
        // is reported below. With stat it would look like a part still to be made, and mkdir would
        // then fail on the link's name.
        if (::lstat(entry.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return problemAt(TargetPathProblem::CannotBeChecked, typed, std::strerror(errno));
            // The rest is made from here on.
            if (!mayAccess(directory, W_OK))
                return problemAt(TargetPathProblem::NotWritable, reached, std::strerror(errno),
                                 typed);
            return {};
        }
        // For a link, stat overwrites info with what the link leads to, so the type checks below
        // judge that. A link loop fails with another error than ENOENT and ends as
        // CannotBeChecked.
        if (S_ISLNK(info.st_mode) && ::stat(entry.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return problemAt(TargetPathProblem::DanglingLink, typed, linkText(entry));
            return problemAt(TargetPathProblem::CannotBeChecked, typed, std::strerror(errno));
        }
        if (S_ISREG(info.st_mode))
            return problemAt(TargetPathProblem::File, typed, {});
        if (!S_ISDIR(info.st_mode))
            return problemAt(TargetPathProblem::NotADirectory, typed, {});
        directory = entry;
        reached = typed;
    }
    // Reached when all the named parts exist, and for "C:\" too, which has none. Making an entry
    // in a directory takes both write and search permission on it.
    if (!mayAccess(directory, W_OK | X_OK))
        return problemAt(TargetPathProblem::NotWritable, reached, std::strerror(errno));
    return {};
}

DirectoryCreation createDirectory(std::string_view path) {
    const std::filesystem::path directory = translatePath(path);
    if (::mkdir(directory.c_str(), 0777) == 0)
        return DirectoryCreation::Created;
    return errno == ENOENT ? DirectoryCreation::MissingParent : DirectoryCreation::Failed;
}

bool CreateDirectoryPath(std::string_view path) {
    // For "C:\APPS\BATCH" the backslashes are at 2 and 7: "C:" is skipped, "C:\APPS" is made here,
    // and the whole path is left to the call after the loop, whose result is the one that counts.
    for (std::size_t at = path.find('\\'); at != std::string_view::npos;
         at = path.find('\\', at + 1)) {
        const std::string_view level = path.substr(0, at);
        // The drive itself is never made: a drive that is not there makes the path invalid.
        if (!level.empty() && !isDriveOnly(level))
            (void)createDirectory(level);
    }
    return createDirectory(path) == DirectoryCreation::Created;
}

bool copyFileIntoPlace(const std::filesystem::path& source,
                       const std::filesystem::path& destination, std::string* error) {
    // No blocking open: a pipe under the name must not stall the installer.
    const UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!from.valid())
        return fail(error, systemError("cannot open " + source.string()));
    struct stat info {};
    if (::fstat(from.get(), &info) != 0)
        return fail(error, systemError("cannot read " + source.string()));
    // Asked of the open descriptor rather than the path, so the file examined is the very one that
    // is copied.
    if (!S_ISREG(info.st_mode))
        return fail(error, source.string() + " is not a regular file");

    // Hidden while it is written, so a copy cut short is never taken for a file of the set.
    const std::string hiddenName =
        std::string(".").append(destination.filename().string()).append(".XXXXXX");
    // In the destination's own directory, because rename cannot move a file to another file
    // system. mkstemp writes the real name over the X's, so the string must be modifiable and
    // names the file from then on.
    std::string temporary = (destination.parent_path() / hiddenName).string();
    UniqueFd to(::mkstemp(temporary.data()));
    if (!to.valid())
        return fail(error,
                    systemError("cannot create a file in " + destination.parent_path().string()));
    const auto discard = [&](const std::string& why) {
        // The message is built first, since closing and unlinking may change errno.
        const std::string text = systemError(why);
        to.reset();
        ::unlink(temporary.c_str());
        return fail(error, text);
    };
    if (!copyBytes(from.get(), to.get()))
        return discard("cannot copy " + source.string());
    // mkstemp makes the file with mode 0600, so the bits must be set for others to use the copy.
    // fchmod ignores the umask, and the mask drops the set-id bits: 04755 becomes 0755.
    if (::fchmod(to.get(), info.st_mode & 0777) != 0)
        return discard("cannot set the mode of " + destination.string());
    // On disk before the name moves, so that a crash leaves the old file or the whole new one.
    if (::fsync(to.get()) != 0 || !to.close())
        return discard("cannot write " + destination.string());
    if (::rename(temporary.c_str(), destination.c_str()) != 0)
        return discard("cannot replace " + destination.string());
    return true;
}

CopyResult CopyMatchingFiles(const std::filesystem::path& sourceDirectory,
                             std::string_view targetPath, std::string_view pattern) {
    CopyResult result;
    const std::filesystem::path target = translatePath(targetPath);
    for (const FoundEntry& entry : searchFiles((sourceDirectory / pattern).string())) {
        if (entry.isDirectory)
            continue;
        // Follows links, so a link to a regular file is copied as that file's content. Other kinds
        // are passed over here because copyFileIntoPlace treats them as a failure, which would end
        // the whole run.
        struct stat info {};
        if (::stat(entry.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // The old names ignore case: BATCH.DLL replaces batch.dll rather than joining it.
        const std::filesystem::path destination =
            findIgnoringCase(target, entry.name).value_or(target / entry.name);
        std::string error;
        // The files copied before the failure stay in the target, and copied still counts them.
        if (!copyFileIntoPlace(entry.path, destination, &error)) {
            result.ok = false;
            result.failedName = entry.name;
            result.error = error;
            return result;
        }
        ++result.copied;
    }
    return result;
}

} // namespace qv
