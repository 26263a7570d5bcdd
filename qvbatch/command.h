#pragma once
// What the files of qvbatch share: the exit statuses, the failure message, the number and text
// helpers of the output, and Command, which holds the profile, the desktop and the run history the
// commands work on. The commands are defined by group: jobs.cpp, runs.cpp, settings.cpp, their
// texts in formats.cpp.
#include "agent/inputs/inputs.h"
#include "agent/schedule/schedule.h"
#include "batchclass/batchclass.h"
#include "batchclass/joboptions.h"
#include "batchclass/scheduleoptions/scheduleoptions.h"
#include "shared/desktop/desktop.h"
#include "shared/icalendar/icalendar.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/runhistory/runhistory.h"
#include "shared/settings/settings.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoAgent = 3; // status: no agent scans this root

// Writes "qvbatch: message" to standard error in one write and returns status.
int fail(const std::string& message, int status);

// A whole number of at least 1 and nothing else: a job number, a run id.
template <typename Number> std::optional<Number> parsePositive(std::string_view text) {
    Number number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number <= 0)
        return std::nullopt;
    return number;
}

inline std::optional<int> parseJobNumber(std::string_view text) {
    return parsePositive<int>(text);
}

// A value on one line of "field: value": line feeds, tabs and backslashes written as \n, \t, \\.
std::string escaped(std::string_view text);
// A repeat amount as the user gave it: a whole number, or as stored when it is none.
std::string amountText(double amount);
// Whether a start was skipped after the job's last run began.
bool skippedSinceLastRun(const RunHistory::LastRuns& last);
// A run's next attempt after a failure is claimed as the failure ends, to start at its time.
bool waitingToRetry(const RunRecord& run);
// show's "last result": "running" while a run goes ("waiting to retry" before its next attempt),
// else how the last run ended ("none" before the first), and a skip since then on a line of its
// own.
std::string lastResultText(RunHistory& history, int number);
// "45s", "3m05s", "2h01m"; "running" while it goes.
std::string durationText(const RunRecord& run);
// The documents of --json: members as the text names its fields, with "_" for the blanks;
// times in ISO 8601 with their offset, null for none.
using Json = nlohmann::ordered_json;
std::string jsonKey(std::string key);
Json jsonTime(TimeValue t);
// A run handed to Slurm gets "slurm_job" and "slurm_state" (as Slurm said it last); a local one
// nothing.
void addClusterPlace(Json& entry, const RunRecord& run);
// "1 event", "2 events".
std::string counted(int count, const std::string& thing);

// A calendar command, checked as far as it can be without the profile.
struct CalendarRequest {
    std::string action; // list, add, delete, show, mark, clear or import
    std::string name;
    std::optional<CivilDate> date; // show's month (nullopt: now's), mark's and clear's day
    bool yearly = false;
    ICalendarMarks imported;
};

// Why a calendar command is refused, and the status it ends with.
struct CalendarRefusal {
    std::string message;     // empty when the command is right
    int status = kExitUsage; // kExitFailure when iCalendar files cannot be read at all
};

// The arguments after "calendar" into request. An import's file is read here, so a file that is
// no iCalendar writes nothing.
CalendarRefusal parseCalendarRequest(const std::vector<std::string>& arguments,
                                     CalendarRequest& request);

// A crontab's entries, read for import-crontab.
struct CrontabEntry {
    int line = 0;
    std::string schedule; // the five fields, one blank between them, or the @-word
    std::string command;  // as cron runs it ("\\%" made '%')
    std::string name;     // its "# name:" comment's, else the command's first word's base name
    std::vector<std::string> environment; // the NAME=value lines above it, in order
    std::string directory;                // HOME, as cron runs it there
    std::string refusal;                  // why it is skipped; empty when --cron can make it
};
struct CrontabImport {
    bool dryRun = false;
    std::vector<CrontabEntry> entries;
    std::vector<std::string> warnings; // lines read but not kept
};

// The arguments after "import-crontab" into import: the crontab is read here, so an input that
// is refused (no regular file or standard input, over the bounds) writes nothing. The message for
// a wrong command line or input, empty when it is right.
std::string parseCrontab(const std::vector<std::string>& arguments, CrontabImport& import);

// The agent, read from its lock file, and the runs, read from the run history: status needs
// neither the profile nor the desktop.
int agentStatus(bool json);

class Command {
public:
    // The settings commands need the profile alone.
    bool openProfile();
    // Opens the profile and the desktop and makes sure the desktop knows the Batch class.
    bool open();
    const std::string& error() const { return m_error; }

