// qvbatch's run commands: open, history, stop, status and the runner of a job's object.
#include "qvbatch/command.h"

#include "agent/status/agentstatus.h"
#include "platform/journalline.h"
#include "platform/localtime.h"
#include "platform/root.h"
#include "shared/slurm/slurm.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <set>
#include <thread>

namespace qv::cli {
namespace {

// How long stop waits for the runners: their grace between SIGTERM and SIGKILL, and some.
constexpr std::chrono::seconds kStopPatience{30};
// The longest scancel may take to answer.
constexpr std::chrono::seconds kCancelLimit{10};
// The failures status lists.
constexpr std::size_t kFailuresShown = 5;
constexpr int kRecentRunsLooked = 1000; // the newest runs status looks through for failures

} // namespace

int Command::openJob(int number) {
    const auto record = readRecord(number);
    if (!record)
        return missingRecord(number);
    if (!m_classError.empty())
        return fail(m_classError, kExitFailure);
    // Only the job's own object: its handle may reach another job's now.
    if (record->objectHandle() != 0 && !jobObject(number, *record))
        return fail("cannot open job " + std::to_string(number) + ": its object (handle " +
                        std::to_string(record->objectHandle()) + ") is gone",
                    kExitFailure);
    if (!WinSetObjectData(*m_desktop, record->objectHandle(), "OPEN=DEFAULT"))
        return fail("cannot open job " + std::to_string(number) + ": " + m_desktop->lastError(),
                    kExitFailure);
    // The class starts no runner while a run of a job that does not allow overlap goes; it has
    // recorded the skip.
    if (m_desktop->startedSession() == 0)
        return fail("cannot open job " + std::to_string(number) + ": " + kStillRunning,
                    kExitFailure);
    return 0;
}

int Command::history(std::optional<int> number, int limit, std::optional<int> keep, bool json) {
    // A job without runs and a job that does not exist would both print nothing.
    if (number && !readRecord(*number))
        return missingRecord(*number);
    if (!m_history)
        return historyUnusable();
    if (keep) {
        if (!m_history->setKeep(*keep))
            return historyUnusable();
        return 0;
    }
    const auto runs = m_history->runs(number, limit);
    if (!runs)
        return historyUnusable();
    if (json) {
        Json rows = Json::array();
        for (const RunRecord& run : *runs) {
            const bool waiting = waitingToRetry(run);
            const bool going = waiting || run.result == RunResult::Running;
            Json row = {
                {"job", run.job},
                {"start", jsonTime(run.start)},
                {"end", going ? Json() : jsonTime(run.end)},
                {"duration", waiting ? "waiting" : durationText(run)},
                {"seconds", going ? Json() : Json(std::max<TimeValue>(run.end - run.start, 0))},
                {"result", waiting ? "waiting to retry" : runResultText(run, true)},
                {"attempt", run.attempt},
                {"attempts", run.attempts},
                {"on_failure", run.onFailure.empty() ? Json() : Json(run.onFailure)}};
            rows.push_back(row);
        }
        std::cout << Json{{"runs", rows}}.dump(2) << "\n";
        return 0;
    }
    for (const RunRecord& run : *runs) {
        if (!number)
            std::cout << run.job << "\t";
        const bool waiting = waitingToRetry(run);
        std::cout << localTimeText(run.start) << "\t" << (waiting ? "waiting" : durationText(run))
                  << "\t" << (waiting ? "waiting to retry" : runResultText(run, true))
                  << runNotesText(run) << "\n";
    }
    return 0;
}

int Command::stopJob(int number) {
    if (!readRecord(number))
        return missingRecord(number);
    const auto running = m_history ? m_history->runningRuns(number) : std::nullopt;
    if (!running)
        return historyUnusable();
    if (running->empty())
        return fail("job " + std::to_string(number) + " is not running", kExitFailure);
    // Each runner ends its run (SIGTERM to the run's processes, SIGKILL after the grace) and
    // records it as stopped; stop returns when they have. A run claimed by its starter gets its
    // runner's id a moment later: it is asked as soon as the id is there. A run whose runner is
    // gone while its Slurm job goes on has a stale id, maybe another process's now: its Slurm job
    // is cancelled instead, and the next read records the run as stopped.
    std::set<pid_t> asked;
    std::set<std::int64_t> cancelled;
    // Every run is asked, also after a cancel that failed; that failure is what stop says.
    const auto ask = [&](const std::vector<RunRecord>& runs) -> std::optional<std::string> {
        std::optional<std::string> failed;
        for (const RunRecord& run : runs) {
            if (run.runnerGone) {
                if (!cancelled.insert(run.clusterJob).second)
                    continue;
                const CommandOutput cancel = cancelClusterJob(run.clusterJob, kCancelLimit);
                if (cancel.status != 0 && !failed)
                    failed = "cannot stop job " + std::to_string(number) +
                             ": scancel: " + cancel.message();
            } else if (run.runner > 0 && asked.insert(run.runner).second) {
                ::kill(run.runner, SIGTERM);
            }
        }
        return failed;
    };
    if (const auto error = ask(*running))
        return fail(*error, kExitFailure);
    const auto deadline = std::chrono::steady_clock::now() + kStopPatience;
    for (;;) {
        const auto left = m_history->runningRuns(number);
        if (left && left->empty())
            return 0;
        if (left)
            if (const auto error = ask(*left))
                return fail(*error, kExitFailure);
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("job " + std::to_string(number) + " is still running", kExitFailure);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int agentStatus(bool json) {
    std::string error;
    if (std::string rootError; !ensureSystemRoot(&rootError))
        return fail(rootError, kExitFailure);
    const std::optional<AgentStatus> agent = readAgentStatus(&error);
    if (!agent && !error.empty())
        return fail("cannot tell whether an agent runs: " + error, kExitFailure);
    Json document;
    if (json && agent)
        document["agent"] = {{"state", "running"},
                             {"process", agent->pid},
                             {"since", jsonTime(agent->since)},
                             {"interval", agent->since != 0 ? Json(agent->interval) : Json()},
                             {"last_scan", jsonTime(agent->lastScan)}};
    else if (json)
        document["agent"] = {{"state", "not running"}, {"root", systemRootPath().string()}};
    else if (agent) {
        std::cout << "agent: running, process " << agent->pid;
        if (agent->since != 0)
            std::cout << ", since " << localTimeText(agent->since) << ", scanning every "
                      << agent->interval << " seconds";
        std::cout << ", last scan "
                  << (agent->lastScan != 0 ? localTimeText(agent->lastScan) : "not yet") << "\n";
    } else {
        std::cout << "agent: not running for " << systemRootPath().string()
                  << " (start it with timekeep, or timekeep --headless)\n";
    }

    const auto history = RunHistory::openSystemHistory(systemClock(), &error);
    const auto running = history ? history->runningRuns(std::nullopt) : std::nullopt;
    const auto recent = history ? history->runs(std::nullopt, kRecentRunsLooked) : std::nullopt;
    if (!running || !recent)
        return fail(unusableHistoryText(history ? history->lastError() : error), kExitFailure);
    if (json) {
        Json runs = Json::array();
        for (const RunRecord& run : *running) {
            Json entry = {
                {"job", run.job}, {"process", run.runner}, {"since", jsonTime(run.start)}};
            addClusterPlace(entry, run);
            runs.push_back(std::move(entry));
        }
        document["running"] = runs;
        document["last_failures"] = Json::array();
    }
    for (const RunRecord& run : *running)
        if (!json)
            std::cout << "running: job " << run.job << " (" << runPlaceText(run) << ") since "
                      << localTimeText(run.start) << "\n";
    std::size_t shown = 0;
    for (const RunRecord& run : *recent) {
        const bool failed = run.result != RunResult::Running && run.result != RunResult::Skipped &&
                            !(run.result == RunResult::Exited && run.code == 0);
        if (!failed || shown == kFailuresShown)
            continue;
        if (json) {
            document["last_failures"].push_back({{"job", run.job},
                                                 {"start", jsonTime(run.start)},
                                                 {"result", runResultText(run, true)}});
            ++shown;
            continue;
        }
        std::cout << (shown++ == 0 ? "last failures:\n" : "") << "  job " << run.job << " at "
                  << localTimeText(run.start) << ": " << runResultText(run, true) << "\n";
    }
    if (json)
        std::cout << document.dump(2) << "\n";
    return agent ? 0 : kExitNoAgent;
}

int Command::runObject(ObjectHandle handle, std::optional<std::int64_t> claimedRun) {
    const RunReport report = runJobObject(*m_desktop, *m_profile, m_history.get(), m_historyError,
                                          handle, systemClock(), claimedRun);
    // The runner's standard error is its starter's: an agent's journal names the reason, each
    // line in one write so that it never mixes with the agent's own.
    const std::string job =
        report.job > 0 ? "job " + std::to_string(report.job) : "object " + std::to_string(handle);
    if (report.end == RunEnd::Failed || (report.end == RunEnd::Skipped && report.skips == 1))
        writeJournalLine("qvbatch: " + job + " " + report.message);
    if (!report.historyError.empty())
        writeJournalLine("qvbatch: warning: " + job +
                         ": the run history was not written: " + report.historyError);
    return report.exitStatus;
}

} // namespace qv::cli
