#include "agent/scan/adopted.h"

#include "platform/processtree.h"
#include "platform/session.h"
#include "shared/batchobject/batchobject.h"

#include <csignal>
#include <unistd.h>
#include <vector>

namespace qv {

namespace {

// Sends signal to pid and to every living process below it in table.
void signalTree(pid_t pid, const std::vector<ProcessEntry>& table, int signal) {
    std::vector<pid_t> tree = descendantsOf(pid, table);
    tree.push_back(pid);
    signalProcesses(tree, signal);
}

} // namespace

bool AdoptedProcesses::collect() {
    if (m_look)
        takeIn();
    killThoseDue();
    reapEnded();
    return !m_adopted.empty();
}

void AdoptedProcesses::takeIn() {
    m_look = false;
    const pid_t self = ::getpid();
    const pid_t ownSession = ::getsid(0);
    const std::vector<ProcessEntry> table = listProcesses();
    const auto killAt = std::chrono::steady_clock::now() + kRunKillGrace;
    for (const ProcessEntry& entry : table) {
        if (entry.parent != self || entry.session == ownSession || m_adopted.contains(entry.pid) ||
            isStartedSession(entry.pid))
            continue;
        // An ended one shows no environment: it is only reaped.
        const bool ofARun = entry.living() && processEnvironmentValue(entry.pid, kRunVariable);
        m_adopted[entry.pid] = ofARun ? std::optional(killAt) : std::nullopt;
        if (ofARun)
            signalTree(entry.pid, table, SIGTERM);
    }
}

void AdoptedProcesses::killThoseDue() {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::vector<ProcessEntry>> table;
    for (auto& [pid, killAt] : m_adopted) {
        if (!killAt || now < *killAt)
            continue;
        if (!table)
            table = listProcesses();
        signalTree(pid, *table, SIGKILL);
        killAt.reset();
    }
}

void AdoptedProcesses::reapEnded() {
    std::erase_if(m_adopted, [&](const auto& adopted) {
        // Started here after all (remembered just after it was taken in): its starter reaps it.
        if (isStartedSession(adopted.first))
            return true;
        if (!reapSession(adopted.first))
            return false;
        m_look = true; // what it left running came here
        return true;
    });
}

} // namespace qv
