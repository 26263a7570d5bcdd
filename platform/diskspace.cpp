#include "platform/diskspace.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr std::string_view kNoSpace = "no space left on ";

// path, or the nearest folder above it that exists, made absolute and free of links.
std::filesystem::path existingAncestor(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path current = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    while (!std::filesystem::exists(current, ec) && current.has_relative_path())
        current = current.parent_path();
    const std::filesystem::path canonical = std::filesystem::canonical(current, ec);
    return ec ? current : canonical;
}

} // namespace

std::filesystem::path mountPointOf(const std::filesystem::path& path) {
    std::filesystem::path current = existingAncestor(path);
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0)
        return current;
    const dev_t device = info.st_dev;
    while (current.has_relative_path()) {
        const std::filesystem::path parent = current.parent_path();
        struct stat above {};
        if (::stat(parent.c_str(), &above) != 0 || above.st_dev != device)
            break;
        current = parent;
    }
    return current;
}

std::string noSpaceText(const std::filesystem::path& path) {
    return std::string(kNoSpace) + mountPointOf(path).string();
}

std::string fileErrorText(int error, const std::filesystem::path& path) {
    return error == ENOSPC ? noSpaceText(path) : std::string(std::strerror(error));
}

bool saysNoSpace(std::string_view reason) {
    return reason.find(kNoSpace) != std::string_view::npos;
}

bool fileSystemIsFull(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(existingAncestor(path).c_str(), &info) != 0)
        return false;
    // The superuser may write into the blocks kept back for it. Less than a shared-memory index's
    // 32 KiB (what a database's first reader must write) is full for these purposes. A file
    // system without inode counts (some report 0 files) is judged by its blocks alone.
    constexpr unsigned long long kLeastRoom = 64 * 1024;
    const unsigned long long blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    return blocks * info.f_frsize < kLeastRoom || (info.f_files != 0 && info.f_favail == 0);
}

} // namespace qv
