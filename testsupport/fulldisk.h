#pragma once
// A real full disk for tests: a small tmpfs mounted in a mount namespace that the calling thread
// enters for the scope, so that no other process on the machine sees it; the programs the thread
// starts meanwhile see it at the same path. Mounting needs the right to (root, as on CI): without
// it the disk is not made and error() says why.

#include <cstddef>
#include <filesystem>
#include <string>

namespace qv::test {

class PrivateTmpfs {
public:
    // A tmpfs of bytes (whole pages), private to its owner.
    explicit PrivateTmpfs(std::size_t bytes = 4 * 1024 * 1024);
    // Unmounts it, goes back to the mount namespace of before and removes the mount point.
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool made() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    // The mount point, an empty folder outside the scope.
    const std::filesystem::path& path() const { return m_path; }

    // Fills the file system to its last byte with one file of zeros. False when it cannot be
    // made full.
    [[nodiscard]] bool fill();
    // Removes what fill wrote.
    void unfill();

private:
    std::filesystem::path m_path;
    std::string m_error;
    int m_outside = -1; // the mount namespace to go back to
    bool m_mounted = false;
};

} // namespace qv::test
