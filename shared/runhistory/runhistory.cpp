#include "shared/runhistory/runhistory.h"

#include "platform/diskspace.h"
#include "platform/root.h"
#include "shared/slurm/slurm.h"
#include "shared/sqlite/sqlite.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// AUTOINCREMENT: an id is never handed out twice, so a lock file named by it never belongs to
// another run. The running rows, read on every lookup, have an index of their own. A run's
// attempts (its first start and those its runner makes again after a failure) are rows of their
// own; "retried" marks one after which another attempt came, so the rows left unmarked hold
// each run's final result.
#define QV_RUN_TABLE_COLUMNS                                                                       \
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"                                                       \
    " job INTEGER NOT NULL,"                                                                       \
    " handle INTEGER NOT NULL,"                                                                    \
    " started INTEGER NOT NULL,"                                                                   \
    " ended INTEGER NOT NULL,"                                                                     \
    " result INTEGER NOT NULL,"                                                                    \
    " code INTEGER NOT NULL,"                                                                      \
    " reason TEXT NOT NULL,"                                                                       \
    " runner INTEGER NOT NULL"
#define QV_ATTEMPT_COLUMN " attempt INTEGER NOT NULL DEFAULT 1"
#define QV_ATTEMPTS_COLUMN " attempts INTEGER NOT NULL DEFAULT 1"
#define QV_RETRIED_COLUMN " retried INTEGER NOT NULL DEFAULT 0"
#define QV_ON_FAILURE_COLUMN " on_failure TEXT NOT NULL DEFAULT ''"
// A run handed to a Slurm cluster: its Slurm job id (0: a local run) and the Slurm state seen
// last ("PENDING", "RUNNING"), an ended one ("COMPLETED") when a reader closed the row from it.
#define QV_CLUSTER_JOB_COLUMN " cluster_job INTEGER NOT NULL DEFAULT 0"
#define QV_CLUSTER_STATE_COLUMN " cluster_state TEXT NOT NULL DEFAULT ''"
#define QV_HISTORY_INDEXES_AND_SETTINGS                                                            \
    "CREATE INDEX runs_by_job ON runs(job);"                                                       \
    "CREATE INDEX runs_running ON runs(result, job) WHERE result = 0;"                             \
    "CREATE TABLE settings(name TEXT PRIMARY KEY, value NOT NULL);"
constexpr const char* kSchema =
    "CREATE TABLE runs(" QV_RUN_TABLE_COLUMNS "," QV_ATTEMPT_COLUMN "," QV_ATTEMPTS_COLUMN
    "," QV_RETRIED_COLUMN "," QV_ON_FAILURE_COLUMN "," QV_CLUSTER_JOB_COLUMN
    "," QV_CLUSTER_STATE_COLUMN ");" QV_HISTORY_INDEXES_AND_SETTINGS;
// A history written before runs went to clusters gets their columns, every old row a local run.
constexpr const char* kSchemaWithoutCluster =
    "CREATE TABLE runs(" QV_RUN_TABLE_COLUMNS "," QV_ATTEMPT_COLUMN "," QV_ATTEMPTS_COLUMN
    "," QV_RETRIED_COLUMN "," QV_ON_FAILURE_COLUMN ");" QV_HISTORY_INDEXES_AND_SETTINGS;
#define QV_ADD_CLUSTER                                                                             \
    "ALTER TABLE runs ADD COLUMN" QV_CLUSTER_JOB_COLUMN ";"                                        \
    "ALTER TABLE runs ADD COLUMN" QV_CLUSTER_STATE_COLUMN ";"
constexpr const char* kAddCluster = QV_ADD_CLUSTER;
// One written before runs had attempts gets theirs as well, every old row one attempt.
constexpr const char* kSchemaWithoutAttempts =
    "CREATE TABLE runs(" QV_RUN_TABLE_COLUMNS ");" QV_HISTORY_INDEXES_AND_SETTINGS;
constexpr const char* kAddAttempts =
    "ALTER TABLE runs ADD COLUMN" QV_ATTEMPT_COLUMN ";"
    "ALTER TABLE runs ADD COLUMN" QV_ATTEMPTS_COLUMN ";"
    "ALTER TABLE runs ADD COLUMN" QV_RETRIED_COLUMN ";"
    "ALTER TABLE runs ADD COLUMN" QV_ON_FAILURE_COLUMN ";" QV_ADD_CLUSTER;
#undef QV_ADD_CLUSTER
#undef QV_CLUSTER_JOB_COLUMN
#undef QV_CLUSTER_STATE_COLUMN
#undef QV_RUN_TABLE_COLUMNS
#undef QV_ATTEMPT_COLUMN
#undef QV_ATTEMPTS_COLUMN
#undef QV_RETRIED_COLUMN
#undef QV_ON_FAILURE_COLUMN
#undef QV_HISTORY_INDEXES_AND_SETTINGS

// The application id marks the file as a run history ("QVRH").
constexpr sqlite::DatabaseFormat kHistoryFormat{
    0x51565248,  kSchema, "run history", kSchemaWithoutCluster, kAddCluster, kSchemaWithoutAttempts,
    kAddAttempts};

