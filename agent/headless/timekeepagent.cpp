#include "agent/headless/timekeepagent.h"

#include "agent/notices/notices.h"
#include "agent/scan/scanworker.h"
#include "platform/ascii.h"
#include "platform/decimal.h"
#include "platform/diskspace.h"
#include "platform/journalline.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "platform/timetext.h"
#include "shared/batchobject/batchobject.h"
#include "shared/desktop/desktop.h"
#include "shared/profile/profile.h"
#include "shared/runhistory/runhistory.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace qv::timekeep {

std::string writeBackFailedText(int number, const std::string& reason) {
    return "The job record " + std::to_string(number) + " could not be written back (" + reason +
           "). Its next run time is unchanged, so the job may be started again at the next scan.";
}

std::string listFailedText(const std::string& reason) {
    return "The job records could not be read (" + reason +
           "). No job was started; reading them is tried again at the next scan.";
}

std::string deleteFailedText(int number, const std::string& reason) {
    return "The job record " + std::to_string(number) +
           " has no object and could not be deleted (" + reason +
           "). It is kept, and deleting it is tried again at the next scan.";
}

std::string intervalNotSavedText(const std::string& reason) {
    return "The checking interval could not be saved (" + reason +
           "). The next start uses the one saved before.";
}

void printLine(const std::string& text) {
    writeJournalLine("timekeep: " + text);
}

namespace {

// What the run history says of the starts and runs the worker reports, read on the worker thread
// (the history is opened at the first need, and again after a failure). A history that cannot be
// used is said once per pass, not once per job: the jobs run all the same.
class RunTeller {
public:
    // The newest row of job that runner wrote; for runner 0 (the class started none), its newest
    // skip. nullopt when there is none or the history cannot be read.
    std::optional<RunRecord> rowOf(int job, pid_t runner) {
        if (!m_history && !(m_history = RunHistory::openSystemHistory(systemClock(), &m_failure)))
            return std::nullopt;
        const auto runs = m_history->runs(job, kRowsLooked);
        if (!runs) {
            m_failure = m_history->lastError();
            m_history.reset();
            return std::nullopt;
        }
        for (const RunRecord& run : *runs)
            if (runner > 0 ? run.runner == runner : run.result == RunResult::Skipped)
                return run;
        return std::nullopt;
    }
    // The failure since the last call, once.
    std::string takeFailure() { return std::exchange(m_failure, {}); }

private:
    // A runner's row is among its job's newest even when runs overlap.
    static constexpr int kRowsLooked = 20;
    std::unique_ptr<RunHistory> m_history;
    std::string m_failure;
};

// The jobs that could not start for lack of space, said once each: the scan tries them at every
// pass (the record that would move them on cannot be written either), and a full disk says the
// same at each try.
class SpaceKeptBack {
public:
    explicit SpaceKeptBack(std::function<void(const std::string&)> notice)
        : m_notice(std::move(notice)) {}
    // True the first time for job since it last started.
    bool first(int job, const std::string& line) {
        if (!m_jobs.insert(job).second)
            return false;
        if (m_jobs.size() == 1 && m_notice)
            m_notice(line);
        return true;
    }
    bool keptBack(int job) const { return m_jobs.contains(job); }
    void started(int job) {
        if (m_jobs.erase(job) != 0 && m_jobs.empty() && m_notice)
            m_notice({});
    }

private:
    std::set<int> m_jobs;
    std::function<void(const std::string&)> m_notice;
};

// The ends of runs that their jobs want a desktop notice of, with what the notice shows of the job
// (read from its object on the worker thread, the desktop opened at the first end).
class RunNotices {
public:
    explicit RunNotices(std::shared_ptr<notices::NoticeQueue> queue) : m_queue(std::move(queue)) {}

    void ended(const RunRecord& run) {
        if (!m_queue || !run.finalResult())
            return;
        if (!m_desktop)
            m_desktop = Desktop::openSystemDesktop();
        const auto value = [&](const char* key) {
            return m_desktop ? queryObjectValue(*m_desktop, run.handle, key) : std::nullopt;
        };
        if (!notices::wanted(value(kJobNotifyKey).value_or(kNotifyFailure), run))
            return;
        notices::EndedRun ended{run, value(kJobNameKey).value_or(""), std::nullopt, iconOf(run)};
        if (run.runner > 0) {
            std::filesystem::path output =
                systemRootPath() / "output" /
                runOutputName(run.job, run.start, run.runner, run.attempt);
            std::error_code ec;
            if (std::filesystem::is_regular_file(output, ec))
                ended.output = std::move(output);
        }
        m_queue->add(std::move(ended));
    }

private:
    // The object's own icon file ("ICONFILE=" in its setup), else the agent's.
    std::string iconOf(const RunRecord& run) {
        if (m_desktop) {
            if (const auto object = queryObjectInfo(*m_desktop, run.handle)) {
                for (const SetupItem& item :
                     parseSetupString(object->setup).value_or(std::vector<SetupItem>{}))
                    if (equalsIgnoringAsciiCase(item.key, "ICONFILE") && !item.value.empty())
                        return item.value;
            }
        }
        if (!m_agentIcon)
            m_agentIcon = agentIconFile().value_or(std::filesystem::path()).string();
        return *m_agentIcon;
    }

