#include "agent/scan/scanworker.h"

#include "agent/inputs/inputs.h"
#include "agent/scan/adopted.h"
#include "agent/schedule/decision.h"
#include "platform/localtime.h"
#include "platform/processtree.h"
#include "platform/root.h"
#include "platform/session.h"
#include "platform/uniquefd.h"
#include "shared/batchobject/batchobject.h"
#include "shared/desktop/desktop.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/runhistory/runhistory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qv {

namespace {

constexpr std::string_view kOpenSetup = "OPEN=DEFAULT";
constexpr std::string_view kRefreshSetup = "TIME=REDOO";
constexpr int kDefaultInterval = 20;
constexpr std::chrono::milliseconds kReapSlice{250};

class DesktopObjectServices : public ObjectServices {
public:
    explicit DesktopObjectServices(std::unique_ptr<Desktop> desktop)
        : m_desktop(std::move(desktop)) {}

    std::uint32_t queryObject(std::string_view objectId) override {
        return WinQueryObject(*m_desktop, objectId);
    }

    std::optional<int> recordOfObject(std::uint32_t handle) override {
        const auto object = queryObjectInfo(*m_desktop, handle);
        return object ? recordNumberOfObjectId(object->objectId) : std::nullopt;
    }

    AppliedSetup setObjectData(std::uint32_t handle, std::string_view setup) override {
        AppliedSetup result;
        result.applied = WinSetObjectData(*m_desktop, handle, setup);
        result.startedSession = m_desktop->startedSession();
        if (!result.applied)
            result.error = m_desktop->lastError();
        return result;
    }

    std::optional<std::string> objectValue(std::uint32_t handle, std::string_view key) override {
        return queryObjectValue(*m_desktop, handle, key);
    }

    bool startedSince(std::uint32_t handle, int job, TimeValue since) override {
        if (!m_history && !(m_history = RunHistory::openSystemHistory(systemClock())))
            return false;
        const auto runs = m_history->runs(job, kRunsLooked);
        if (!runs) {
            m_history.reset();
            return false;
        }
        return std::any_of(runs->begin(), runs->end(), [&](const RunRecord& run) {
            return run.handle == handle && run.start >= since && run.result != RunResult::Skipped &&
                   run.result != RunResult::CouldNotStart;
        });
    }

private:
    // A start that was not written back is the job's newest, or among the newest with overlap.
    static constexpr int kRunsLooked = 20;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<RunHistory> m_history; // opened at the first due job
};

std::string statusText(TimeValue now) {
    const std::optional<LocalTime> local = toLocalTime(now);
    if (!local)
        return "00:00:00";
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local->hour, local->minute, local->second);
    return text;
}

void reportStatus(const Clock& clock, const ScanHost& host, PassPoint point) {
    if (host.statusChanged)
        host.statusChanged(statusText(clock.now()), point);
}

// One record as the pass handles it: the agent's working copy and the record as it was when the
// agent last read or wrote it, so that only the agent's own changes are written back.
class RecordPass {
public:
    RecordPass(Profile& profile, PassSettings& settings, ObjectServices& objects,
               const ScanHost& host, int number)
        : m_profile(profile), m_settings(settings), m_objects(objects), m_host(host),
          m_number(number) {}

    // stored: the record as the memory of the last read holds it, when that is what a read now
    // would give; nullptr reads it. True when the profile was written (or a write was tried).
    bool handle(TimeValue now, const JobRecord* stored);

private:
    enum class WriteBack { Written, Gone, Failed };

    WriteBack writeBack();
    void open();

    Profile& m_profile;
    PassSettings& m_settings;
    ObjectServices& m_objects;
    const ScanHost& m_host;
    const int m_number;
    JobRecord m_job;
    JobRecord m_base;
    bool m_wrote = false;
};