// Qualified, for the query that joins the runs to their jobs.
#define QV_RUN_COLUMNS                                                                             \
    "runs.id, runs.job, runs.handle, runs.started, runs.ended, runs.result, runs.code,"            \
    " runs.reason, runs.runner, runs.attempt, runs.attempts, runs.retried, runs.on_failure,"       \
    " runs.cluster_job, runs.cluster_state"
constexpr const char* kInsert =
    "INSERT INTO runs(job, handle, started, ended, result, code, reason, runner, attempt, attempts)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// RunResult::Skipped as stored, for the queries that keep skips apart from runs.
#define QV_SKIPPED "6"
// The rows of the job of one kind (?3: 1 skips, 0 runs) past its newest ?2 of that kind (the
// (?2+1)th newest and older), running ones aside.
constexpr const char* kPrune =
    "DELETE FROM runs WHERE job = ?1 AND result != 0 AND (result = " QV_SKIPPED ") = ?3"
    " AND id <= (SELECT id FROM runs WHERE job = ?1 AND (result = " QV_SKIPPED ") = ?3"
    " ORDER BY id DESC LIMIT 1 OFFSET ?2)";
// The skip row that counts the skips of run ?3 of object ?2: one added after the run began.
constexpr const char* kSkipOfRun =
    "SELECT id, code FROM runs WHERE job = ?1 AND handle = ?2 AND result = " QV_SKIPPED
    " AND id > ?3 ORDER BY id DESC LIMIT 1";
constexpr const char* kCountSkip =
    "UPDATE runs SET code = ?2, ended = ?3, runner = ?4 WHERE id = ?1";
constexpr const char* kClose = "UPDATE runs SET ended = ?2, result = ?3, code = ?4, reason = ?5"
                               " WHERE id = ?1 AND result = 0";
constexpr const char* kDeleteRun = "DELETE FROM runs WHERE id = ?1";
constexpr const char* kMarkRetried = "UPDATE runs SET retried = 1 WHERE id = ?1";
constexpr const char* kSetAttempts =
    "UPDATE runs SET attempt = ?2, attempts = ?3 WHERE id = ?1 AND result = 0";
constexpr const char* kSetOnFailure =
    "UPDATE runs SET on_failure = ?2 WHERE id = ?1 AND result != 0";
constexpr const char* kRunById = "SELECT " QV_RUN_COLUMNS " FROM runs WHERE id = ?1";
constexpr const char* kSetClusterJob =
    "UPDATE runs SET cluster_job = ?2, cluster_state = ?3 WHERE id = ?1 AND result = 0";
constexpr const char* kSetClusterState =
    "UPDATE runs SET cluster_state = ?2 WHERE id = ?1 AND result = 0";
constexpr const char* kSetRunner = "UPDATE runs SET runner = ?2 WHERE id = ?1 AND result = 0";
constexpr const char* kJobRuns =
    "SELECT " QV_RUN_COLUMNS " FROM runs WHERE job = ?1 ORDER BY id DESC LIMIT ?2";
constexpr const char* kAllRuns = "SELECT " QV_RUN_COLUMNS " FROM runs ORDER BY id DESC LIMIT ?2";
constexpr const char* kJobRunning =
    "SELECT " QV_RUN_COLUMNS " FROM runs WHERE result = 0 AND job = ?1"
    " ORDER BY id DESC LIMIT ?2";
constexpr const char* kAllRunning =
    "SELECT " QV_RUN_COLUMNS " FROM runs WHERE result = 0 ORDER BY id DESC LIMIT ?2";
// Steps from job to job through the index (a seek each) and takes each one's newest row, so the
// cost follows the number of jobs, not the rows they keep.
// Steps from job to job through the index (a seek each) and takes each one's newest row, so the
// cost follows the number of jobs, not the rows they keep.
constexpr const char* kLastRuns =
    "WITH RECURSIVE jobs(job) AS ("
    " SELECT min(job) FROM runs"
    " UNION ALL"
    " SELECT (SELECT min(job) FROM runs WHERE job > jobs.job) FROM jobs WHERE job IS NOT NULL)"
    " SELECT " QV_RUN_COLUMNS " FROM jobs JOIN runs"
    " ON runs.id = (SELECT max(id) FROM runs AS newest WHERE newest.job = jobs.job)";
// The newest run of job ?1 before row ?2 (a skip): skips are one row per run, so a row or two.
constexpr const char* kRunBefore =
    "SELECT " QV_RUN_COLUMNS " FROM runs WHERE job = ?1 AND id < ?2 AND result != " QV_SKIPPED
    " ORDER BY id DESC LIMIT 1";
constexpr const char* kJobs = "SELECT DISTINCT job FROM runs";
constexpr const char* kDeleteJob = "DELETE FROM runs WHERE job = ?1";
constexpr const char* kSelectKeep = "SELECT value FROM settings WHERE name = 'keep'";
constexpr const char* kStoreKeep = "INSERT INTO settings(name, value) VALUES('keep', ?1)"
                                   " ON CONFLICT(name) DO UPDATE SET value = excluded.value";
#undef QV_RUN_COLUMNS
#undef QV_SKIPPED
static_assert(static_cast<int>(RunResult::Skipped) == 6);

constexpr std::int64_t kNoLimit = -1;
// Ids whose lock file name something else holds that one start passes over before it gives up.
constexpr int kIdsPassedOver = 100;

// SQLite's own default, which the test hook below takes the place of while it is set.
constexpr int kAutoCheckpointPages = 1000;