    std::shared_ptr<notices::NoticeQueue> m_queue;
    std::unique_ptr<Desktop> m_desktop;
    std::optional<std::string> m_agentIcon;
};

// A skip is said at the first start it turns away, not at every pass that finds the run going.
void tellSkip(const std::string& job, const RunRecord& skip) {
    if (skip.code <= 1)
        printLine(job + " " + runEndText(skip));
}

} // namespace

void printJobLines(ScanHost& host, std::function<void(const std::string& notice)> spaceNotice,
                   std::shared_ptr<notices::NoticeQueue> notices) {
    const auto teller = std::make_shared<RunTeller>();
    const auto notifier = std::make_shared<RunNotices>(std::move(notices));
    const auto space = std::make_shared<SpaceKeptBack>(std::move(spaceNotice));
    host.jobStarted = [teller, space](int number, pid_t runner) {
        space->started(number);
        const std::string job = "job " + std::to_string(number);
        if (runner > 0) {
            printLine(job + " started (runner " + std::to_string(runner) + ")");
            return;
        }
        // The class started no runner: the start was skipped, and the history says why.
        if (const auto skip = teller->rowOf(number, 0))
            tellSkip(job, *skip);
        else
            printLine(job + " started");
    };
    host.jobEnded = [teller, notifier](int number, pid_t runner, int waitStatus) {
        const std::string job = "job " + std::to_string(number);
        if (const auto run = teller->rowOf(number, runner);
            run && run->result != RunResult::Running) {
            if (run->result == RunResult::Skipped)
                tellSkip(job, *run);
            else
                printLine(job + " " + runEndText(*run));
            notifier->ended(*run);
        } else if (waitStatus >= 0 && WIFEXITED(waitStatus)) {
            printLine(job + " ended, exit status " + std::to_string(WEXITSTATUS(waitStatus)));
        } else if (waitStatus >= 0 && WIFSIGNALED(waitStatus)) {
            printLine(job + " ended by signal " + std::to_string(WTERMSIG(waitStatus)));
        } else {
            printLine(job + " ended");
        }
    };
    host.jobStartFailed = [space](int number, const std::string& reason) {
        std::string line = "job " + std::to_string(number) + " could not start: " + reason;
        if (saysNoSpace(reason)) {
            line += " (said once, until it has started again)";
            if (!space->first(number, line))
                return;
        }
        printLine(line);
    };
    if (const auto writeBackFailed = host.writeBackFailed) {
        host.writeBackFailed = [space, writeBackFailed](int number, const std::string& reason) {
            if (!(saysNoSpace(reason) && space->keptBack(number)))
                writeBackFailed(number, reason);
        };
    }
    host.jobAlreadyStarted = [](int number, TimeValue due) {
        printLine("job " + std::to_string(number) + " was started for its run of " +
                  localTimeText(due) + " already: moved on without starting it again");
    };
    const auto passEnded = host.statusChanged;
    host.statusChanged = [teller, passEnded](const std::string& status, PassPoint point) {
        if (point == PassPoint::Ends) {
            if (const std::string failure = teller->takeFailure(); !failure.empty())
                printLine(unusableHistoryText(failure));
        }
        if (passEnded)
            passEnded(status, point);
    };
}

std::unique_ptr<AgentLock> takeAgentLock(std::string& message, int& exitCode) {
    std::string error;
    if (!ensureSystemRoot(&error)) {
        message = "not started: cannot use the system root: " + error;
        exitCode = 1;
        return nullptr;
    }
    bool heldByAnother = false;
    auto lock = AgentLock::acquire(&error, &heldByAnother);
    if (!lock) {
        message = "not started: " + error;
        exitCode = heldByAnother ? kAlreadyRunningExitCode : 1;
    }
    return lock;
}

int readScanInterval(Profile& profile) {
    const std::string text =
        profile.queryString(kProfileApp, kSleepTimeKey, std::to_string(kDefaultInterval), 255);
    return std::clamp(leadingDecimal(text), kMinInterval, kMaxInterval);
}

bool writeScanInterval(Profile& profile, int seconds) {
    return profile.writeString(kProfileApp, std::string_view(kSleepTimeKey),
                               std::string_view(std::to_string(seconds)));
}

std::optional<std::filesystem::path> agentIconFile() {
    constexpr std::string_view programName = "Timekeep.exe";
    auto program = searchEnvironmentPath("PATH", programName);
    if (!program)
        program = searchEnvironmentPath("PATH", programName.substr(0, programName.size() - 4));
    if (!program)
        return std::nullopt;
    std::filesystem::path icon = WinLoadFileIcon(*program);
    if (icon.empty())
        return std::nullopt;
    return icon;
}

} // namespace qv::timekeep
