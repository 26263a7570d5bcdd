/*
 * Writes a text to a uniquely named sibling of the target, syncs it, then gives it the final name:
 * by rename when an old file may be replaced, by link when it may not. Both public functions share
 * the temporary writer and the error formatter. The reason for a failure travels between them in
 * errno, so the unlink calls on the way save and restore it.
 */
#include "platform/atomicfile.h"

#include "platform/uniquefd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// Takes the reason from errno, so it has to run before another call changes that. The result is
// false in every case, which lets callers return it directly.
bool failWith(std::string* error, std::string_view what, const std::filesystem::path& file) {
    if (error)
        *error = std::string(what)
                     .append(" ")
                     .append(file.string())
                     .append(": ")
                     .append(std::strerror(errno));
    return false;
}

// A private temporary file beside file, holding text and flushed to disk. Its name, or an empty
// string (with errno set and nothing left behind) when it cannot be written.
std::string writeTemporaryBeside(const std::filesystem::path& file, std::string_view text) {
    std::string temporary = file.string() + ".XXXXXX";
    UniqueFd out(mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.valid())
        return {};
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t written = ::write(out.get(), text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A short write only advances done and the loop sends the rest; a write of zero bytes
        // counts as a failure, or the loop would not end.
        ok = written > 0;
        done += ok ? static_cast<std::size_t>(written) : 0;
    }
    ok = ok && ::fsync(out.get()) == 0;
    // close() stands first so that it runs after a failed write or sync too.
    ok = out.close() && ok;
    if (!ok) {
        const int savedErrno = errno;
        ::unlink(temporary.c_str());
        errno = savedErrno;
        return {};
    }
    return temporary;
}

} // namespace

bool writeFileWhole(const std::filesystem::path& file, std::string_view text, std::string* error) {
    const std::string temporary = writeTemporaryBeside(file, text);
    if (temporary.empty())
        return failWith(error, "cannot write", file);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int savedErrno = errno;
        ::unlink(temporary.c_str());
        errno = savedErrno;
        return failWith(error, "cannot replace", file);
    }
    return true;
}

bool createFileOnce(const std::filesystem::path& file, std::string_view text, std::string* error) {
    // lstat, not stat: a symbolic link of that name counts as existing even when its target is
    // missing.
    struct stat existing {};
    if (::lstat(file.c_str(), &existing) == 0)
        return true;
    const std::string temporary = writeTemporaryBeside(file, text);
    if (temporary.empty())
        return failWith(error, "cannot write", file);
    // EEXIST means another process created the file after the lstat above. Its content stays, and
    // the call still succeeds.
    const bool linked = ::link(temporary.c_str(), file.c_str()) == 0 || errno == EEXIST;
    const int savedErrno = errno;
    ::unlink(temporary.c_str());
    errno = savedErrno;
    return linked || failWith(error, "cannot create", file);
}

} // namespace qv
