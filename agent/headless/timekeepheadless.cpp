#include "agent/headless/timekeepheadless.h"

#include "agent/headless/busnotices.h"
#include "agent/headless/timekeepagent.h"
#include "agent/scan/scanworker.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/sqlite/sqlite.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace qv::timekeep {

namespace {

// SIGTERM and SIGINT are blocked in every thread (the worker inherits the mask) and taken by
// sigwait here; programs the worker starts get a fresh signal state from the session start.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    }
    ~StopSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int wait() const {
        int signal = 0;
        while (sigwait(&m_set, &signal) != 0) {
        }
        return signal;
    }

private:
    sigset_t m_set{};
    sigset_t m_previous{};
};

constexpr std::chrono::minutes kStatusLinePeriod{1};

// What the databases' caches may keep between passes. The pass keeps the records it read of
// its own, so the caches are read again only when something changed.
constexpr std::int64_t kDatabaseMemory = 256 * 1024;

// Said once at the start, so that a new user learns why nothing happens.
bool hasNoJobs(Profile& profile) {
    const auto numbers = listJobRecordNumbers(profile);
    return numbers && numbers->empty();
}

} // namespace

int runHeadless(const HeadlessOptions& options) {
    std::string error;
    int exitCode = 0;
    const auto lock = takeAgentLock(error, exitCode);
    if (!lock) {
        printLine(error);
        return exitCode;
    }
    sqlite::limitMemory(kDatabaseMemory);

    // Read once at the start. The worker has a connection of its own, so this one is closed
    // before the agent idles, and what its cache holds goes with it.
    int interval = 0;
    bool noJobs = false;
    {
        const auto profile = Profile::openUserProfile(&error);
        if (!profile) {
            printLine("cannot open the user profile: " + error);
            return 1;
        }
        interval = options.interval ? *options.interval : readScanInterval(*profile);
        noJobs = hasNoJobs(*profile);
    }

    // A journal line per job started, ended or not started: what happened, no more. The scan
    // itself is said at the first pass and then once a minute, so that a short interval does not
    // fill the journal.
    ScanHost host;
    host.statusChanged = [said = std::optional<std::chrono::steady_clock::time_point>()](
                             const std::string& status, PassPoint point) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (point == PassPoint::Ends && (!said || now - *said >= kStatusLinePeriod)) {
            printLine("last scan " + status);
            said = now;
        }
    };
    host.nextRunFailed = [](int number) {
        printLine("job record " + std::to_string(number) + ": " + kNextRunFailedText);
    };
    host.writeBackFailed = [](int number, const std::string& reason) {
        printLine(writeBackFailedText(number, reason));
    };
    // The queue outlives the worker, whose host holds it: what the last runs gathered still goes.
    printJobLines(
        host, nullptr,
        std::make_shared<notices::NoticeQueue>(makeSessionBusNoticeSender(),
                                               [](const std::string& line) { printLine(line); }));
    host.deleteFailed = [](int number, const std::string& reason) {
        printLine(deleteFailedText(number, reason));
    };
    host.listFailed = [](const std::string& reason) { printLine(listFailedText(reason)); };

    const StopSignals signals;
    ScanWorker worker(systemClock(), std::move(host));
    worker.setInterval(interval);
    worker.publishStatusTo(*lock);
    // Announced first, so that it comes before the worker's own lines.
    printLine("scanning every " + std::to_string(interval) + " seconds (system root " +
              systemRootPath().string() + ")");
    if (noJobs)
        printLine("no jobs in this system root yet; create one with: qvbatch new --name NAME "
                  "--command COMMAND");
    if (!worker.start(&error)) {
        printLine("cannot start the scan worker: " + error);
        return 1;
    }
    const int signal = signals.wait();
    worker.stop();
    printLine(std::string("stopped by ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    return 0;
}

} // namespace qv::timekeep