bool validJob(int job) {
    return job > 0;
}

bool validEnd(RunResult result, int code) {
    switch (result) {
    case RunResult::Exited:
        return code >= 0 && code <= 255;
    case RunResult::Signalled:
        return code > 0 && code < NSIG;
    case RunResult::TimedOut:
    case RunResult::Stopped:
    case RunResult::CouldNotStart:
        return true;
    case RunResult::Running:
    case RunResult::Skipped:
    case RunResult::RunnerLost:
        break;
    }
    return false;
}

// The result a row records for a command that ended so; nullopt for a code no run ends with.
std::optional<std::pair<RunResult, int>> runResultOf(const CommandEnd& ended) {
    RunResult result = RunResult::CouldNotStart;
    switch (ended.kind) {
    case CommandEnd::Kind::Exited:
        result = RunResult::Exited;
        break;
    case CommandEnd::Kind::Signalled:
        result = RunResult::Signalled;
        break;
    case CommandEnd::Kind::TimedOut:
        result = RunResult::TimedOut;
        break;
    case CommandEnd::Kind::Stopped:
        result = RunResult::Stopped;
        break;
    case CommandEnd::Kind::Failed:
        break;
    }
    if (!validEnd(result, ended.code))
        return std::nullopt;
    return std::pair(result, ended.code);
}

// The row's record; nullopt for values this module never writes (a damaged file).
std::optional<RunRecord> recordFromRow(const sqlite::Statement& row) {
    RunRecord record;
    record.id = row.integer(0);
    const std::int64_t job = row.integer(1);
    const std::int64_t handle = row.integer(2);
    const std::int64_t result = row.integer(5);
    const std::int64_t code = row.integer(6);
    const std::int64_t runner = row.integer(8);
    const std::int64_t attempt = row.integer(9);
    const std::int64_t attempts = row.integer(10);
    if (attempt < 1 || attempts < attempt || attempts > std::numeric_limits<int>::max())
        return std::nullopt;
    if (job <= 0 || job > std::numeric_limits<int>::max() || handle < 0 ||
        handle > std::numeric_limits<std::uint32_t>::max() || result < 0 ||
        result > static_cast<std::int64_t>(RunResult::RunnerLost) ||
        code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max() ||
        runner < 0 || runner > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    record.job = static_cast<int>(job);
    record.handle = static_cast<std::uint32_t>(handle);
    record.start = row.integer(3);
    record.end = row.integer(4);
    record.result = static_cast<RunResult>(result);
    record.code = static_cast<int>(code);
    record.reason = row.text(7);
    record.runner = static_cast<pid_t>(runner);
    record.attempt = static_cast<int>(attempt);
    record.attempts = static_cast<int>(attempts);
    record.retried = row.integer(11) != 0;
    record.onFailure = row.text(12);
    record.clusterJob = row.integer(13);
    record.clusterState = row.text(14);
    return record;
}

std::string systemError(const std::string& what, const std::filesystem::path& file) {
    return what + " " + file.string() + ": " + fileErrorText(errno, file);
}

} // namespace

std::string unusableHistoryText(const std::string& reason) {
    const std::string file = RunHistory::systemHistoryPath().string();
    return "the run history " + file + " cannot be used (" +
           (reason.empty() ? std::string("no reason given") : reason) +
           "): jobs still run, but their runs are not recorded; move " + file +
           " away and a new one is made";
}

std::string runEndText(const RunRecord& run) {
    const auto withReason = [&](std::string text) {
        return run.reason.empty() ? text : text + ": " + run.reason;
    };
    switch (run.result) {
    case RunResult::Running:
        return "running";
    case RunResult::Exited:
        return "ended, exit status " + std::to_string(run.code);
    case RunResult::Signalled:
        return "ended by signal " + std::to_string(run.code);
    case RunResult::TimedOut:
        return "timed out";
    case RunResult::Stopped:
        return "stopped";
    case RunResult::CouldNotStart:
        return withReason("could not start");
    case RunResult::Skipped:
        return withReason(run.code > 1 ? "skipped " + std::to_string(run.code) + " times"
                                       : "skipped");
    case RunResult::RunnerLost:
        break;
    }
    return "runner lost";
}

std::string runResultText(const RunRecord& run, bool withReason) {
    const auto reason = [&](std::string text) {
        return withReason && !run.reason.empty() ? text + ": " + run.reason : text;
    };
    switch (run.result) {
    case RunResult::Running:
        return "running";
    case RunResult::Exited:
        return run.code == 0 ? "ok" : "exit " + std::to_string(run.code);
    case RunResult::Signalled:
        return "signal " + std::to_string(run.code);
    case RunResult::TimedOut:
        return "timed out";
    case RunResult::Stopped:
        return "stopped";
    case RunResult::CouldNotStart:
        return reason("could not start");
    case RunResult::Skipped:
        return withReason ? runEndText(run) : "skipped";
    case RunResult::RunnerLost:
        break;
    }
    return "runner lost";
}

std::string runNotesText(const RunRecord& run) {
    std::string notes;
    if (run.clusterJob > 0)
        notes += ", slurm job " + std::to_string(run.clusterJob) +
                 (run.runnerGone ? ", runner gone" : "");
    if (run.attempts > 1)
        notes += ", attempt " + std::to_string(run.attempt) + " of " + std::to_string(run.attempts);
    if (!run.onFailure.empty())
        notes += ", on-failure command: " + run.onFailure;
    return notes;
}