bool RecordPass::handle(TimeValue now, const JobRecord* stored) {
    // Always into a freshly defaulted buffer: a record stored shorter than 672 bytes must get the
    // defaults in its tail, never the previous record's bytes.
    initJobRecord(m_job);
    if (stored)
        m_job = *stored;
    else if (readJobRecord(m_profile, m_number, m_job) != Lookup::Found)
        return false; // removed since the key list was taken
    m_base = m_job;

    // One set of inputs for the whole decision about this record.
    // Only the job's own object speaks for it: its handle may reach another job's now.
    const ObjectValueReader objectValue = [this](std::string_view key) {
        const std::uint32_t handle = m_job.objectHandle();
        return m_objects.recordOfObject(handle) == m_number ? m_objects.objectValue(handle, key)
                                                            : std::nullopt;
    };
    const JobDecision decision = decideJob(m_job, now, m_settings.forRecord(m_job),
                                           gatherJobFacts(m_profile, m_job, now, objectValue));
    for (const JobStep& step : decision.steps) {
        switch (step.action) {
        case JobAction::Reschedule:
        case JobAction::ResetRule:
            m_job = step.record;
            if (step.action == JobAction::ResetRule && m_host.nextRunFailed)
                m_host.nextRunFailed(m_number);
            m_wrote = true;
            if (writeBack() == WriteBack::Gone)
                return m_wrote; // deleted meanwhile: the job is not handled further
            break;
        case JobAction::RefreshById:
            m_objects.setObjectData(m_objects.queryObject(decision.objectId), kRefreshSetup);
            break;
        case JobAction::RefreshHandle:
            m_objects.setObjectData(m_job.objectHandle(), kRefreshSetup);
            break;
        case JobAction::Open:
            open();
            break;
        case JobAction::Delete:
            m_wrote = true;
            if (deleteJobRecord(m_profile, m_number) == DeleteResult::Failed && m_host.deleteFailed)
                m_host.deleteFailed(m_number, m_profile.lastError());
            return m_wrote;
        }
    }
    return m_wrote;
}

// Starts the job, once its object and its record are known to name each other: after a deletion,
// or in a desktop made anew, the handle may reach an object that is not this job's.
void RecordPass::open() {
    const std::uint32_t handle = m_job.objectHandle();
    if (m_objects.recordOfObject(handle) != m_number) {
        if (m_host.jobStartFailed)
            m_host.jobStartFailed(m_number,
                                  "its object (handle " + std::to_string(handle) + ") is gone");
        return;
    }
    const TimeValue due = m_base.nextRunTime();
    if (due != 0 && m_objects.startedSince(handle, m_number, due)) {
        if (m_host.jobAlreadyStarted)
            m_host.jobAlreadyStarted(m_number, due);
        return;
    }
    const AppliedSetup opened = m_objects.setObjectData(handle, kOpenSetup);
    if (!opened.applied) {
        if (m_host.jobStartFailed)
            m_host.jobStartFailed(m_number, opened.error);
    } else if (m_host.jobStarted) {
        m_host.jobStarted(m_number, opened.startedSession);
    }
}

// Applies the fields the agent changed (next run time, repeat rule, the trimmed object id text
// and calendar name) to the record as stored now, in one transaction. A field that someone else
// changed since the agent read it keeps their value; every other byte stays as stored, so a
// lastRunTime written by a runner meanwhile survives.
RecordPass::WriteBack RecordPass::writeBack() {
    JobRecord written;
    const UpdateResult result = updateJobRecord(m_profile, m_number, [&](JobRecord& stored) {
        if (m_job.nextRunTime() != m_base.nextRunTime() &&
            stored.nextRunTime() == m_base.nextRunTime())
            stored.setNextRunTime(m_job.nextRunTime());
        if (m_job.repeatType() != m_base.repeatType() && stored.repeatType() == m_base.repeatType())
            stored.setRepeatType(m_job.repeatType());
        if (m_job.objectIdText() != m_base.objectIdText() &&
            stored.objectIdText() == m_base.objectIdText())
            stored.setObjectIdText(m_job.objectIdText());
        if (m_job.calendarName() != m_base.calendarName() &&
            stored.calendarName() == m_base.calendarName())
            stored.setCalendarName(m_job.calendarName());
        written = stored;
    });
    switch (result) {
    case UpdateResult::Updated:
        m_base = written;
        return WriteBack::Written;
    case UpdateResult::Missing:
        return WriteBack::Gone;
    case UpdateResult::Failed:
        break;
    }
    // The host words the failure; the pass gives the profile's reason.
    if (m_host.writeBackFailed)
        m_host.writeBackFailed(m_number, m_profile.lastError().empty() ? "the profile refused it"
                                                                       : m_profile.lastError());
    return WriteBack::Failed;
}

} // namespace

struct PassMemory::State {
    // The profile's change count when the records below were read; nullopt: nothing kept.
    std::optional<std::int64_t> readAt;
    std::vector<StoredJobRecord> records;
    std::optional<PassSettings> settings;
};

PassMemory::PassMemory() : m_state(std::make_unique<State>()) {}
PassMemory::~PassMemory() = default;

