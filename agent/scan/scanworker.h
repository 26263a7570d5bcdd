#pragma once
// The agent's scan cycle: a worker thread that passes over every job record again and again,
// starts the jobs that are due and allowed, moves them to their next run and writes them back.
// It reports to its host only through the callbacks below, called on the worker thread.

#include "agent/status/agentstatus.h"
#include "platform/clock.h"
#include "platform/uniquefd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qv {

class Profile;

// What applying a setup string to an object did.
struct AppliedSetup {
    bool applied = false;
    pid_t startedSession = 0; // the session it started (a job's runner), 0 when none
    std::string error;        // why it was not applied
};

// The desktop calls the pass makes: find an object by its id, tell which job record an object
// belongs to, apply a setup string to a handle, read a value of an object's data (nullopt when
// it has none).
class ObjectServices {
public:
    virtual ~ObjectServices() = default;
    virtual std::uint32_t queryObject(std::string_view objectId) = 0;
    // The record named by the id of the object at handle (<5BATCHZZ> names record 5); nullopt
    // when there is no such object or its id names no record.
    virtual std::optional<int> recordOfObject(std::uint32_t handle) = 0;
    virtual AppliedSetup setObjectData(std::uint32_t handle, std::string_view setup) = 0;
    virtual std::optional<std::string> objectValue(std::uint32_t handle, std::string_view key) = 0;
    // Whether a run of job was started for the object at handle at or after since (a run that
    // could not start does not count; an agent stopped between a start and its write-back leaves
    // one behind). False when nothing can tell, so that the job is started as it always was.
    virtual bool startedSince(std::uint32_t handle, int job, TimeValue since) {
        (void)handle, (void)job, (void)since;
        return false;
    }
};

// The real desktop of the system root (opened per thread as the desktop module requires), with the
// run history for startedSince.
// nullptr, with the reason in *error, when the desktop cannot be opened.
std::unique_ptr<ObjectServices> makeDesktopObjectServices(std::string* error = nullptr);

enum class PassPoint { Begins, Ends };

struct ScanHost {
    // The status text ("HH:MM:SS", local time) was rewritten: at the start and end of each pass.
    std::function<void(const std::string& status, PassPoint point)> statusChanged;
    // The next-run computation failed for record number; the job's rule was reset.
    std::function<void(int number)> nextRunFailed;
    // A record could not be written back (profile busy past its timeout, or unwritable); reason
    // is the profile's, the host words the failure.
    std::function<void(int number, const std::string& reason)> writeBackFailed;
    // The job records could not be listed: the pass handled none.
    std::function<void(const std::string& reason)> listFailed;
    // A due record without an object could not be deleted; it is kept and tried again next pass.
    std::function<void(int number, const std::string& reason)> deleteFailed;
    // A due job was started: its runner is the session runner (0 when the desktop started none).
    std::function<void(int number, pid_t runner)> jobStarted;
    // A due job was not started again: a run of it began at or after its due time (started
    // before the agent was stopped, which did not move it on). It moves on to its next run.
    std::function<void(int number, TimeValue due)> jobAlreadyStarted;
    // A due job could not be started: its object is gone (the record's handle reaches no object
    // of its own) or the desktop refused. It moves on to its next run all the same.
    std::function<void(int number, const std::string& reason)> jobStartFailed;
    // The runner of a job this worker started has ended (called by ScanWorker, not by a single
    // runScanPass); waitStatus as waitpid gives it, -1 when unknown.
    std::function<void(int number, pid_t runner, int waitStatus)> jobEnded;
};

// Holds the one-agent-per-root lock (an exclusive lock on a file in the system root) for its
// lifetime. acquire returns nullptr, with the reason, when another agent holds it.
class AgentLock {
public:
    static std::unique_ptr<AgentLock> acquire(std::string* error = nullptr);
    // As above; *heldByAnother tells a lock another agent holds from one that cannot be taken
    // (the root or the lock file unusable).
    static std::unique_ptr<AgentLock> acquire(std::string* error, bool* heldByAnother);
    AgentLock(const AgentLock&) = delete;
    AgentLock& operator=(const AgentLock&) = delete;

    // Rewrites the status text in the lock file (agent/status); false when it cannot.
    [[nodiscard]] bool publish(const AgentStatus& status);

private:
    explicit AgentLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;                          // the lock goes with it
    std::optional<AgentStatus> m_published; // what the file says, once written
};

// One pass over all records (status text first and last). Synchronous; the thread below and the
// tests both use it. Every record is visited, each read into a freshly defaulted buffer; a record
// that cannot be read is skipped. A write-back applies only the fields the pass changed
// (nextRunTime, repeatType, the trimmed objectIdText and calendarName) to the record as stored at
// that moment, in one transaction: other fields written meanwhile (lastRunTime by a runner, an
// edit) survive, and a field someone else changed since the pass read it keeps their value. A
// record deleted meanwhile is left deleted and its job is not handled further.
void runScanPass(Profile& profile, ObjectServices& objects, const Clock& clock,
                 const ScanHost& host);

// What one pass read of the profile (the records, the settings), kept for the next. While no other
// connection has written the profile since, a pass takes its records from here in place of
// reading them again; each record is taken only when nothing was written up to its turn, so a pass
// decides on what a fresh read would give. A pass that writes the profile itself reads anew next
// time. The clock and the files of file triggers are looked at on every pass as before.
class PassMemory {
public:
    PassMemory();
    ~PassMemory();
    PassMemory(const PassMemory&) = delete;
    PassMemory& operator=(const PassMemory&) = delete;

    struct State;
    State& state() { return *m_state; }

private:
    std::unique_ptr<State> m_state;
};

// One pass as above, with what the previous pass kept in memory (for one profile connection).
void runScanPass(Profile& profile, ObjectServices& objects, const Clock& clock,
                 const ScanHost& host, PassMemory& memory);

class ScanWorker {
public:
    // objects may be nullptr: the worker then makes the real desktop's on its own thread.
    ScanWorker(const Clock& clock, ScanHost host, std::unique_ptr<ObjectServices> objects = {});
    ~ScanWorker(); // stops the thread
    ScanWorker(const ScanWorker&) = delete;
    ScanWorker& operator=(const ScanWorker&) = delete;

    // After each pass, the worker puts its status (process, start, interval, the pass's end) into
    // lock's file for `qvbatch status`. Set before start; lock must outlive the worker.
    void publishStatusTo(AgentLock& lock);

    // Seconds to sleep between passes (20 until set); read once per pass just before sleeping.
    // 0 (or less) yields and goes straight on.
    void setInterval(int seconds);
    int interval() const;

    // Starts the worker thread (with its own profile connection). False with the reason when the
    // profile (or the desktop, when none was given) cannot be opened, or the worker runs already.
    // The caller holds the AgentLock. The worker reaps the sessions the desktop started in this
    // process (reapStartedSessions) after each pass and, while some still run, every quarter
    // second of its sleep, so an ended runner never lingers as a zombie. It makes this process
    // the reaper of orphans below it: what a killed runner leaves of its run is ended and reaped
    // there (agent/scan/adopted.h).
    [[nodiscard]] bool start(std::string* error = nullptr);
    // Wakes the worker from its sleep, lets the current record finish, and joins the thread.
    void stop();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qv