std::string runPlaceText(const RunRecord& run) {
    if (run.clusterJob <= 0)
        return "process " + std::to_string(run.runner);
    std::string state = run.clusterState;
    std::transform(state.begin(), state.end(), state.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "slurm job " + std::to_string(run.clusterJob) + (state.empty() ? "" : ", " + state) +
           (run.runnerGone ? ", runner gone" : "");
}

RunLock::RunLock(std::int64_t id, std::filesystem::path file, UniqueFd fd)
    : m_id(id), m_file(std::move(file)), m_fd(std::move(fd)) {}

RunLock::~RunLock() {
    release();
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        release();
        m_id = other.m_id;
        m_file = std::move(other.m_file);
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

// The file goes while it is still locked, so no reader finds it free and takes this run for lost
// before its row was finished.
void RunLock::release() {
    if (!m_fd.valid())
        return;
    ::unlink(m_file.c_str());
    m_fd.reset();
}

void RunLock::handOver() {
    m_fd.reset();
}

RunHistory::RunHistory(std::unique_ptr<sqlite::Connection> connection,
                       std::filesystem::path lockFolder, const Clock& clock)
    : m_connection(std::move(connection)), m_lockFolder(std::move(lockFolder)), m_clock(clock) {}

RunHistory::~RunHistory() = default;

std::unique_ptr<RunHistory> RunHistory::open(const std::filesystem::path& file, const Clock& clock,
                                             std::string* error) {
    std::unique_ptr<sqlite::Connection> connection =
        sqlite::openDatabase(file, kHistoryFormat, error);
    if (!connection)
        return nullptr;
    return std::unique_ptr<RunHistory>(
        new RunHistory(std::move(connection), file.parent_path() / "running", clock));
}

std::filesystem::path RunHistory::systemHistoryPath() {
    return systemRootPath() / "runs.db";
}

std::unique_ptr<RunHistory> RunHistory::openSystemHistory(const Clock& clock, std::string* error) {
    if (!ensureSystemRoot(error))
        return nullptr;
    return open(systemHistoryPath(), clock, error);
}

bool RunHistory::fail(std::string reason) {
    m_lastError = std::move(reason);
    return false;
}

std::filesystem::path RunHistory::lockFile(std::int64_t id) const {
    return m_lockFolder / (std::to_string(id) + ".lock");
}

std::optional<int> RunHistory::keep() {
    m_lastError.clear();
    sqlite::Statement select(*m_connection, kSelectKeep);
    const int rc = select.step();
    if (rc == SQLITE_DONE)
        return kDefaultKeep;
    if (rc != SQLITE_ROW) {
        fail(m_connection->errorMessage());
        return std::nullopt;
    }
    const std::int64_t value = select.integer(0);
    if (value < 1 || value > std::numeric_limits<int>::max()) {
        fail("damaged setting: keep " + select.text(0));
        return std::nullopt;
    }
    return static_cast<int>(value);
}

bool RunHistory::addRow(const RunRecord& row) {
    const std::optional<int> kept = keep();
    if (!kept)
        return false;
    sqlite::Statement insert(*m_connection, kInsert);
    insert.bind(1, std::int64_t{row.job})
        .bind(2, std::int64_t{row.handle})
        .bind(3, row.start)
        .bind(4, row.end)
        .bind(5, static_cast<std::int64_t>(row.result))
        .bind(6, std::int64_t{row.code})
        .bind(7, row.reason)
        .bind(8, std::int64_t{row.runner})
        .bind(9, std::int64_t{row.attempt})
        .bind(10, std::int64_t{row.attempts});
    if (!insert.run() || !prune(row.job, *kept))
        return fail(m_connection->errorMessage());
    return true;
}

bool RunHistory::prune(std::int64_t job, int kept) {
    for (const std::int64_t skips : {0, 1}) {
        sqlite::Statement prune(*m_connection, kPrune);
        if (!prune.bind(1, job).bind(2, std::int64_t{kept}).bind(3, skips).run())
            return false;
    }
    return true;
}

bool RunHistory::prepareLockFolder(int job) {
    if (!validJob(job))
        return fail("invalid job number " + std::to_string(job));
    if (::mkdir(m_lockFolder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(systemError("cannot create", m_lockFolder));
    return isPrivateToUser(m_lockFolder, "700", &m_lastError);
}

std::optional<RunLock> RunHistory::addRunningRow(int job, std::uint32_t handle, TimeValue start,
                                                 pid_t runner, int attempt, int attempts) {
    RunRecord row;
    row.job = job;
    row.handle = handle;
    row.start = start;
    row.runner = runner;
    row.attempt = attempt;
    row.attempts = attempts;
    for (int passedOver = 0; passedOver <= kIdsPassedOver; ++passedOver) {
        if (!addRow(row))
            return std::nullopt;
        // Locked before the commit: once the row can be read, its lock is held.
        const std::int64_t id = sqlite3_last_insert_rowid(m_connection->get());
        const std::filesystem::path file = lockFile(id);
        UniqueFd fd(
            ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        struct stat info {};
        const bool opened = fd.valid();
        const int openError = errno;
        if (opened && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return RunLock(id, file, std::move(fd));
        // Something other than a free lock file of ours at the id's name (a folder, a link, a
        // FIFO, a file someone holds): the id is passed over, which AUTOINCREMENT never hands out
        // again, so one such name does not stop every run after it.
        const bool inTheWay = opened || openError == EISDIR || openError == ELOOP ||
                              openError == ENXIO || openError == EWOULDBLOCK;
        if (!inTheWay) {
            errno = openError;
            fail(systemError("cannot lock", file));
            return std::nullopt;
        }
        sqlite::Statement remove(*m_connection, kDeleteRun);
        if (!remove.bind(1, id).run()) {
            fail(m_connection->errorMessage());
            return std::nullopt;
        }
    }
    fail("no run id has a free lock file in " + m_lockFolder.string());
    return std::nullopt;
}

std::optional<RunLock> RunHistory::beginRun(int job, std::uint32_t handle, TimeValue start,
                                            pid_t runner) {
    m_lastError.clear();
    if (!prepareLockFolder(job))
        return std::nullopt;
    sqlite::Transaction transaction(*m_connection, &m_lastError);
    if (!transaction.active())
        return std::nullopt;
    std::optional<RunLock> lock = addRunningRow(job, handle, start, runner);
    if (!lock || !transaction.commit(&m_lastError))
        return std::nullopt;
    return lock;
}

std::optional<RunHistory::AdoptedRun> RunHistory::adoptRun(std::int64_t id, int fd) {
    m_lastError.clear();
    UniqueFd handed(fd);
    // Handed over without close-on-exec: the run's own processes must not hold it.
    ::fcntl(handed.get(), F_SETFD, FD_CLOEXEC);
    const std::filesystem::path file = lockFile(id);
    struct stat given {};
    struct stat expected {};
    if (::fstat(handed.get(), &given) != 0 || ::stat(file.c_str(), &expected) != 0 ||
        given.st_dev != expected.st_dev || given.st_ino != expected.st_ino) {
        fail("the descriptor handed over is not the lock of run " + std::to_string(id));
        return std::nullopt;
    }
    // The lock the starter took is held through this very descriptor, so taking it again here
    // succeeds; a descriptor whose lock was let go finds it held by nobody or by another.
    if (::flock(handed.get(), LOCK_EX | LOCK_NB) != 0) {
        fail(systemError("cannot lock", file));
        return std::nullopt;
    }
    sqlite::Statement query(*m_connection, kRunById);
    query.bind(1, id);
    auto rows = collect(query);
    if (!rows)
        return std::nullopt;
    if (rows->empty() || rows->front().result != RunResult::Running) {
        fail("run " + std::to_string(id) + " is not running");
        return std::nullopt;
    }
    // The runner names itself before its command runs: the starter names it too, but only once
    // the spawn returned, which a command that ends at once can outrun, leaving its ended row
    // without the runner that the agent looks it up by.
    if (!setRunner(id, ::getpid()))
        return std::nullopt;
    rows->front().runner = ::getpid();
    return AdoptedRun{RunLock(id, file, std::move(handed)), std::move(rows->front())};
}

bool RunHistory::setRunner(std::int64_t id, pid_t runner) {
    m_lastError.clear();
    sqlite::Statement update(*m_connection, kSetRunner);
    if (!update.bind(1, id).bind(2, std::int64_t{runner}).run())
        return fail(m_connection->errorMessage());
    return true;
}

bool RunHistory::setClusterJob(std::int64_t id, std::int64_t clusterJob, std::string_view state) {
    m_lastError.clear();
    if (clusterJob <= 0)
        return fail("invalid Slurm job id " + std::to_string(clusterJob));
    sqlite::Statement update(*m_connection, kSetClusterJob);
    if (!update.bind(1, id).bind(2, clusterJob).bind(3, state).run())
        return fail(m_connection->errorMessage());
    if (sqlite3_changes(m_connection->get()) == 0)
        return fail("run " + std::to_string(id) + " is not running");
    return true;
}

std::optional<int> RunHistory::countSkip(int job, std::uint32_t handle, TimeValue at, pid_t skipper,
                                         std::string_view reason) {
    if (!closeLostRuns(job))
        return std::nullopt;
    const auto running = goingRuns(job);
    if (!running)
        return std::nullopt;
    // Newest first: the run that goes is the newest of the object's.
    const auto going = std::find_if(running->begin(), running->end(),
                                    [&](const RunRecord& run) { return run.handle == handle; });
    if (going == running->end())
        return 0;
    sqlite::Statement skipRow(*m_connection, kSkipOfRun);
    skipRow.bind(1, std::int64_t{job}).bind(2, std::int64_t{handle}).bind(3, going->id);
    const int rc = skipRow.step();
    if (rc == SQLITE_ROW) {
        // Rows written before skips were counted hold 0 for their one skip.
        const std::int64_t counted = std::max<std::int64_t>(skipRow.integer(1), 1);
        if (counted >= std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        const int skips = static_cast<int>(counted) + 1;
        sqlite::Statement count(*m_connection, kCountSkip);
        count.bind(1, skipRow.integer(0))
            .bind(2, std::int64_t{skips})
            .bind(3, at)
            .bind(4, std::int64_t{skipper});
        if (!count.run()) {
            fail(m_connection->errorMessage());
            return std::nullopt;
        }
        return skips;
    }
    if (rc != SQLITE_DONE) {
        fail(m_connection->errorMessage());
        return std::nullopt;
    }
    RunRecord row;
    row.job = job;
    row.handle = handle;
    row.start = at;
    row.end = at;
    row.result = RunResult::Skipped;
    row.code = 1;
    row.reason = reason;
    row.runner = skipper;
    if (!addRow(row))
        return std::nullopt;
    return 1;
}

std::optional<RunClaim> RunHistory::claimRun(int job, std::uint32_t handle, TimeValue start,
                                             pid_t runner, std::string_view skipReason) {
    m_lastError.clear();
    if (!prepareLockFolder(job))
        return std::nullopt;
    // A write transaction from the start: the check below and the row after it are one step that
    // no other start can come between.
    sqlite::Transaction transaction(*m_connection, &m_lastError);
    if (!transaction.active())
        return std::nullopt;
    RunClaim claim;
    if (!skipReason.empty()) {
        const std::optional<int> skips = countSkip(job, handle, start, runner, skipReason);
        if (!skips)
            return std::nullopt;
        claim.skips = *skips;
    }
    if (claim.skips == 0 && !(claim.lock = addRunningRow(job, handle, start, runner)))
        return std::nullopt;
    if (!transaction.commit(&m_lastError))
        return std::nullopt;
    return claim;
}

std::optional<int> RunHistory::skipWhileRunning(int job, std::uint32_t handle, TimeValue at,
                                                pid_t skipper, std::string_view reason) {
    m_lastError.clear();
    if (!validJob(job)) {
        fail("invalid job number " + std::to_string(job));
        return std::nullopt;
    }
    sqlite::Transaction transaction(*m_connection, &m_lastError);
    if (!transaction.active())
        return std::nullopt;
    const std::optional<int> skips = countSkip(job, handle, at, skipper, reason);
    if (!skips || !transaction.commit(&m_lastError))
        return std::nullopt;
    return skips;
}

bool RunHistory::closeRun(std::int64_t id, TimeValue end, RunResult result, int code,
                          std::string_view reason) {
    sqlite::Statement close(*m_connection, kClose);
    close.bind(1, id)
        .bind(2, end)
        .bind(3, static_cast<std::int64_t>(result))
        .bind(4, std::int64_t{code})
        .bind(5, reason);
    if (!close.run())
        return fail(m_connection->errorMessage());
    return true;
}

bool RunHistory::finishRun(std::int64_t id, TimeValue end, RunResult result, int code,
                           std::string_view reason) {
    m_lastError.clear();
    if (!validEnd(result, code))
        return fail("not the end of a run: result " + std::to_string(static_cast<int>(result)) +
                    ", code " + std::to_string(code));
    if (!closeRun(id, end, result, code, reason))
        return false;
    if (sqlite3_changes(m_connection->get()) != 1)
        return fail("run " + std::to_string(id) + " is not running");
    return true;
}

bool RunHistory::setAttempts(std::int64_t id, int attempt, int attempts) {
    m_lastError.clear();
    if (attempt < 1 || attempts < attempt)
        return fail("not an attempt: " + std::to_string(attempt) + " of " +
                    std::to_string(attempts));
    sqlite::Statement update(*m_connection, kSetAttempts);
    if (!update.bind(1, id).bind(2, std::int64_t{attempt}).bind(3, std::int64_t{attempts}).run())
        return fail(m_connection->errorMessage());
    if (sqlite3_changes(m_connection->get()) != 1)
        return fail("run " + std::to_string(id) + " is not running");
    return true;
}

std::optional<RunLock> RunHistory::retryRun(std::int64_t id, TimeValue end, RunResult result,
                                            int code, std::string_view reason, TimeValue nextStart,
                                            pid_t runner) {
    m_lastError.clear();
    if (!validEnd(result, code)) {
        fail("not the end of a run: result " + std::to_string(static_cast<int>(result)) +
             ", code " + std::to_string(code));
        return std::nullopt;
    }
    sqlite::Transaction transaction(*m_connection, &m_lastError);
    if (!transaction.active())
        return std::nullopt;
    sqlite::Statement query(*m_connection, kRunById);
    query.bind(1, id);
    const auto rows = collect(query);
    if (!rows)
        return std::nullopt;
    if (rows->empty() || rows->front().result != RunResult::Running) {
        fail("run " + std::to_string(id) + " is not running");
        return std::nullopt;
    }
    const RunRecord& run = rows->front();
    if (run.attempt >= run.attempts) {
        fail("run " + std::to_string(id) + " is its run's last attempt");
        return std::nullopt;
    }
    sqlite::Statement mark(*m_connection, kMarkRetried);
    if (!closeRun(id, end, result, code, reason) || !mark.bind(1, id).run()) {
        fail(m_connection->errorMessage());
        return std::nullopt;
    }
    std::optional<RunLock> lock =
        addRunningRow(run.job, run.handle, nextStart, runner, run.attempt + 1, run.attempts);
    if (!lock || !transaction.commit(&m_lastError))
        return std::nullopt;
    return lock;
}

bool RunHistory::setOnFailureResult(std::int64_t id, std::string_view result) {
    m_lastError.clear();
    sqlite::Statement update(*m_connection, kSetOnFailure);
    if (!update.bind(1, id).bind(2, result).run())
        return fail(m_connection->errorMessage());
    if (sqlite3_changes(m_connection->get()) != 1)
        return fail("run " + std::to_string(id) + " has not ended");
    return true;
}

bool RunHistory::recordNotStarted(int job, std::uint32_t handle, TimeValue at, RunResult result,
                                  std::string_view reason) {
    m_lastError.clear();
    if (!validJob(job))
        return fail("invalid job number " + std::to_string(job));
    if (result != RunResult::Skipped && result != RunResult::CouldNotStart)
        return fail("not a start refused: result " + std::to_string(static_cast<int>(result)));
    sqlite::Transaction transaction(*m_connection, &m_lastError);
    if (!transaction.active())
        return false;
    RunRecord row;
    row.job = job;
    row.handle = handle;
    row.start = at;
    row.end = at;
    row.result = result;
    row.reason = reason;
    return addRow(row) && transaction.commit(&m_lastError);
}

std::optional<std::vector<RunRecord>> RunHistory::collect(sqlite::Statement& query) {
    std::vector<RunRecord> records;
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
        std::optional<RunRecord> record = recordFromRow(query);
        if (!record) {
            fail("damaged row " + query.text(0));
            return std::nullopt;
        }
        if (record->result == RunResult::Running) {
            const auto unrecorded =
                std::find_if(m_unrecorded.begin(), m_unrecorded.end(),
                             [&](const ReadEnd& end) { return end.id == record->id; });
            if (unrecorded != m_unrecorded.end()) {
                record->result = unrecorded->result;
                record->code = unrecorded->code;
                record->reason = unrecorded->reason;
                record->end = unrecorded->at;
                if (!unrecorded->clusterState.empty())
                    record->clusterState = unrecorded->clusterState;
            }
            if (const auto gone = m_runnersGone.find(record->id); gone != m_runnersGone.end()) {
                record->clusterState = gone->second;
                record->runnerGone = true;
            }
        }
        // Only a read closes a row with the ended state Slurm said; its runner never does.
        if (record->result != RunResult::Running && record->clusterJob > 0 &&
            !record->clusterState.empty()) {
            ClusterJobState seen;
            seen.state = record->clusterState;
            record->runnerGone = seen.ended();
        }
        records.push_back(std::move(*record));
    }
    if (rc != SQLITE_DONE) {
        fail(m_connection->errorMessage());
        return std::nullopt;
    }
    return records;
}

std::optional<std::vector<RunRecord>> RunHistory::selectRuns(const char* jobSql, const char* allSql,
                                                             std::optional<int> job,
                                                             std::int64_t limit) {
    sqlite::Statement query(*m_connection, job ? jobSql : allSql);
    if (job)
        query.bind(1, std::int64_t{*job});
    query.bind(2, limit);
    return collect(query);
}

// A run whose lock file is free or gone has lost its runner. The probe takes a shared lock, so
// readers probing at once do not take each other for the runner. A run handed to Slurm goes on
// there without it: it stays running while Slurm has its job going, and is closed with the job's
// own result once that has ended. The update only touches rows still running: a runner that
// finished its row before letting go of the lock keeps its result.
bool RunHistory::closeLostRuns(std::optional<int> job) {
    m_unrecorded = {};
    m_runnersGone.clear();
    const auto running = selectRuns(kJobRunning, kAllRunning, job, kNoLimit);
    if (!running)
        return false;
    std::vector<const RunRecord*> lost;
    std::vector<UniqueFd> probes; // held until the ended runs' files are gone
    std::vector<std::int64_t> clusterJobs;
    for (const RunRecord& run : *running) {
        const std::filesystem::path file = lockFile(run.id);
        UniqueFd probe(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!probe.valid() && errno != ENOENT)
            return fail(systemError("cannot open", file));
        if (probe.valid() && ::flock(probe.get(), LOCK_SH | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                continue;
            return fail(systemError("cannot lock", file));
        }
        lost.push_back(&run);
        probes.push_back(std::move(probe));
        if (run.clusterJob > 0)
            clusterJobs.push_back(run.clusterJob);
    }
    if (lost.empty())
        return true;
    // One question to Slurm for all of them, however many.
    const std::map<std::int64_t, ClusterJobState> slurm =
        queuedJobStates(clusterJobs, kClusterReadLimit);
    const TimeValue now = m_clock.now();
    std::vector<ReadEnd> ends;
    std::vector<std::int64_t> followed; // going on in Slurm, its state newly seen
    for (const RunRecord* run : lost) {
        ReadEnd end;
        end.id = run->id;
        end.at = now;
        const auto known = run->clusterJob > 0 ? slurm.find(run->clusterJob) : slurm.end();
        if (known != slurm.end() && !known->second.ended()) {
            m_runnersGone[run->id] = known->second.state;
            if (known->second.state != run->clusterState)
                followed.push_back(run->id);
            continue;
        }
        if (known != slurm.end()) {
            const CommandEnd ended = clusterJobEnd(run->clusterJob, known->second, false);
            const std::optional<std::pair<RunResult, int>> result = runResultOf(ended);
            // A status no run ends with (a damaged answer) leaves the result unknown.
            if (result) {
                end.result = result->first;
                end.code = result->second;
                end.reason = ended.error;
                end.clusterState = known->second.state;
                // Slurm's own end time, the read may come long after: within the run's life.
                if (known->second.endTime > 0)
                    end.at = std::clamp<TimeValue>(known->second.endTime, run->start, now);
            }
        }
        ends.push_back(std::move(end));
    }
    if (ends.empty() && followed.empty())
        return true;
    const auto writeAll = [&] {
        sqlite::Transaction transaction(*m_connection, &m_lastError);
        if (!transaction.active())
            return false;
        const auto setState = [&](std::int64_t id, const std::string& state) {
            sqlite::Statement update(*m_connection, kSetClusterState);
            return update.bind(1, id).bind(2, state).run() || fail(m_connection->errorMessage());
        };
        for (const std::int64_t id : followed)
            if (!setState(id, m_runnersGone[id]))
                return false;
        for (const ReadEnd& end : ends)
            if ((!end.clusterState.empty() && !setState(end.id, end.clusterState)) ||
                !closeRun(end.id, end.at, end.result, end.code, end.reason))
                return false;
        return transaction.commit(&m_lastError);
    };
    if (!writeAll()) {
        // A full disk must not keep the runs from being read: the ended runs read as ended, and
        // are closed in the file by a read once there is room.
        if (!sqlite::lacksSpace(m_connection->get()))
            return false;
        m_lastError.clear();
        m_unrecorded = std::move(ends);
        return true;
    }
    for (const ReadEnd& end : ends)
        ::unlink(lockFile(end.id).c_str());
    return true;
}

std::optional<std::vector<RunRecord>> RunHistory::runs(std::optional<int> job, int limit) {
    m_lastError.clear();
    if (limit <= 0) {
        fail("invalid limit " + std::to_string(limit));
        return std::nullopt;
    }
    if (!closeLostRuns(job))
        return std::nullopt;
    return selectRuns(kJobRuns, kAllRuns, job, limit);
}

std::optional<std::vector<RunRecord>> RunHistory::runningRuns(std::optional<int> job) {
    m_lastError.clear();
    if (!closeLostRuns(job))
        return std::nullopt;
    return goingRuns(job);
}

std::optional<std::vector<RunRecord>> RunHistory::goingRuns(std::optional<int> job) {
    auto running = selectRuns(kJobRunning, kAllRunning, job, kNoLimit);
    if (running)
        std::erase_if(*running,
                      [](const RunRecord& run) { return run.result != RunResult::Running; });
    return running;
}

std::optional<std::map<int, RunHistory::LastRuns>> RunHistory::lastRuns() {
    m_lastError.clear();
    if (!closeLostRuns(std::nullopt))
        return std::nullopt;
    sqlite::Statement query(*m_connection, kLastRuns);
    auto records = collect(query);
    if (!records)
        return std::nullopt;
    std::map<int, LastRuns> last;
    for (RunRecord& record : *records) {
        LastRuns& job = last[record.job];
        if (record.result != RunResult::Skipped) {
            job.run = std::move(record);
            continue;
        }
        // The newest row is a skip: the run it was skipped for comes before it.
        sqlite::Statement before(*m_connection, kRunBefore);
        before.bind(1, std::int64_t{record.job}).bind(2, record.id);
        auto runs = collect(before);
        if (!runs)
            return std::nullopt;
        if (!runs->empty())
            job.run = std::move(runs->front());
        job.skip = std::move(record);
    }
    return last;
}

bool RunHistory::deleteJobHistory(int job) {
    m_lastError.clear();
    sqlite::Statement remove(*m_connection, kDeleteJob);
    if (!remove.bind(1, std::int64_t{job}).run())
        return fail(m_connection->errorMessage());
    return true;
}

void RunHistory::setAfterCommitForTesting(std::function<void()> afterCommit) {
    m_afterCommit = std::move(afterCommit);
    if (!m_afterCommit) {
        sqlite3_wal_autocheckpoint(m_connection->get(), kAutoCheckpointPages);
        return;
    }
    // SQLite calls the WAL hook once a commit is in the file and the write lock is let go.
    sqlite3_wal_hook(
        m_connection->get(),
        [](void* history, sqlite3*, const char*, int) {
            static_cast<RunHistory*>(history)->m_afterCommit();
            return SQLITE_OK;
        },
        this);
}

bool RunHistory::setKeep(int runs) {
    m_lastError.clear();
    if (runs < 1)
        return fail("a job keeps at least 1 run, not " + std::to_string(runs));
    sqlite::Transaction transaction(*m_connection, &m_lastError);
    if (!transaction.active())
        return false;
    sqlite::Statement store(*m_connection, kStoreKeep);
    if (!store.bind(1, std::int64_t{runs}).run())
        return fail(m_connection->errorMessage());
    std::vector<std::int64_t> jobs;
    {
        sqlite::Statement list(*m_connection, kJobs);
        int rc;
        while ((rc = list.step()) == SQLITE_ROW)
            jobs.push_back(list.integer(0));
        if (rc != SQLITE_DONE)
            return fail(m_connection->errorMessage());
    }
    for (const std::int64_t job : jobs) {
        if (!prune(job, runs))
            return fail(m_connection->errorMessage());
    }
    return transaction.commit(&m_lastError);
}

} // namespace qv