namespace {

// Whether no other connection has written the profile since memory read it.
bool unchanged(Profile& profile, const PassMemory::State& memory) {
    return memory.readAt && profile.changeCount() == memory.readAt;
}

void runPass(Profile& profile, ObjectServices& objects, const Clock& clock, const ScanHost& host,
             const std::atomic<bool>* stopRequested, PassMemory::State& memory) {
    reportStatus(clock, host, PassPoint::Begins);
    if (!unchanged(profile, memory)) {
        // The count first: a write between it and the read makes the next pass read again.
        const std::optional<std::int64_t> count = profile.changeCount();
        std::optional<std::vector<StoredJobRecord>> records = readAllJobRecords(profile);
        memory.readAt = records ? count : std::nullopt;
        memory.settings.emplace(profile);
        if (!records) {
            // One value that cannot be read fails the whole read: then each record is read at its
            // turn, and only those that cannot be read are skipped.
            records.emplace();
            const std::optional<std::vector<int>> numbers = listJobRecordNumbers(profile);
            if (!numbers && host.listFailed)
                host.listFailed(profile.lastError());
            for (const int number : numbers.value_or(std::vector<int>{}))
                records->push_back({number, {}});
        }
        memory.records = std::move(*records);
    }
    // Taken by value: the memory is forgotten as soon as this pass writes.
    const std::vector<StoredJobRecord> records = memory.records;
    PassSettings& settings = *memory.settings;
    for (const StoredJobRecord& stored : records) {
        if (stopRequested && stopRequested->load())
            return;
        lockJobRecord(stored.number);
        const bool current = unchanged(profile, memory);
        if (!current)
            memory.readAt.reset();
        if (RecordPass(profile, settings, objects, host, stored.number)
                .handle(clock.now(), current ? &stored.record : nullptr))
            memory.readAt.reset();
        unlockJobRecord(stored.number);
    }
    reportStatus(clock, host, PassPoint::Ends);
}

} // namespace

std::unique_ptr<ObjectServices> makeDesktopObjectServices(std::string* error) {
    std::unique_ptr<Desktop> desktop = Desktop::openSystemDesktop(error);
    if (!desktop)
        return nullptr;
    return std::make_unique<DesktopObjectServices>(std::move(desktop));
}

std::unique_ptr<AgentLock> AgentLock::acquire(std::string* error) {
    return acquire(error, nullptr);
}

std::unique_ptr<AgentLock> AgentLock::acquire(std::string* error, bool* heldByAnother) {
    if (heldByAnother)
        *heldByAnother = false;
    auto fail = [&](const std::string& reason) -> std::unique_ptr<AgentLock> {
        if (error)
            *error = reason;
        return nullptr;
    };
    std::string rootError;
    if (!ensureSystemRoot(&rootError))
        return fail(rootError);
    const std::filesystem::path file = agentLockPath();
    // Never through a link, and only a file: the agent writes its status into it.
    UniqueFd lock(
        ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!lock.valid())
        return fail("cannot open " + file.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(file.string() + " is not a regular file: move it away");
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        if (lockError == EWOULDBLOCK) {
            if (heldByAnother)
                *heldByAnother = true;
            return fail("an agent is already running for " + systemRootPath().string());
        }
        return fail("cannot lock " + file.string() + ": " + std::strerror(lockError));
    }
    auto agentLock = std::unique_ptr<AgentLock>(new AgentLock(std::move(lock)));
    // Who holds it is known at once; the rest follows after the first pass.
    (void)agentLock->publish({::getpid(), 0, 0, 0});
    return agentLock;
}

bool AgentLock::publish(const AgentStatus& status) {
    const bool written =
        writeAgentStatus(m_fd.get(), status, m_published ? &*m_published : nullptr);
    if (written)
        m_published = status;
    else
        m_published.reset();
    return written;
}

void runScanPass(Profile& profile, ObjectServices& objects, const Clock& clock,
                 const ScanHost& host) {
    PassMemory memory;
    runScanPass(profile, objects, clock, host, memory);
}

void runScanPass(Profile& profile, ObjectServices& objects, const Clock& clock,
                 const ScanHost& host, PassMemory& memory) {
    runPass(profile, objects, clock, host, nullptr, memory.state());
}

struct ScanWorker::Impl {
    Impl(const Clock& workerClock, ScanHost workerHost, std::unique_ptr<ObjectServices> given)
        : clock(workerClock), host(std::move(workerHost)), objects(std::move(given)) {}

    void run(std::promise<std::string>& started);
    void sleepReaping(std::chrono::seconds length);
    bool reapRunners();

