/*
 * Gives the calling thread a small tmpfs that no other mount namespace sees, and fills it with one
 * file until writes fail with ENOSPC. Construction stops at the first failing step and keeps the
 * reason in m_error. Namespaces belong to threads, so the object must be destroyed on the thread
 * that made it.
 */
#include "testsupport/fulldisk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace qv::test {

PrivateTmpfs::PrivateTmpfs(std::size_t bytes) {
    std::string dir = (std::filesystem::temp_directory_path() / "qvbatch-disk.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        m_error = std::string("cannot make a mount point: ") + std::strerror(errno);
        return;
    }
    m_path = dir;
    // Opened before unshare, since afterwards this path would name the new namespace and there
    // would be no way back.
    m_outside = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (m_outside < 0) {
        m_error = std::string("cannot open this thread's mount namespace: ") + std::strerror(errno);
        return;
    }
    // A namespace of this thread's own (unsharing it parts the thread from the others' folders
    // too), in which nothing mounted propagates back to the machine's.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::unshare(CLONE_NEWNS) != 0) {
        m_error = std::string("cannot make a mount namespace: ") + std::strerror(errno);
        return;
    }
    // Propagation is cut first, or the tmpfs could appear outside too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_error = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        (void)::setns(m_outside, CLONE_NEWNS);
        return;
    }
    m_mounted = true;
}

PrivateTmpfs::~PrivateTmpfs() {
    // MNT_DETACH lets the unmount succeed even while files there are open.
    if (m_mounted) {
        ::umount2(m_path.c_str(), MNT_DETACH);
        (void)::setns(m_outside, CLONE_NEWNS);
    }
    if (m_outside >= 0)
        ::close(m_outside);
    if (!m_path.empty())
        ::rmdir(m_path.c_str());
}

bool PrivateTmpfs::fill() {
    if (!made())
        return false;
    const std::string file = (m_path / "fill").string();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Large writes first, then smaller ones into what is left.
    const std::vector<char> zeros(64 * 1024, 0);
    // Each size repeats until a write fails; the single bytes use up the last partly filled page.
    for (const std::size_t size : {zeros.size(), std::size_t{4096}, std::size_t{1}}) {
        while (::write(fd, zeros.data(), size) > 0) {
        }
    }
    // Read before close, which may overwrite errno.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

void PrivateTmpfs::unfill() {
    if (made())
        ::unlink((m_path / "fill").c_str());
}

} // namespace qv::test
