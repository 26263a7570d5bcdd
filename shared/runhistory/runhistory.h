#pragma once
// The run history: one row for every start of a job (and every start refused or skipped), kept
// in <system root>/runs.db and written by the runner processes themselves, several at once. A
// job keeps its newest keep() runs, and apart from them its newest keep() skip rows, so skips never
// push real results out. The starts skipped while one run goes are counted on one skip row (its
// code, its end the latest skip). A run counts as running only while its runner holds the run's
// lock file (<database folder>/running/<id>.lock); a running row whose lock is free (the runner
// was killed, the machine restarted) is closed as RunnerLost whenever running rows are read (on a
// full disk it reads as closed until a read can close it). A run handed to Slurm goes on without
// its runner: such a row stays running while Slurm has the job pending or running, and is closed
// with the job's own result once Slurm says it has ended (one squeue for all such rows of a read,
// at most kClusterReadLimit); only a job Slurm no longer knows, or a Slurm that cannot be asked,
// leaves it RunnerLost. Times are seconds since the epoch. One RunHistory per thread.

#include "platform/clock.h"
#include "platform/uniquefd.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace sqlite {
class Connection;
class Statement;
} // namespace sqlite

enum class RunResult {
    Running,
    Exited,        // code: the exit status
    Signalled,     // code: the signal
    TimedOut,      // ended by the runner at its time limit
    Stopped,       // ended on the user's request
    CouldNotStart, // reason: why
    Skipped,       // reason: why, e.g. the previous run still running; code: how many starts
    RunnerLost,    // its runner ended without finishing it
};

struct RunRecord {
    std::int64_t id = 0; // grows with each row, never reused
    int job = 0;
    std::uint32_t handle = 0; // the desktop object the run was started for
    TimeValue start = 0;
    TimeValue end = 0; // 0 while running
    RunResult result = RunResult::Running;
    int code = 0;
    std::string reason;
    pid_t runner = 0; // 0 for a row that no runner wrote (skipped, could not start)
    int attempt = 1;  // which start of its run this row is, of attempts allowed
    int attempts = 1;
    bool retried = false;  // another attempt followed this one
    std::string onFailure; // how the job's on-failure command ended ("exit 0"); empty: none ran
    std::int64_t clusterJob = 0; // the Slurm job the run was handed to; 0: it ran here
    // The Slurm state seen last ("PENDING", "RUNNING"): by its runner, or, once the runner is
    // gone, by the reads that follow the Slurm job; an ended state ("COMPLETED") on a row that a
    // read closed from what Slurm said.
    std::string clusterState;
    // Its runner died while its Slurm job went on: the row is followed, and was closed, by the
    // reads (runner is stale then and may name another process now).
    bool runnerGone = false;

    // Whether the row holds its run's final result: ended, and no further attempt came.
    bool finalResult() const { return result != RunResult::Running && !retried; }
};

// What a user is told of a run history that cannot be opened or read: the file, the reason and
// the way out ("move it away and a new one is made").
std::string unusableHistoryText(const std::string& reason);

// How a row's run ended, in the words of the log and the agent's journal: "ended, exit status 3",
// "ended by signal 9", "timed out", "stopped", "could not start: REASON", "skipped: REASON" (with
// "N times" when more than one), "runner lost", "running".
std::string runEndText(const RunRecord& run);

// How a row's run ended, as qvbatch history and status show it: "ok", "exit 3", "signal 9",
// "timed out", "stopped", "could not start" (": REASON" withReason), "skipped" (withReason as
// runEndText), "runner lost", "running".
std::string runResultText(const RunRecord& run, bool withReason);
// What history adds to that: ", slurm job 1234" for a run handed to Slurm (", runner gone" after
// it when a read followed it there without its runner), ", attempt 2 of 3" for
// a run with retries, ", on-failure command: exit 0" once that ran; empty for none.
std::string runNotesText(const RunRecord& run);
// Where a running row runs: "process 42", or "slurm job 1234, pending" for one handed to Slurm
// ("slurm job 1234, running, runner gone" once its runner died).
std::string runPlaceText(const RunRecord& run);

