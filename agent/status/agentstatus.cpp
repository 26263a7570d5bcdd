/*
 * Publishes a running agent's status as text in its lock file and reads it back. The writer works
 * through a descriptor its caller passes in and stores the end of the last scan also as the file's
 * modification time. The reader opens the file by path, looks in the kernel's lock list for an
 * exclusive flock on it, and parses the text only if there is one. The writer takes no lock
 * itself, so without one held elsewhere the status stays invisible to the reader.
 */
#include "agent/status/agentstatus.h"

#include "platform/root.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv {

namespace {

// Whether some process holds an exclusive flock on the file with this device and inode, as the
// kernel lists it ("1: FLOCK  ADVISORY  WRITE 1234 fe:00:10954057 0 EOF"). Read, not probed with
// a lock of our own, which could make an agent starting at that moment think another one runs.
std::optional<bool> isLockedForWriting(const struct stat& file, std::string& error) {
    std::ifstream locks("/proc/locks");
    if (!locks) {
        error = "cannot read /proc/locks";
        return std::nullopt;
    }
    char id[64];
    // Compared as a string, so it must match the kernel's form: device numbers in hex of at least
    // two digits, inode in decimal. Device 254:0 with inode 10954057 gives "fe:00:10954057".
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(file.st_dev), ::minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        // A process still waiting for a lock is listed with "->" before the kind, which shifts the
        // fields, so it does not count as a holder.
        fields >> number >> kind >> advisory >> mode >> pid >> where;
        if (kind == "FLOCK" && mode == "WRITE" && where == id)
            return true;
    }
    return false;
}

template <typename T> bool parseNumber(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that does not fit, so "12x" is refused by the end
    // check; empty and out-of-range text is refused through ec.
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::filesystem::path agentLockPath() {
    return systemRootPath() / "agent.lock";
}

// A null previous forces the text to be written. With lastScan going from 0 to 1000 the text is
// rewritten; from 1000 to 1600 only the file's time moves.
bool writeAgentStatus(int fd, const AgentStatus& status, const AgentStatus* previous) {
    // A later end of the last scan alone does not rewrite the text: the file's time says it.
    const bool sameText = previous && previous->pid == status.pid &&
                          previous->since == status.since &&
                          previous->interval == status.interval &&
                          (previous->lastScan == 0) == (status.lastScan == 0);
    if (!sameText) {
        const std::string text = "pid " + std::to_string(status.pid) + "\nsince " +
                                 std::to_string(status.since) + "\ninterval " +
                                 std::to_string(status.interval) + "\nlast scan " +
                                 std::to_string(status.lastScan) + "\n";
        // Truncating after the write cuts off the tail of a longer old text without emptying the
        // file first.
        if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
            ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
            return false;
    }
    if (status.lastScan == 0)
        return true;
    // Set after the text, because writing it moves the modification time to the present.
    const timespec times[2] = {{status.lastScan, 0}, {status.lastScan, 0}};
    return ::futimens(fd, times) == 0;
}

// An empty result with an empty error means no agent is running; with a reason in error, the
// status could not be determined.
std::optional<AgentStatus> readAgentStatus(std::string* error) {
    std::string reason;
    const auto fail = [&](const std::string& why) -> std::optional<AgentStatus> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (error)
        error->clear();
    const std::filesystem::path file = agentLockPath();
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        return errno == ENOENT ? std::nullopt : fail(file.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(file.string() + ": " + std::strerror(errno));
    const std::optional<bool> held = isLockedForWriting(info, reason);
    if (!held)
        return fail(reason);
    if (!*held)
        return std::nullopt;

    char buffer[256];
    const ssize_t size = ::pread(fd.get(), buffer, sizeof buffer - 1, 0);
    AgentStatus status;
    std::istringstream lines(std::string(buffer, size > 0 ? static_cast<std::size_t>(size) : 0));
    for (std::string line; std::getline(lines, line);) {
        // Split at the last space, since a key may contain one: "last scan 1000" gives "last scan"
        // and "1000".
        const auto space = line.rfind(' ');
        if (space == std::string::npos)
            continue;
        const std::string_view key = std::string_view(line).substr(0, space);
        const std::string_view value = std::string_view(line).substr(space + 1);
        bool parsed = true;
        if (key == "pid")
            parsed = parseNumber(value, status.pid);
        else if (key == "since")
            parsed = parseNumber(value, status.since);
        else if (key == "interval")
            parsed = parseNumber(value, status.interval);
        else if (key == "last scan")
            parsed = parseNumber(value, status.lastScan);
        // The text holds the end of the scan at its last rewrite; the file's time, a later one.
        if (key == "last scan" && parsed && status.lastScan != 0)
            status.lastScan = std::max<TimeValue>(status.lastScan, info.st_mtim.tv_sec);
        // Unknown keys leave parsed true and are ignored, while a bad number under a known key
        // rejects the whole status.
        if (!parsed)
            return fail(file.string() + ": damaged line \"" + line + "\"");
    }
    return status;
}

} // namespace qv
