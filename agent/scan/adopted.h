#pragma once
// The processes that come to the agent as orphans once it is their reaper (setChildSubreaper):
// those of a run whose runner was killed carry kRunVariable and are ended like the run would have
// been (SIGTERM with everything below them, SIGKILL kRunKillGrace later); every one is reaped when
// it ends, so none stays a zombie. Only children in another session that this process did not
// start (startSession) count as adopted: its own children (Qt's, a test's) are never touched.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>

namespace qv {

class AdoptedProcesses {
public:
    // A child this process started has ended: what it left running may have come here.
    void childEnded() { m_look = true; }

    // Takes in what came here since a child ended (the only time it reads /proc, besides when a
    // SIGKILL is due), starts ending the processes of runs, reaps those that have ended. Never
    // blocks. True while adopted processes are left: the caller calls again soon.
    bool collect();

private:
    void takeIn();
    void killThoseDue();
    void reapEnded();

    // Each adopted process, with when it gets SIGKILL while it is one of a run being ended.
    std::map<pid_t, std::optional<std::chrono::steady_clock::time_point>> m_adopted;
    bool m_look = false;
};

} // namespace qv