// A run's claim to be alive: an exclusive flock on its lock file, held by the runner from
// beginRun for its whole life. Dropping it removes the file; finish the run first, or the next
// reader closes it as RunnerLost.
class RunLock {
public:
    ~RunLock();
    RunLock(RunLock&& other) noexcept = default;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // The run's row.
    std::int64_t id() const { return m_id; }
    // The locked descriptor, to be handed to the runner that takes the run over (adoptRun).
    int fd() const { return m_fd.get(); }
    // Closes this process's descriptor and leaves the file: the lock stays held by the process
    // the descriptor was handed to.
    void handOver();

private:
    friend class RunHistory;
    RunLock(std::int64_t id, std::filesystem::path file, UniqueFd fd);
    void release();

    std::int64_t m_id = 0;
    std::filesystem::path m_file;
    UniqueFd m_fd;
};

// A start asked for while a run of the same object may still go.
struct RunClaim {
    std::optional<RunLock> lock; // the new run's, when it goes
    int skips = 0; // when it was skipped: the starts skipped so far for the run that goes
    bool skipped() const { return !lock; }
};

class RunHistory {
public:
    static constexpr int kDefaultKeep = 100;
    // The longest a read waits for Slurm's answer about the runs whose runners are gone.
    static constexpr std::chrono::seconds kClusterReadLimit{3};

    // Opens (creating when missing, files 0600, WAL, busy timeout) the run history at file; its
    // lock files go to the folder "running" beside it. clock tells when a lost run is closed and
    // must outlive the history. nullptr with the reason in *error when it cannot be opened or is
    // not a run history.
    static std::unique_ptr<RunHistory> open(const std::filesystem::path& file, const Clock& clock,
                                            std::string* error = nullptr);
    // <system root>/runs.db (the root is created when missing).
    static std::unique_ptr<RunHistory> openSystemHistory(const Clock& clock,
                                                         std::string* error = nullptr);
    static std::filesystem::path systemHistoryPath();

    ~RunHistory();
    RunHistory(const RunHistory&) = delete;
    RunHistory& operator=(const RunHistory&) = delete;

    // Adds a Running row for job (> 0) and takes its lock, in one transaction, so no reader ever
    // sees the row without its lock held; drops the job's rows beyond the newest keep(), never a
    // running one. nullopt when the row cannot be added or the lock cannot be taken.
    [[nodiscard]] std::optional<RunLock> beginRun(int job, std::uint32_t handle, TimeValue start,
                                                  pid_t runner);
    // Takes over run id, claimed by another process that handed its lock here as fd (it must be
    // that run's lock file, locked, and the run still running), and names this process its
    // runner: the lock and the run's row. nullopt, with fd closed, when it is not.
    struct AdoptedRun;
    [[nodiscard]] std::optional<AdoptedRun> adoptRun(std::int64_t id, int fd);
    // Names the runner of running row id (the starter learns it after claiming the run).
    [[nodiscard]] bool setRunner(std::int64_t id, pid_t runner);
    // Begins a run as beginRun does, unless skipReason is given and a run started for handle still
    // goes: then the start is recorded as skipped instead, counted on the skip row of the run
    // that goes (a new row for its first skip). The check and the claim are one write
    // transaction, so of any number of starts at once exactly one runs. nullopt on failure.
    [[nodiscard]] std::optional<RunClaim> claimRun(int job, std::uint32_t handle, TimeValue start,
                                                   pid_t runner, std::string_view skipReason);
    // The check alone, for a starter that would rather not start a runner at all: when a run
    // started for handle still goes, records the skip as claimRun does and returns the starts
    // skipped so far (at least 1); 0 when none goes. nullopt on failure.
    [[nodiscard]] std::optional<int> skipWhileRunning(int job, std::uint32_t handle, TimeValue at,
                                                      pid_t skipper, std::string_view reason);
    // Closes running row id with an ending result (Exited 0..255, Signalled with a signal
    // number, TimedOut, Stopped, CouldNotStart). False when the row is gone or no longer
    // running, or the result or code is not one a run ends with.
    [[nodiscard]] bool finishRun(std::int64_t id, TimeValue end, RunResult result, int code,
                                 std::string_view reason);
    // Running row id was handed to Slurm job clusterJob (> 0), now in state (as scontrol says it).
    [[nodiscard]] bool setClusterJob(std::int64_t id, std::int64_t clusterJob,
                                     std::string_view state);
    // Running row id is attempt `attempt` of `attempts` (1 <= attempt <= attempts) of its run.
    [[nodiscard]] bool setAttempts(std::int64_t id, int attempt, int attempts);
    // Closes running row id as finishRun does and, in the same transaction, adds the running row
    // of its run's next attempt, which starts at nextStart, with its lock: the run stays claimed
    // from one attempt to the next. The old row is marked retried. nullopt (nothing changed) when
    // the row is not running, is its run's last attempt, or cannot be written.
    [[nodiscard]] std::optional<RunLock> retryRun(std::int64_t id, TimeValue end, RunResult result,
                                                  int code, std::string_view reason,
                                                  TimeValue nextStart, pid_t runner);
    // Notes on ended row id how the job's on-failure command ended (runResultText's words).
    [[nodiscard]] bool setOnFailureResult(std::int64_t id, std::string_view result);
    // Adds the row of a start that never got a runner: Skipped or CouldNotStart, starting and
    // ending at `at`. Prunes as beginRun does.
    [[nodiscard]] bool recordNotStarted(int job, std::uint32_t handle, TimeValue at,
                                        RunResult result, std::string_view reason);