    // crontabMark: kept in the new object's data; made: where the number goes instead of
    // standard output.
    int newJob(std::vector<std::string> arguments, const std::string& crontabMark = {},
               int* made = nullptr);
    int importCrontab(const CrontabImport& import);
    int setJob(int number, std::vector<std::string> arguments);
    int showJob(int number, TimeValue now, bool json);
    int listJobs(TimeValue now, bool json);
    int deleteJob(int number, bool force);
    int holdJob(int number, bool hold);
    int openJob(int number);
    int whyJob(int number, TimeValue now);
    int runObject(ObjectHandle handle, std::optional<std::int64_t> claimedRun);
    int history(std::optional<int> number, int limit, std::optional<int> keep, bool json);
    int stopJob(int number);
    int workdays(const std::optional<Workdays>& given, bool force);
    int offset(std::optional<int> given);
    int calendar(const CalendarRequest& request, TimeValue now);

private:
    // Record number, or nullopt when there is none or it cannot be read; missingRecord then
    // tells the user which.
    std::optional<JobRecord> readRecord(int number) {
        JobRecord record;
        initJobRecord(record);
        m_lastRead = readJobRecord(*m_profile, number, record);
        if (m_lastRead != Lookup::Found)
            return std::nullopt;
        return record;
    }
    int missingRecord(int number) const {
        if (m_lastRead == Lookup::Failed)
            return fail("cannot read job " + std::to_string(number) + ": " + m_profile->lastError(),
                        kExitFailure);
        return fail("there is no job " + std::to_string(number), kExitUsage);
    }
    // The dependency must name another existing record, and not one that waits, through any
    // number of others, for this job: both would wait for ever.
    std::string checkDependency(const JobOptions& options, int number);
    // A rule the agent could never move on from its next run (a window its time of day never
    // meets, every weekday skipped, an amount that leaves the years 1970..2037) would be reset
    // at its first run: refused while the user is here. Empty when the rule can run.
    std::string checkCanRun(const JobRecord& record, TimeValue now, const JobTimes& timeOfDay);
    // Why the next-run computation gave no further run.
    static std::string noFurtherRunReason(NextRunOutcome outcome, const JobRecord& record);
    // A past --at on a rule that steps once from run to run makes the agent start the job once
    // per scan until it has caught up: say how often, while the user can still give another.
    void warnAboutCatchUp(const JobRecord& record, TimeValue now, const JobTimes& timeOfDay);
    // An amount for a job without a repeat rule is kept but means nothing.
    static void warnAboutAmount(const JobRecord& record, const JobOptions& options);
    // The runner refuses a job whose directory is missing, so say so while the user is here.
    static void warnAboutDirectory(const std::optional<std::string>& directory);
    std::optional<JobObject> jobObject(int number, const JobRecord& record) {
        return jobObjectOfRecord(*m_desktop, number, record);
    }
    // The data of the job's own object, as the agent reads it: none when its object is gone
    // (own: whether the record's handle reaches its own object, see jobObject).
    ObjectValueReader objectValues(const JobRecord& record, bool own) {
        return [this, own, handle = record.objectHandle()](std::string_view key) {
            return own ? queryObjectValue(*m_desktop, handle, key) : std::nullopt;
        };
    }
    ObjectValueReader objectValues(int number, const JobRecord& record) {
        return objectValues(record, jobObject(number, record).has_value());
    }
    // The job's own time of day, as the agent reads it when it computes the next run.
    std::optional<int> storedTimeOfDay(int number, const JobRecord& record) {
        const std::optional<std::string> text = objectValues(number, record)(kJobTimeKey);
        return text ? parseJobTime(*text) : std::nullopt;
    }
    // The job's states at now, as the agent would decide about it with settings; hasObject:
    // whether it has its own object.
    std::string stateText(const JobRecord& record, TimeValue now, const ScheduleSettings& settings,
                          bool hasObject);
    int listJobsInOneState(TimeValue now, bool json);
    // Its own time of day and its listed times.
    JobTimes storedTimes(int number, const JobRecord& record) {
        return {storedTimeOfDay(number, record),
                jobObject(number, record) ? storedListedTimes(*m_desktop, record.objectHandle())
                                          : std::vector<int>{}};
    }
    // The runs of job number that go now (none when the history cannot tell).
    std::vector<RunRecord> runningOf(int number) {
        return m_history ? m_history->runningRuns(number).value_or(std::vector<RunRecord>{})
                         : std::vector<RunRecord>{};
    }
    // Why the history cannot be used: its failure to open, or its last.
    std::string historyFailure() const {
        return unusableHistoryText(m_history ? m_history->lastError() : m_historyError);
    }
    int historyUnusable() const { return fail(historyFailure(), kExitFailure); }

    std::unique_ptr<Profile> m_profile;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<RunHistory> m_history; // nullptr when it cannot be opened
    std::string m_historyError;
    std::string m_error;
    std::string m_classError;
    Lookup m_lastRead = Lookup::Absent;
};

} // namespace qv::cli
