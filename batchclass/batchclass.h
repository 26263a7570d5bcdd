#pragma once
// The Batch desktop object class: a job object keeps its name, command and working directory in
// its object data; its job record (under "BATCHSTRUCT") keeps the schedule. Shared by the class
// library batch.dll (what the desktop calls), the qvbatch command and the job runner.

#include "platform/clock.h"
#include "platform/session.h"
#include "shared/batchobject/batchobject.h"
#include "shared/desktop/desktop.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class Profile;
class JobRecord;
class RunHistory;

// The runner: "qvbatch run-object HANDLE", or "qvbatch run-object HANDLE --run ID" for a run its
// starter claimed and whose lock it hands over as descriptor kHandedFd.
inline constexpr const char* kRunnerCommand = "run-object";
inline constexpr const char* kClaimedRunOption = "--run";

// The object's title: the next run's date and time and the job's name, three lines joined by
// CR LF like the template's "YYYY/MM/DD\r\nHH/MM/SS\r\nBatch"; dashes when there is no next run.
std::string jobObjectTitle(std::int32_t nextRunTime, std::string_view name);

struct JobObject {
    ObjectHandle handle = 0;
    int number = 0; // the record it owns
    std::string name;
    std::string command;
    std::string directory;
};

// The job object behind handle; nullopt when there is none, it is no Batch job object (the
// template included) or it names no record.
std::optional<JobObject> readJobObject(Desktop& desktop, ObjectHandle handle);

// The object of job record number: the job object at the record's handle, when that object names
// this record. nullopt when the record has none, or its handle reaches no object of its own (the
// object was deleted, or the desktop was lost and made anew).
std::optional<JobObject> jobObjectOfRecord(Desktop& desktop, int number, const JobRecord& record);

// "TIME=REDOO": re-reads the object's record and puts its next run into the title.
bool refreshJobObject(Desktop& desktop, Profile& profile, ObjectHandle handle);

// "OPEN=DEFAULT": claims the run in the run history (RunHistory::claimRun) and starts its runner
// in a new session, handing it the run's lock, and returns at once. The runner is the qvbatch of
// the class library's installation (programBesideClassLibrary). An object that does not allow
// overlap starts no runner while a run started for it still goes: the start is recorded as
// skipped (and logged at the first skip of that run). history may be nullptr (it cannot be
// opened): the runner then claims the run itself. A run the history has no room for
// (platform/diskspace) starts nothing, and session.error says so.
struct JobStart {
    SessionResult session;
    int skips = 0; // > 0: skipped, and the starts skipped so far while that run goes
};
JobStart startJobRunner(Desktop& desktop, ObjectHandle handle,
                        const std::filesystem::path& runnerProgram, RunHistory* history,
                        const Clock& clock);

// When the desktop does not know the Batch class yet, or its registered library file is gone,
// registers it from library. True when the class is registered afterwards (an earlier
// registration whose library is there is left as it is).
bool ensureBatchClassRegistered(Desktop& desktop, const std::filesystem::path& library,
                                std::string* error);

// What the runner does for one job object: checks that the object and its record name each other
// (nothing starts otherwise, nor where the run history has no room for the run), skips the start
// when the job's previous run still goes and its object does not allow overlap, records the run in
// the run history (shared/runhistory: its start, its end and how it ended, or the skip), runs its
// command through /bin/sh -c in its working directory with stdin from /dev/null and stdout and
// stderr in a file of the run's own, <root>/output/<number>.<start>.<pid>.log (mode 0600;
// <root>/output/<number>.log links to the latest run's, the newest ten are kept) with the run's id
// in kRunVariable, and waits for every process of the run: the calling process becomes the reaper
// of their orphans for the while, and must have no other children. The run is ended after the
// object's timeout, when the runner gets SIGTERM, SIGINT or SIGHUP, and when the shell exits
// leaving processes behind: every process below the caller gets SIGTERM, then SIGKILL 10 seconds
// later. It writes the start time as lastRunTime when it ended with status 0 (only if the record
// still belongs to this object), then adds one entry to BATCHLOG.DAT when one is found in the
// working directory or on PATH. Returns the job's exit status (128 + signal, or 127 when it could
// not start).
enum class RunEnd {
    Failed,    // it could not be started or waited for
    Exited,    // exitStatus is its exit status
    Signalled, // exitStatus is 128 + the signal
    TimedOut,  // it ran past its timeout and was ended; exitStatus is kTimedOutStatus
    Stopped,   // the runner was asked to stop it (SIGTERM, SIGINT, SIGHUP); exitStatus 128 + 15
    Skipped,   // its previous run still goes and the job does not allow overlap; exitStatus 0
};
// Why a start of a job that does not allow overlap is skipped.
inline constexpr const char* kStillRunning = "previous run still running";
inline constexpr int kTimedOutStatus = 124;
struct RunReport {
    int job = 0; // the job's number, once its object was read
    RunEnd end = RunEnd::Failed;
    int exitStatus = 0;
    std::string message; // the log message written (or that would have been)
    std::optional<std::filesystem::path> logFile;
    bool logged = false;
    bool lastRunWritten = false;
    std::string historyError; // why the run history could not be written, when it could not
    int skips = 0; // Skipped: the starts skipped so far while the run that goes goes (1: the first)

    int attempts = 1; // how many starts the run took (its first, and those after failures)
    std::optional<std::filesystem::path> output; // the last attempt's output file
    std::optional<std::string> onFailureResult;  // how the on-failure command ended, when it ran

    // The only end that counts as a run: it alone sets lastRunTime, which dependent jobs wait for.
    bool succeeded() const { return end == RunEnd::Exited && exitStatus == 0; }
    // Ends that the job's retries and its on-failure command answer; a stop is the user's own.
    bool failed() const {
        return end == RunEnd::Failed || end == RunEnd::Signalled || end == RunEnd::TimedOut ||
               (end == RunEnd::Exited && exitStatus != 0);
    }
};
// claimedRun: the run its starter claimed (startJobRunner), whose lock is descriptor kHandedFd.
// A run that failed is started again after the object's retry delay as long as it has retries
// left, each attempt a row of the history claimed as the one before ends, and ended at a stop
// request during the delay; after the last attempt failed, the object's on-failure command runs,
// ended as a run is after onFailureLimit, and how it ended is noted on the last row.
RunReport runJobObject(Desktop& desktop, Profile& profile, ObjectHandle handle, const Clock& clock,
                       std::optional<std::int64_t> claimedRun = std::nullopt,
                       std::chrono::seconds onFailureLimit = kOnFailureTimeout);
// The same with the run history its caller opened already (nullptr: it could not be opened,
// *historyError says why), so that a runner opens each database once.
RunReport runJobObject(Desktop& desktop, Profile& profile, RunHistory* history,
                       const std::string& historyError, ObjectHandle handle, const Clock& clock,
                       std::optional<std::int64_t> claimedRun,
                       std::chrono::seconds onFailureLimit = kOnFailureTimeout);

// <root>/output/<number>.log, the link to the output of the job's latest run.
std::filesystem::path jobOutputPath(int number);

} // namespace qv