    // Newest first, at most limit (> 0) rows, of job or of every job. nullopt on failure.
    [[nodiscard]] std::optional<std::vector<RunRecord>> runs(std::optional<int> job, int limit);
    // Each job's newest run (a running one included) and, when a start was skipped after it
    // began, its newest skip row; by job number.
    struct LastRuns {
        std::optional<RunRecord> run;
        std::optional<RunRecord> skip;
    };
    [[nodiscard]] std::optional<std::map<int, LastRuns>> lastRuns();
    // The runs of job (or of every job) whose runners are alive, newest first.
    [[nodiscard]] std::optional<std::vector<RunRecord>> runningRuns(std::optional<int> job);

    // Removes every row of job, running ones too.
    [[nodiscard]] bool deleteJobHistory(int job);

    // How many rows each job keeps (at least 1); lowering it prunes every job at once.
    [[nodiscard]] bool setKeep(int runs);
    [[nodiscard]] std::optional<int> keep();

    // The reason the last call failed; empty when it did not.
    const std::string& lastError() const { return m_lastError; }

    // For tests only, to read the file from another connection at the moment a change becomes
    // visible there: afterCommit runs after every commit of this connection (nullptr: none, as in
    // production). It replaces this connection's automatic checkpoints while set.
    void setAfterCommitForTesting(std::function<void()> afterCommit);

private:
    RunHistory(std::unique_ptr<sqlite::Connection> connection, std::filesystem::path lockFolder,
               const Clock& clock);
    std::filesystem::path lockFile(std::int64_t id) const;
    bool prepareLockFolder(int job);
    // Inside the caller's transaction: the running row and its lock.
    std::optional<RunLock> addRunningRow(int job, std::uint32_t handle, TimeValue start,
                                         pid_t runner, int attempt = 1, int attempts = 1);
    // Adds the row and prunes its job, inside the caller's transaction.
    bool addRow(const RunRecord& row);
    bool prune(std::int64_t job, int kept);
    // Inside the caller's transaction: the skips counted when a run of handle goes, else 0.
    std::optional<int> countSkip(int job, std::uint32_t handle, TimeValue at, pid_t skipper,
                                 std::string_view reason);
    bool closeRun(std::int64_t id, TimeValue end, RunResult result, int code,
                  std::string_view reason);
    bool closeLostRuns(std::optional<int> job);
    // The running rows after closeLostRuns, the lost ones it could not close left out.
    std::optional<std::vector<RunRecord>> goingRuns(std::optional<int> job);
    std::optional<std::vector<RunRecord>> collect(sqlite::Statement& query);
    std::optional<std::vector<RunRecord>> selectRuns(const char* jobSql, const char* allSql,
                                                     std::optional<int> job, std::int64_t limit);
    bool fail(std::string reason);

    std::unique_ptr<sqlite::Connection> m_connection;
    std::filesystem::path m_lockFolder;
    const Clock& m_clock;
    std::string m_lastError;
    std::function<void()> m_afterCommit;
    // How the last closeLostRuns found a run ended that had lost its runner.
    struct ReadEnd {
        std::int64_t id = 0;
        TimeValue at = 0; // when it ended
        RunResult result = RunResult::RunnerLost;
        int code = 0;
        std::string reason;
        std::string clusterState; // the ended state Slurm said; empty: not from Slurm
    };
    // The ends it found but could not write for lack of space: the reads after it show them all
    // the same.
    std::vector<ReadEnd> m_unrecorded;
    // The running rows it found without their runners, their Slurm jobs going: the state seen.
    std::map<std::int64_t, std::string> m_runnersGone;
};

struct RunHistory::AdoptedRun {
    RunLock lock;
    RunRecord row;
};

} // namespace qv
