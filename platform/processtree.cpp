#include "platform/processtree.h"

#include "platform/uniquefd.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/prctl.h>
#include <unistd.h>

namespace qv {

namespace {

// The next blank-separated field of text as a number; false when there is none.
bool takeNumber(std::string_view& text, pid_t& number) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return false;
    text.remove_prefix(start);
    // Does not need a terminating NUL, which a string_view may lack, and reports a number too
    // large for pid_t as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must run up to a blank or the end: "12x" is refused, not read as 12.
    if (error != std::errc() || (end != text.data() + text.size() && *end != ' '))
        return false;
    // Leaves text at the blank after the number, so calls can be chained: " 7 42 3" gives 7 and
    // leaves " 42 3".
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// What can be read of a /proc file; empty when it cannot be opened. A process that ends while
// its file is read fails the read (ESRCH): what was read by then is kept, where a stream would
// throw.
std::string readWholeFile(const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd.valid())
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

std::optional<ProcessEntry> parseProcessStat(std::string_view line) {
    // The name is whatever lies between the first "(" and the last ")": it may hold either.
    const auto open = line.find(" (");
    // In "123 (a ) (b) c) R 1 2 3 0" open is 3 and close is 14, so the state is read from 16.
    const auto close = line.rfind(") ");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcessEntry entry;
    std::string_view head = line.substr(0, open);
    if (!takeNumber(head, entry.pid) || !head.empty() || entry.pid <= 0)
        return std::nullopt;
    std::string_view rest = line.substr(close + 2);
    if (rest.size() < 2 || rest[1] != ' ')
        return std::nullopt;
    entry.state = rest[0];
    rest.remove_prefix(1);
    // Read only to get past the group to the session behind it.
    pid_t group = 0;
    if (!takeNumber(rest, entry.parent) || !takeNumber(rest, group) ||
        !takeNumber(rest, entry.session))
        return std::nullopt;
    return entry;
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> table;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Skips entries such as "self", which would list a process a second time.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line = readWholeFile(entry.path() / "stat");
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (const auto process = parseProcessStat(line))
            table.push_back(*process);
    }
    return table;
}

std::vector<pid_t> descendantsOf(pid_t ancestor, const std::vector<ProcessEntry>& table) {
    // Living children by parent id, so that each step of the walk is a lookup and not another pass
    // over the table.
    std::multimap<pid_t, pid_t> children;
    for (const ProcessEntry& entry : table)
        if (entry.living())
            children.emplace(entry.parent, entry.pid);
    // Read while processes come and go, the table may link a reused id back up: each is taken
    // once.
    std::vector<pid_t> found;
    // Holds ancestor from the start, so a loop in the table cannot list it below itself.
    std::set<pid_t> seen{ancestor};
    // Breadth first, with found as both result and queue: step 0 expands ancestor, step n expands
    // found[n - 1]. The walk ends once the last one found has been expanded.
    for (std::size_t next = 0;; ++next) {
        const pid_t parent = next == 0 ? ancestor : found[next - 1];
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child)
            if (seen.insert(child->second).second)
                found.push_back(child->second);
        if (next == found.size())
            return found;
    }
}

std::optional<std::string> environmentValue(std::string_view block, std::string_view name) {
    while (!block.empty()) {
        const auto end = block.find('\0');
        const std::string_view entry = block.substr(0, end);
        // The strict size check makes sure there is a character behind the name; it must be '=',
        // so QVBATCH_R does not match "QVBATCH_RUN=17".
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        // Without this, end + 1 would wrap to 0 and an unterminated last entry would be read
        // forever.
        if (end == std::string_view::npos)
            break;
        block.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> processEnvironmentValue(pid_t pid, std::string_view name) {
    return environmentValue(
        readWholeFile(std::filesystem::path("/proc") / std::to_string(pid) / "environ"), name);
}

bool setChildSubreaper(bool on) {
    // Stays 0 when the query fails, so the result is then false. The old setting must be read
    // before the new one is made.
    int previous = 0;
    ::prctl(PR_GET_CHILD_SUBREAPER, &previous);
    ::prctl(PR_SET_CHILD_SUBREAPER, on ? 1 : 0);
    return previous != 0;
}

// Ids of 0 and below are skipped because kill takes them as process groups, or for -1 as every
// process it may signal. Signal 0 only counts those that exist.
int signalProcesses(const std::vector<pid_t>& pids, int signal) {
    int signalled = 0;
    for (const pid_t pid : pids)
        signalled += pid > 0 && ::kill(pid, signal) == 0;
    return signalled;
}

} // namespace qv