    const Clock& clock;
    const ScanHost host;
    ScanHost passHost; // host, with each started runner noted in runners
    AgentLock* statusLock = nullptr;
    TimeValue since = 0;
    std::map<pid_t, int> runners; // runner -> job number; the worker thread's alone
    AdoptedProcesses adopted;     // the worker thread's alone
    std::unique_ptr<ObjectServices> objects;
    std::atomic<int> interval{kDefaultInterval};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
};

void ScanWorker::Impl::run(std::promise<std::string>& started) {
    // The profile and the desktop are connections of this thread alone.
    std::string error;
    std::unique_ptr<Profile> profile = Profile::openUserProfile(&error);
    if (!profile) {
        started.set_value("cannot open the user profile: " + error);
        return;
    }
    if (!objects) {
        objects = makeDesktopObjectServices(&error);
        if (!objects) {
            started.set_value("cannot open the desktop: " + error);
            return;
        }
    }
    passHost = host;
    passHost.jobStarted = [this](int number, pid_t runner) {
        if (runner > 0)
            runners[runner] = number;
        if (host.jobStarted)
            host.jobStarted(number, runner);
    };
    // A runner killed outright leaves its run's processes to this process, which ends them.
    setChildSubreaper(true);
    running = true;
    started.set_value({});

    since = clock.now();
    PassMemory memory;
    while (!stopRequested) {
        runPass(*profile, *objects, clock, passHost, &stopRequested, memory.state());
        const int seconds = interval.load();
        // Only for those who ask: a status that cannot be written never stops the scanning.
        if (statusLock)
            (void)statusLock->publish({::getpid(), since, seconds, clock.now()});
        if (seconds <= 0) {
            reapRunners();
            std::this_thread::yield();
            continue;
        }
        sleepReaping(std::chrono::seconds(seconds));
    }
    // Runners that have ended by now are collected; one still running outlives the worker.
    reapRunners();
    running = false;
}

// Reaps the sessions started in this process that have ended, telling the host of each job
// runner, and collects what came to this process as orphans; true while runners or adopted
// processes are left.
bool ScanWorker::Impl::reapRunners() {
    std::vector<EndedSession> ended;
    const int left = reapStartedSessions(&ended);
    if (!ended.empty())
        adopted.childEnded();
    for (const EndedSession& session : ended) {
        const auto runner = runners.find(session.pid);
        if (runner == runners.end())
            continue;
        if (host.jobEnded)
            host.jobEnded(runner->second, session.pid, session.waitStatus);
        runners.erase(runner);
    }
    const bool adoptedLeft = adopted.collect();
    return left > 0 || adoptedLeft;
}

// Runners started through the desktop by this process end on their own and nobody else reaps
// them here. While some still run, or adopted processes are left, the sleep wakes every
// kReapSlice to collect those that ended, so none stays a zombie for the rest of a long interval.
void ScanWorker::Impl::sleepReaping(std::chrono::seconds length) {
    const auto wakeAt = std::chrono::steady_clock::now() + length;
    std::unique_lock lock(mutex);
    while (!stopRequested) {
        lock.unlock();
        const bool left = reapRunners();
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        if (now >= wakeAt)
            return;
        const auto until = left ? std::min(wakeAt, now + kReapSlice) : wakeAt;
        wake.wait_until(lock, until, [&] { return stopRequested.load(); });
    }
}

ScanWorker::ScanWorker(const Clock& clock, ScanHost host, std::unique_ptr<ObjectServices> objects)
    : m_impl(std::make_unique<Impl>(clock, std::move(host), std::move(objects))) {}

ScanWorker::~ScanWorker() {
    stop();
}

void ScanWorker::publishStatusTo(AgentLock& lock) {
    m_impl->statusLock = &lock;
}

void ScanWorker::setInterval(int seconds) {
    m_impl->interval = seconds;
}

int ScanWorker::interval() const {
    return m_impl->interval;
}

bool ScanWorker::start(std::string* error) {
    if (m_impl->thread.joinable()) {
        if (error)
            *error = "the scan worker is already running";
        return false;
    }
    m_impl->stopRequested = false;
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    m_impl->thread =
        std::thread([this, promise = std::move(started)]() mutable { m_impl->run(promise); });
    const std::string reason = result.get();
    if (reason.empty())
        return true;
    m_impl->thread.join();
    if (error)
        *error = reason;
    return false;
}

void ScanWorker::stop() {
    if (!m_impl->thread.joinable())
        return;
    {
        // Set under the mutex so the worker cannot miss the wake-up between its test and its wait.
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopRequested = true;
    }
    m_impl->wake.notify_all();
    m_impl->thread.join();
}

bool ScanWorker::running() const {
    return m_impl->running;
}

} // namespace qv
