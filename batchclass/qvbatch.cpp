// qvbatch: the Batch class's front end. Creates, edits, shows, lists, deletes, holds, releases and
// opens job objects and their records; "why" tells what keeps a job from running now. Also shows
// and changes the scheduler settings (workdays, work offset, calendars) from a shell.
#include "agent/inputs/inputs.h"
#include "agent/schedule/decision.h"
#include "agent/schedule/schedule.h"
#include "agent/status/agentstatus.h"
#include "batchclass/batchclass.h"
#include "batchclass/joboptions.h"
#include "batchclass/scheduleoptions/scheduleoptions.h"
#include "platform/bootenv.h"
#include "platform/journalline.h"
#include "platform/localtime.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "shared/icalendar/icalendar.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/runhistory/runhistory.h"
#include "shared/settings/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoAgent = 3; // status: no agent scans this root
// How long stop waits for the runners: their grace between SIGTERM and SIGKILL, and some.
constexpr std::chrono::seconds kStopPatience{30};
// The failures status lists.
constexpr std::size_t kFailuresShown = 5;
constexpr int kRecentRunsLooked = 1000; // the newest runs status looks through for failures
constexpr int kNextRunsShown = 10;
constexpr int kMinutesPerDay = 1440;
// How many runs on a new or changed rule is followed before it is taken.
constexpr int kRunsChecked = 3;
// Catch-up runs counted for the warning about a past --at; more are said as "more than".
constexpr int kCatchUpCounted = 1000;

constexpr const char* kUsage = R"(Usage: qvbatch COMMAND [ARGUMENTS]

Batch jobs: each job is a desktop object of the class Batch with a job record that holds its
schedule. The agent (timekeep) starts jobs when they are due.

Commands:
  qvbatch new --name NAME --command CMD [OPTIONS]   create a job; prints its number
  qvbatch set N [OPTIONS]   change job N
  qvbatch show N            every field of job N and its next ten runs
  qvbatch list              number, name, next run, rule and state of every job
                            (tab-separated; nothing when there are no jobs)
  qvbatch delete N [--force]   remove job N (its object, its record and its run history);
                            a running job only with --force, which stops its runs first
  qvbatch hold N            keep job N from running
  qvbatch release N         let job N run again
  qvbatch open N            start job N now, even when held, with or without an agent
                            (returns at once; its next run does not change)
  qvbatch why N             why job N is or is not due and allowed now
  qvbatch history [N] [--limit K]   the runs of job N (or of all jobs), newest first: start,
                            duration, result
  qvbatch history --keep K  keep the newest K runs of each job (100 at first)
  qvbatch stop N            end job N's running runs (SIGTERM, SIGKILL 10 seconds later;
                            exit 1 when none runs)
  qvbatch status            whether an agent scans this root (its process, since when, its
                            interval, its last scan), the runs going now and the last failures
                            (exit 3 when no agent runs)
  qvbatch --help            this text

Scheduler settings, for all jobs (the agent reads them at every scan):
  qvbatch workdays [DAYS] [--force]   show or set the company workdays:
                            mon,tue,wed,thu,fri,sat,sun (any case, also full names) or none;
                            none while jobs use a workday rule only with --force (they could
                            never run again)
  qvbatch offset [HOURS]    show or set the work offset, 0 to 24 hours after midnight
  qvbatch calendar list     the user calendars (the built-in Default is not listed)
  qvbatch calendar add NAME, qvbatch calendar delete NAME   make or remove a calendar
                            (a name without tabs, line feeds or other control characters)
  qvbatch calendar show NAME [YYYY-MM]   a month of a calendar (this month without YYYY-MM),
                            D after a day marked for this day only, Y for every year
  qvbatch calendar mark NAME YYYY-MM-DD [--yearly]   mark a day (--yearly: every year)
  qvbatch calendar clear NAME YYYY-MM-DD   remove both marks of a day
  qvbatch calendar import NAME FILE.ics   mark the all-day events of an iCalendar file:
                            an event on one date in every year 1970 to 2037 as yearly
                            marks, all others as one-day marks (years 1970 to 2037), with
                            moved occurrences (RECURRENCE-ID) in their new place and
                            cancelled events and occurrences left free; refused (exit 2,
                            nothing marked): anything but a regular file, files over 16 MiB,
                            lines over 65536 bytes unfolded, components nested over 100
                            deep, an END without its BEGIN and anything libical finds wrong

show, list, why and calendar show take --now "YYYY-MM-DD HH:MM" to answer as at that moment
(files are looked at as they are).

Options of new and set:
  --name NAME                  the job's name (also its name in the log)
  --command CMD                the command, run by /bin/sh -c
  --dir DIR                    its working directory, an absolute path (new: the current
                               directory)
  --at "YYYY-MM-DD HH:MM"      its next run, local time, seconds optional, years 1970 to 2037
                               (new: now), a zone's abbreviation optional as show writes it
                               ("2028-03-24 02:30 CET"); the rules from days on keep its
                               time of day
  --at HH:MM                   today at HH:MM if that is still to come, else tomorrow
  --times HH:MM,HH:MM          several times a day, for the rules from days on: after a run
                               the next listed time of the same day, after the last the first
                               of the rule's next day (new without --at: from the first to
                               come; none removes them)
  --cron "M H DOM MON DOW"     a crontab schedule (lists, ranges, steps, names, @daily,
                               @hourly, @weekly, @monthly, @yearly) made into the rule, times,
                               skipped weekdays and window that give cron's runs; one that
                               no rule gives is refused with the reason and the nearest rule
  --repeat RULE                none, minutes, hours, days, weeks, months, days-before-month-end,
                               workday-of-month, workday-before-month-end or file
  --every N                    the rule's amount (at least 1; 0 = last day for
                               days-before-month-end)
  --skip DAYS                  weekdays it must not run on: mon,tue,wed,thu,fri,sat,sun or none
  --calendar NAME              its exception calendar (see qvbatch calendar; a name
                               without a calendar marks no day)
  --window HH:MM-HH:MM         the time of day it may start in (24:00 as the end)
  --after N                    wait for job N to have run successfully in the same work day
                               (none: no wait)
  --trigger COND --path PATH   with --repeat file: run while COND holds for PATH
                               (exists, absent, readable, writable, aged); set needs
                               both even to change one
  --age MINUTES                with --trigger aged: the file's minimum age
  --timeout LENGTH             end a run still going after LENGTH (30s, 10m, 2h, 1d, 2w, at
                               most a year; none):
                               SIGTERM to all its processes, SIGKILL 10 seconds later
  --overlap allow|skip         whether a run may start while the previous one still goes
                               (skip, the default: that start is passed over)
  --env NAME=VALUE             a variable of the job's own over the environment its runs get
                               (may be given again for more; NAME= removes it)
  --on-failure COMMAND         run by /bin/sh -c once a run has failed (exit status other
                               than 0, signal, timeout, could not start; not after stop), after
                               its last attempt, for at most 60 seconds, with QVBATCH_JOB,
                               QVBATCH_NAME, QVBATCH_RESULT (as history shows it),
                               QVBATCH_EXIT, QVBATCH_OUTPUT (the run's output file) and
                               QVBATCH_ROOT set; its result goes into the history ("" removes
                               it), for example:
                               --on-failure 'mail -s "job $QVBATCH_JOB failed" me < "$QVBATCH_OUTPUT"'
                               --on-failure 'curl -fsS -d "text=$QVBATCH_NAME: $QVBATCH_RESULT" URL'
  --retry N                    start a failed run again, up to N more times (0 to 100), each
                               attempt a row of the history; stop ends the retries too
  --retry-delay LENGTH         the wait before each new attempt, as --timeout takes it (none:
                               at once; 1m unless given)
  --notify failure|always|never
                               when the agent shows a desktop notice of a run's end
                               (failure, the default: after the last attempt of a run that
                               failed); its action "Show output" opens the run's output
                               file with xdg-open; many ends at once make one notice
  --hold                       keep the job from running until released

Exit status: 0 on success, 1 when the profile or the desktop fails, 2 on bad input (also for
a job or calendar that does not exist), 3 from status when no agent runs. Jobs live in the
system root, $QVBATCH_ROOT or by default ~/.local/share/qvbatch; output/N.log there links to
the output of job N's latest run.
The user's guide: qv_help.
)";

// A value on one line of "field: value": line feeds, tabs and backslashes written as \n, \t, \\.
std::string escaped(std::string_view text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += "\\t";
        else if (c == '\\')
            result += "\\\\";
        else
            result += c;
    }
    return result;
}

// A repeat amount as the user gave it: a whole number, or as stored when it is none.
std::string amountText(double amount) {
    if (std::trunc(amount) == amount && std::fabs(amount) < 1e15)
        return std::to_string(static_cast<long long>(amount));
    std::ostringstream text;
    text << amount;
    return text.str();
}

int fail(const std::string& message, int status) {
    writeJournalLine("qvbatch: " + message);
    return status;
}

// A whole number of at least 1 and nothing else: a job number, a run id.
template <typename Number> std::optional<Number> parsePositive(std::string_view text) {
    Number number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number <= 0)
        return std::nullopt;
    return number;
}

std::optional<int> parseJobNumber(std::string_view text) {
    return parsePositive<int>(text);
}

// Whether a start was skipped after the job's last run began.
bool skippedSinceLastRun(const RunHistory::LastRuns& last) {
    return last.skip && (!last.run || last.skip->id > last.run->id);
}

// A run's next attempt after a failure is claimed as the failure ends, to start at its time.
bool waitingToRetry(const RunRecord& run) {
    return run.result == RunResult::Running && run.start > systemClock().now();
}

// show's "last result": "running" while a run goes ("waiting to retry" before its next attempt),
// else how the last run ended ("none" before the first), and a skip since then on a line of its
// own.
std::string lastResultText(RunHistory& history, int number) {
    const auto running = history.runningRuns(number);
    const auto lastRuns = running ? history.lastRuns() : std::nullopt;
    if (!lastRuns)
        return "unknown (" + unusableHistoryText(history.lastError()) + ")";
    if (!running->empty())
        return waitingToRetry(running->front())
                   ? "waiting to retry" + runNotesText(running->front())
                   : std::string("running");
    const auto last = lastRuns->find(number);
    if (last == lastRuns->end())
        return "none";
    std::string text =
        last->second.run ? runResultText(*last->second.run, true) + runNotesText(*last->second.run)
                         : "none";
    if (skippedSinceLastRun(last->second))
        text += "\nlast skip: " + localTimeText(last->second.skip->end) + ": " +
                runResultText(*last->second.skip, true);
    return text;
}

// "45s", "3m05s", "2h01m"; "running" while it goes.
std::string durationText(const RunRecord& run) {
    if (run.result == RunResult::Running)
        return "running";
    const TimeValue seconds = std::max<TimeValue>(run.end - run.start, 0);
    char text[32];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds % 3600 / 60));
    return text;
}

// show's lines of the job's environment (one "env: NAME=value" each, "env: none" without), its
// on-failure command, its retries and its notices, as its object holds them.
std::string runOptionsText(const ObjectValueReader& values) {
    std::string text;
    for (const std::string& entry : parseJobEnvironment(values(kJobEnvironmentKey).value_or("")))
        text += "env: " + escaped(entry) + "\n";
    if (text.empty())
        text = "env: none\n";
    const std::string onFailure = values(kJobOnFailureKey).value_or("");
    return text + "on failure: " + (onFailure.empty() ? "none" : escaped(onFailure)) + "\n" +
           "retry: " + values(kJobRetryKey).value_or("0") + "\n" +
           "retry delay: " + values(kJobRetryDelayKey).value_or(kDefaultRetryDelay) + "\n" +
           "notify: " + values(kJobNotifyKey).value_or(kNotifyFailure) + "\n";
}

// A calendar command, checked as far as it can be without the profile.
struct CalendarRequest {
    std::string action; // list, add, delete, show, mark, clear or import
    std::string name;
    std::optional<CivilDate> date; // show's month (nullopt: now's), mark's and clear's day
    bool yearly = false;
    ICalendarMarks imported;
};

// The settings' own failure, named for the user.
int profileFailure(const std::string& what, const Profile& profile) {
    return fail("cannot " + what + ": " + profile.lastError(), kExitFailure);
}

// "1 event", "2 events".
std::string counted(int count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// The arguments after "calendar" into request; the message for a wrong command line, empty when
// it is right. An import's file is read here, so a file that is no iCalendar writes nothing.
std::string parseCalendarRequest(const std::vector<std::string>& arguments,
                                 CalendarRequest& request) {
    const std::string forms = "calendar takes list, add NAME, delete NAME, show NAME [YYYY-MM], "
                              "mark NAME YYYY-MM-DD [--yearly], clear NAME YYYY-MM-DD or import "
                              "NAME FILE.ics";
    if (arguments.empty())
        return forms;
    request.action = arguments[0];
    const std::string& action = request.action;
    const std::size_t count = arguments.size();
    const bool fits = action == "list"                        ? count == 1
                      : action == "add" || action == "delete" ? count == 2
                      : action == "show"                      ? count == 2 || count == 3
                      : action == "mark" ? count == 3 || (count == 4 && arguments[3] == "--yearly")
                                         : (action == "clear" || action == "import") && count == 3;
    if (!fits)
        return forms;
    if (count > 1)
        request.name = arguments[1];
    if (action == "add") {
        if (std::string error = calendarNameError(request.name, "calendar add"); !error.empty())
            return error;
        // The agent drops the blanks at the end of a job's calendar field.
        if (request.name.back() == ' ')
            return "calendar add: a name must not end in a blank: no job could use it";
    }
    if (action == "show" && count == 3) {
        request.date = parseMonth(arguments[2]);
        if (!request.date)
            return "\"" + arguments[2] + "\" is no month: use YYYY-MM, years 1970 to 2037";
    }
    if (action == "mark" || action == "clear") {
        request.date = parseDate(arguments[2]);
        if (!request.date)
            return "\"" + arguments[2] + "\" is no date: use YYYY-MM-DD, years 1970 to 2037";
        request.yearly = count == 4;
    }
    if (action == "import") {
        const ICalendarFile file = readICalendarFile(arguments[2]);
        if (!file.error.empty())
            return "cannot import " + arguments[2] + ": " + file.error;
        ICalendarRead read = readICalendarMarks(file.text);
        if (!read.error.empty())
            return "cannot import " + arguments[2] + ": " + read.error;
        request.imported = std::move(read.marks);
    }
    return {};
}

class Command {
public:
    // The settings commands need the profile alone.
    bool openProfile() {
        std::string error;
        m_profile = Profile::openUserProfile(&error);
        if (!m_profile)
            m_error = "cannot open the user profile: " + error;
        return m_profile != nullptr;
    }
    // Opens the profile and the desktop and makes sure the desktop knows the Batch class.
    bool open() {
        if (!openProfile())
            return false;
        std::string error;
        m_desktop = Desktop::openSystemDesktop(&error);
        if (!m_desktop) {
            m_error = "cannot open the desktop: " + error;
            return false;
        }
        if (!ensureBatchClassRegistered(*m_desktop, libraryFilePath(kBatchLibraryName), &error))
            m_classError = "cannot register the Batch class: " + error;
        // Only the commands about runs need the history: the others work without it.
        m_history = RunHistory::openSystemHistory(systemClock(), &error);
        if (!m_history)
            m_historyError = error;
        return true;
    }
    const std::string& error() const { return m_error; }

    int newJob(std::vector<std::string> arguments);
    int setJob(int number, std::vector<std::string> arguments);
    int showJob(int number, TimeValue now);
    int listJobs(TimeValue now);
    int deleteJob(int number, bool force);
    int holdJob(int number, bool hold);
    int openJob(int number);
    int whyJob(int number, TimeValue now);
    int runObject(ObjectHandle handle, std::optional<std::int64_t> claimedRun);
    int history(std::optional<int> number, int limit, std::optional<int> keep);
    int stopJob(int number);
    int status();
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
    // The dependency must name another existing record.
    // The dependency must name another existing record, and not one that waits, through any
    // number of others, for this job: both would wait for ever.
    std::string checkDependency(const JobOptions& options, int number) {
        if (!options.after || *options.after == 0)
            return {};
        std::optional<JobRecord> other = readRecord(*options.after);
        if (!other)
            return "--after: there is no job " + std::to_string(*options.after);
        std::vector<int> chain{*options.after};
        while (number > 0 && other && other->dependsOn() != 0) {
            const int next = other->dependsOn();
            if (next == number)
                return "--after: job " + std::to_string(*options.after) +
                       " waits for this job already, so both would wait for ever";
            if (std::find(chain.begin(), chain.end(), next) != chain.end())
                break; // a circle of other jobs, which this job does not close
            chain.push_back(next);
            other = readRecord(next);
        }
        return {};
    }
    // A rule the agent could never move on from its next run (a window its time of day never
    // meets, every weekday skipped, an amount that leaves the years 1970..2037) would be reset
    // at its first run: refused while the user is here. Empty when the rule can run.
    std::string checkCanRun(const JobRecord& record, TimeValue now, const JobTimes& timeOfDay) {
        if (record.repeatType() < RepeatMinutes ||
            record.repeatType() > RepeatWorkdayBeforeMonthEnd || record.nextRunTime() == 0)
            return {};
        // A few runs on, as the agent would move it after each: a rule may give one run and no
        // later one.
        const ScheduleSettings settings = readScheduleSettings(*m_profile, record);
        const auto movesOn = [&](JobRecord trial, NextRunOutcome& outcome) {
            TimeValue from = std::max<TimeValue>(trial.nextRunTime(), now);
            for (int run = 0; run < kRunsChecked && trial.nextRunTime() != 0; ++run) {
                if (!computeNextRunTime(settings, trial, from, timeOfDay, &outcome))
                    return false;
                from = trial.nextRunTime();
            }
            return true;
        };
        NextRunOutcome outcome = NextRunOutcome::Scheduled;
        if (movesOn(record, outcome))
            return {};
        // The rule alone, without the job's exceptions, tells which of them is at fault.
        JobRecord plain = record;
        for (int weekday = 0; weekday < 7; ++weekday)
            plain.setSkipFlag(weekday, 0);
        plain.setWindowStart(0);
        plain.setWindowEnd(kMinutesPerDay);
        plain.setCalendarName(" ");
        NextRunOutcome plainOutcome = NextRunOutcome::Scheduled;
        if (movesOn(plain, plainOutcome))
            outcome = NextRunOutcome::AttemptLimit;
        return "the job could never run again: " + noFurtherRunReason(outcome, record);
    }
    // Why the next-run computation gave no further run.
    static std::string noFurtherRunReason(NextRunOutcome outcome, const JobRecord& record) {
        switch (outcome) {
        case NextRunOutcome::AttemptLimit:
            return "its skipped weekdays, calendar or window refuse every time its rule gives";
        case NextRunOutcome::OutOfRange:
            return "its next run would lie beyond 2037";
        case NextRunOutcome::NoWorkday:
            return "the company workdays name no workday";
        case NextRunOutcome::NoMonthEnd:
            return "--every " + std::to_string(static_cast<long long>(record.repeatAmount())) +
                   " days before a month's end never falls in a month";
        default:
            return "its rule does not move it on";
        }
    }
    // A past --at on a rule that steps once from run to run makes the agent start the job once
    // per scan until it has caught up: say how often, while the user can still give another.
    void warnAboutCatchUp(const JobRecord& record, TimeValue now, const JobTimes& timeOfDay) {
        if (record.nextRunTime() == 0 || record.nextRunTime() >= now)
            return;
        const ScheduleSettings settings = readScheduleSettings(*m_profile, record);
        JobRecord trial = record;
        int runs = 0;
        while (trial.nextRunTime() != 0 && trial.nextRunTime() < now && runs <= kCatchUpCounted) {
            ++runs;
            if (!computeNextRunTime(settings, trial, now, timeOfDay))
                break;
        }
        if (runs > 1)
            std::cerr << "qvbatch: warning: --at lies in the past: the agent starts this job "
                      << (runs > kCatchUpCounted ? "more than " + std::to_string(kCatchUpCounted)
                                                 : std::to_string(runs))
                      << " times, once per scan, to catch up with its rule\n";
    }
    // An amount for a job without a repeat rule is kept but means nothing.
    static void warnAboutAmount(const JobRecord& record, const JobOptions& options) {
        if (options.every &&
            (record.repeatType() == RepeatNone || record.repeatType() == RepeatFileTrigger))
            std::cerr << "qvbatch: warning: --every has no effect on a job that does not repeat "
                         "by time\n";
    }
    // The runner refuses a job whose directory is missing, so say so while the user is here.
    static void warnAboutDirectory(const std::optional<std::string>& directory) {
        std::error_code ec;
        if (directory && !std::filesystem::is_directory(translatePath(*directory), ec))
            std::cerr << "qvbatch: warning: the directory " << *directory
                      << " does not exist: the job cannot start until it does\n";
    }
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
    int listJobsInOneState(TimeValue now);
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

// The time of day of a moment, in seconds after midnight.
std::optional<int> timeOfDayAt(TimeValue t) {
    const std::optional<LocalTime> fields = toLocalTime(t);
    if (!fields)
        return std::nullopt;
    return fields->hour * 3600 + fields->minute * 60 + fields->second;
}

// The time of day a job keeps once qvbatch has given it a next run (nextRun, 0 for none): --at's
// as written, or that of now when the job was made due now. nullopt: the time of day stays.
std::optional<int> givenTimeOfDay(const JobOptions& options, TimeValue nextRun, TimeValue now) {
    if (options.timeOfDay)
        return options.timeOfDay;
    return nextRun == now ? timeOfDayAt(now) : std::nullopt;
}

// Whether a job takes any option kept in its object's data rather than its record.
bool changesObjectData(const JobOptions& options) {
    return options.name || options.command || options.directory || options.timeout ||
           options.overlap || !options.environment.empty() || options.onFailure || options.retry ||
           options.retryDelay || options.notify;
}

// How the job's runs go, into its object's data: --timeout, --overlap, --env (over what the
// object holds), --on-failure, --retry, --retry-delay and --notify as given. False when one is not
// written.
bool storeRunOptions(Desktop& desktop, ObjectHandle handle, const JobOptions& options) {
    const auto store = [&](const char* key, const std::optional<std::string>& value) {
        return !value || setObjectValue(desktop, handle, key, *value);
    };
    std::optional<std::string> environment;
    if (!options.environment.empty())
        environment = jobEnvironmentText(changedEnvironment(
            parseJobEnvironment(queryObjectValue(desktop, handle, kJobEnvironmentKey).value_or("")),
            options.environment));
    return store(kJobTimeoutKey, options.timeout) && store(kJobOverlapKey, options.overlap) &&
           store(kJobEnvironmentKey, environment) && store(kJobOnFailureKey, options.onFailure) &&
           store(kJobRetryKey,
                 options.retry ? std::optional(std::to_string(*options.retry)) : std::nullopt) &&
           store(kJobRetryDelayKey, options.retryDelay) && store(kJobNotifyKey, options.notify);
}

// The schedule a new job starts with, before its options: the default calendar, an amount of 1
// (0, the last day, for days-before-month-end) and, for a time-based job, due now.
void prepareNewRecord(JobRecord& record, const JobOptions& options, TimeValue now) {
    record.setCalendarName(calendarApplicationName(kDefaultCalendarName));
    const bool lastDay = options.repeat == RepeatDaysBeforeMonthEnd;
    record.setRepeatAmount(lastDay ? 0 : 1);
    record.setNextRunTime(static_cast<std::int32_t>(now));
    applyJobOptions(options, record);
}

int Command::newJob(std::vector<std::string> arguments) {
    std::string error;
    const TimeValue now = systemClock().now();
    auto extras = takeScheduleOptions(arguments, error);
    auto options = extras ? parseJobOptions(arguments, now, error) : std::nullopt;
    if (!options || !applyScheduleOptions(*extras, *options, now, true, error))
        return fail(error, kExitUsage);
    if (!options->name || !options->command)
        return fail("new needs --name NAME and --command CMD", kExitUsage);
    if (error = checkDependency(*options, 0); !error.empty())
        return fail(error, kExitUsage);
    JobRecord preview;
    initJobRecord(preview);
    prepareNewRecord(preview, *options, now);
    if (error = checkJobRecord(preview, *options, 0); !error.empty())
        return fail(error, kExitUsage);
    if (error = checkListedTimes(preview, *extras); !error.empty())
        return fail(error, kExitUsage);
    const std::optional<int> timeOfDay = givenTimeOfDay(*options, preview.nextRunTime(), now);
    const JobTimes times{timeOfDay, listedTimesAfter(*extras, {})};
    if (error = checkCanRun(preview, now, times); !error.empty())
        return fail(error, kExitUsage);
    warnAboutAmount(preview, *options);
    if (options->at)
        warnAboutCatchUp(preview, now, times);
    if (!m_classError.empty())
        return fail(m_classError, kExitFailure);
    std::string directory = options->directory.value_or("");
    if (directory.empty()) {
        std::error_code ec;
        directory = std::filesystem::current_path(ec).string();
    }

    std::string idText;
    const int number = allocateJobRecord(*m_profile, idText);
    if (number == 0)
        return fail("cannot create a job record: " + m_profile->lastError(), kExitFailure);
    const std::string location =
        WinQueryObject(*m_desktop, kBatchFolderId) != 0 ? kBatchFolderId : kDesktopObjectId;
    const ObjectHandle handle = WinCreateObject(
        *m_desktop, kBatchClassName, jobObjectTitle(preview.nextRunTime(), *options->name),
        "OBJECTID=" + batchObjectId(number), location, CO_REPLACEIFEXISTS);
    const bool dataStored =
        handle != 0 && setObjectValue(*m_desktop, handle, kJobNameKey, *options->name) &&
        setObjectValue(*m_desktop, handle, kJobCommandKey, *options->command) &&
        setObjectValue(*m_desktop, handle, kJobDirectoryKey, directory) &&
        (!timeOfDay || setObjectValue(*m_desktop, handle, kJobTimeKey, jobTimeText(*timeOfDay))) &&
        storeListedTimes(*m_desktop, handle, *extras) &&
        storeRunOptions(*m_desktop, handle, *options);
    // The schedule and the handle go in together, so the agent never finds the job due without
    // its object.
    const UpdateResult written = dataStored
                                     ? updateJobRecord(*m_profile, number,
                                                       [&](JobRecord& record) {
                                                           prepareNewRecord(record, *options, now);
                                                           record.setObjectHandle(handle);
                                                       })
                                     : UpdateResult::Failed;
    if (written != UpdateResult::Updated) {
        const std::string reason =
            handle == 0 || !dataStored ? m_desktop->lastError() : m_profile->lastError();
        // What cannot be taken back is named, so the user can delete it by hand.
        std::string leftOver;
        if (handle != 0 && !WinDestroyObject(*m_desktop, handle))
            leftOver += "; its object stays: " + m_desktop->lastError();
        if (deleteJobRecord(*m_profile, number) == DeleteResult::Failed)
            leftOver += "; job " + std::to_string(number) + " stays: " + m_profile->lastError();
        return fail("cannot create the job: " + reason + leftOver, kExitFailure);
    }
    warnAboutDirectory(options->directory);
    std::cout << number << "\n";
    return 0;
}

int Command::setJob(int number, std::vector<std::string> arguments) {
    std::string error;
    const TimeValue now = systemClock().now();
    auto extras = takeScheduleOptions(arguments, error);
    auto options = extras ? parseJobOptions(arguments, now, error) : std::nullopt;
    if (!options || !applyScheduleOptions(*extras, *options, now, false, error))
        return fail(error, kExitUsage);
    auto stored = readRecord(number);
    if (!stored)
        return missingRecord(number);
    if (error = checkDependency(*options, number); !error.empty())
        return fail(error, kExitUsage);
    // A job moved from the file rule to a time rule without --at is due now.
    const auto change = [&](JobRecord& record) {
        const bool wasFileJob = record.repeatType() == RepeatFileTrigger;
        applyJobOptions(*options, record);
        if (options->repeat && *options->repeat != RepeatFileTrigger && !options->at &&
            (wasFileJob || record.nextRunTime() == 0))
            record.setNextRunTime(static_cast<std::int32_t>(now));
    };
    JobRecord preview = *stored;
    change(preview);
    if (error = checkJobRecord(preview, *options, number); !error.empty())
        return fail(error, kExitUsage);
    if (error = checkListedTimes(preview, *extras); !error.empty())
        return fail(error, kExitUsage);
    // A next run qvbatch did not give leaves the job's time of day as it is.
    const std::optional<int> timeOfDay =
        preview.nextRunTime() != stored->nextRunTime() || options->at
            ? givenTimeOfDay(*options, preview.nextRunTime(), now)
            : std::nullopt;
    const JobTimes storedJobTimes = storedTimes(number, *stored);
    const JobTimes times{timeOfDay ? timeOfDay : storedJobTimes.timeOfDay,
                         listedTimesAfter(*extras, storedJobTimes.times)};
    if (error = checkCanRun(preview, now, times); !error.empty())
        return fail(error, kExitUsage);
    warnAboutAmount(preview, *options);
    if (options->at)
        warnAboutCatchUp(preview, now, JobTimes{timeOfDay, times.times});
    const ObjectHandle handle = stored->objectHandle();
    const bool hasObject = jobObject(number, *stored).has_value();
    if ((changesObjectData(*options) || (extras->times && !extras->times->empty())) && !hasObject)
        return fail("job " + std::to_string(number) +
                        " has no object to hold its name, command, directory, times, timeout, "
                        "overlap, environment, on-failure command, retries and notices",
                    kExitUsage);

    // A job without an object keeps no time of day: the agent deletes it when it comes due.
    if ((options->name && !setObjectValue(*m_desktop, handle, kJobNameKey, *options->name)) ||
        (options->command &&
         !setObjectValue(*m_desktop, handle, kJobCommandKey, *options->command)) ||
        (options->directory &&
         !setObjectValue(*m_desktop, handle, kJobDirectoryKey, *options->directory)) ||
        (timeOfDay && hasObject &&
         !setObjectValue(*m_desktop, handle, kJobTimeKey, jobTimeText(*timeOfDay))) ||
        (hasObject && !storeListedTimes(*m_desktop, handle, *extras)) ||
        (hasObject && !storeRunOptions(*m_desktop, handle, *options)))
        return fail("cannot change the job object: " + m_desktop->lastError(), kExitFailure);
    switch (updateJobRecord(*m_profile, number, change)) {
    case UpdateResult::Updated:
        break;
    case UpdateResult::Missing:
        return fail("job " + std::to_string(number) + " was deleted meanwhile", kExitFailure);
    case UpdateResult::Failed:
        return fail("cannot write job " + std::to_string(number) + ": " + m_profile->lastError(),
                    kExitFailure);
    }
    // The job is changed; only its title may show the old next run.
    if (handle != 0 && !WinSetObjectData(*m_desktop, handle, "TIME=REDOO"))
        std::cerr << "qvbatch: warning: the title of job " << number
                  << "'s object could not be refreshed: " << m_desktop->lastError() << "\n";
    warnAboutDirectory(options->directory);
    return 0;
}

std::string Command::stateText(const JobRecord& record, TimeValue now,
                               const ScheduleSettings& settings, bool hasObject) {
    const JobDecision decision =
        decideJob(record, now, settings,
                  gatherJobFacts(*m_profile, record, now, objectValues(record, hasObject)));
    std::vector<std::string> states;
    if (record.objectHandle() == 0)
        states.push_back("no object");
    else if (!hasObject)
        states.push_back("object gone");
    if (decision.held)
        states.push_back("held");
    if (decision.fileJob && !decision.fileHolds)
        states.push_back("waiting for a file");
    if (decision.dependency == DependencyState::NotMet ||
        decision.dependency == DependencyState::Unreadable)
        states.push_back("waiting for job " + std::to_string(record.dependsOn()));
    if (decision.due && !decision.held)
        states.push_back("due");
    if (states.empty())
        states.push_back(record.nextRunTime() == 0 && !decision.fileJob ? "no next run"
                                                                        : "scheduled");
    std::string text;
    for (const auto& state : states)
        text += (text.empty() ? "" : ", ") + state;
    return text;
}

// " (skipped: REASON)" for a time at which the job is due but will not be started, as the agent
// passes over it (only a stored next run can be one: every later one is allowed).
std::string skippedText(const ScheduleSettings& settings, const JobRecord& record, TimeValue t) {
    const ExceptionChecks checks = checkExceptions(settings, record, t);
    if (checks.allow())
        return {};
    std::string reason;
    if (!checks.weekday) {
        const auto fields = toLocalTime(t);
        reason = std::string(weekdayName(fields ? fields->weekday : 0));
    } else if (!checks.calendar) {
        JobRecord trimmed = record;
        trimmed.setCalendarName(calendarApplicationOf(record));
        reason = "calendar " + calendarText(trimmed);
    } else {
        reason = "outside its window";
    }
    return " (skipped: " + reason + ")";
}

int Command::showJob(int number, TimeValue now) {
    const auto record = readRecord(number);
    if (!record)
        return missingRecord(number);
    const auto job = jobObject(number, *record);
    const JobTimes times = storedTimes(number, *record);
    const std::optional<int>& timeOfDay = times.timeOfDay;
    const ScheduleSettings settings = readScheduleSettings(*m_profile, *record);
    std::cout << "number: " << number << "\n"
              << "name: " << escaped(job ? job->name : "") << "\n"
              << "command: " << escaped(job ? job->command : "") << "\n"
              << "dir: " << escaped(job ? job->directory : "") << "\n"
              << "object: " << batchObjectId(number) << "\n"
              << "handle: " << record->objectHandle() << "\n"
              << "repeat: " << repeatName(record->repeatType()) << "\n"
              << "every: " << amountText(record->repeatAmount()) << "\n"
              << "time of day: " << (timeOfDay ? jobTimeText(*timeOfDay) : "none") << "\n"
              << "times: " << listedTimesText(times.times) << "\n"
              << "timeout: "
              << (job ? objectValues(number, *record)(kJobTimeoutKey).value_or("none") : "none")
              << "\n"
              << "overlap: "
              << (job ? objectValues(number, *record)(kJobOverlapKey).value_or(kOverlapSkip)
                      : kOverlapSkip)
              << "\n"
              << runOptionsText(objectValues(number, *record)) << "skip: " << skipText(*record)
              << "\n"
              << "calendar: " << calendarText(*record) << "\n"
              << "window: " << windowText(record->windowStart(), record->windowEnd()) << "\n"
              << "after: "
              << (record->dependsOn() != 0 ? std::to_string(record->dependsOn()) : "none") << "\n"
              << "trigger: "
              << (record->repeatType() == RepeatFileTrigger
                      ? std::string(triggerName(record->triggerCondition()))
                      : "none")
              << "\n"
              << "path: " << escaped(record->triggerPath()) << "\n"
              << "age: " << record->triggerAgeMinutes() << "\n"
              << "hold: " << (record->onHold() != 0 ? "yes" : "no") << "\n"
              << "state: " << stateText(*record, now, settings, job.has_value()) << "\n"
              << "next run: " << localTimeText(record->nextRunTime()) << "\n"
              << "last run: " << localTimeText(record->lastRunTime()) << "\n"
              << "last result: "
              << (m_history ? lastResultText(*m_history, number)
                            : "unknown (" + historyFailure() + ")")
              << "\n";
    for (const RunRecord& run : runningOf(number))
        std::cout << (waitingToRetry(run) ? "retry at: " : "running since: ")
                  << localTimeText(run.start) << " (process " << run.runner << ")\n";
    std::cout << "next runs:\n";
    // Each further run is what the agent computes after starting the job at the one before
    // (or at the next pass, for a run already overdue).
    JobRecord future = *record;
    for (int shown = 0; shown < kNextRunsShown && future.nextRunTime() != 0; ++shown) {
        const TimeValue runAt = future.nextRunTime();
        std::cout << localTimeText(runAt) << skippedText(settings, future, runAt) << "\n";
        NextRunOutcome outcome = NextRunOutcome::Scheduled;
        if (!computeNextRunTime(settings, future, std::max(runAt, now), times, &outcome) ||
            future.nextRunTime() <= runAt) {
            if (outcome != NextRunOutcome::NoFurtherRun)
                std::cout << "(no further run: " << noFurtherRunReason(outcome, future) << ")\n";
            break;
        }
    }
    return 0;
}

int Command::listJobs(TimeValue now) {
    // The whole list from one state of the profile and of the desktop, each locked once rather
    // than at every read.
    int status = 0;
    m_profile->readTogether(
        [&] { readDesktopTogether(*m_desktop, [&] { status = listJobsInOneState(now); }); });
    return status;
}

int Command::listJobsInOneState(TimeValue now) {
    bool unreadable = false;
    const std::optional<std::vector<int>> numbers = listJobRecordNumbers(*m_profile);
    if (!numbers)
        return fail("cannot list the jobs: " + m_profile->lastError(), kExitFailure);
    // Two questions to the history for all jobs at once, not two per job.
    // A history that cannot be read leaves every last result unknown, said once.
    const auto lastRuns = m_history ? m_history->lastRuns() : std::nullopt;
    const auto running = lastRuns ? m_history->runningRuns(std::nullopt) : std::nullopt;
    if (!lastRuns || !running)
        writeJournalLine("qvbatch: warning: " + historyFailure());
    const auto lastResult = [&](int number) -> std::string {
        if (!lastRuns || !running)
            return "unknown";
        if (std::any_of(running->begin(), running->end(),
                        [&](const RunRecord& run) { return run.job == number; }))
            return "running";
        const auto last = lastRuns->find(number);
        if (last == lastRuns->end())
            return "none";
        const RunHistory::LastRuns& runs = last->second;
        // A start skipped since the last run is said beside its result, never in its place.
        const std::string result = runs.run ? runResultText(*runs.run, false) : "none";
        return skippedSinceLastRun(runs) ? result + ", skipped" : result;
    };
    // The settings are read once for all jobs, each calendar at its first job.
    PassSettings settings(*m_profile);
    for (const int number : *numbers) {
        const auto record = readRecord(number);
        if (!record && m_lastRead == Lookup::Failed) {
            // Listed all the same, so that the user sees it; the exit status tells.
            std::cout << number << "\t\t\t\tcannot be read\t\n";
            unreadable = true;
        }
        if (!record)
            continue;
        const auto job = jobObject(number, *record);
        const std::vector<int> listed =
            job ? storedListedTimes(*m_desktop, record->objectHandle()) : std::vector<int>{};
        std::cout << number << "\t" << (job ? job->name : "") << "\t"
                  << localTimeText(record->nextRunTime()) << "\t"
                  << repeatName(record->repeatType())
                  << (listed.empty() ? "" : " at " + listedTimesText(listed)) << "\t"
                  << stateText(*record, now, settings.forRecord(*record), job.has_value()) << "\t"
                  << lastResult(number) << "\n";
    }
    if (unreadable)
        return fail("some jobs cannot be read", kExitFailure);
    return 0;
}

int Command::deleteJob(int number, bool force) {
    const auto record = readRecord(number);
    if (!record)
        return missingRecord(number);
    const std::string job = "job " + std::to_string(number);
    // A run that outlived its job could no longer be seen or stopped, and its end would be
    // reported against the next job given this number.
    // Without a history nothing tells whether it runs.
    const auto running = m_history ? m_history->runningRuns(number) : std::nullopt;
    if (!running && !force)
        return fail(historyFailure() + " (delete --force deletes " + job +
                        " without looking for its runs)",
                    kExitFailure);
    if (running && !running->empty()) {
        if (!force)
            return fail(job + " is running: stop it first, or delete --force", kExitFailure);
        if (const int stopped = stopJob(number); stopped != 0)
            return stopped;
    }
    // The record goes first: while it cannot be deleted, the job keeps its object.
    switch (deleteJobRecord(*m_profile, number)) {
    case DeleteResult::Deleted:
        break;
    case DeleteResult::Missing:
        return fail("there is no " + job, kExitUsage);
    case DeleteResult::Failed:
        return fail("cannot delete " + job + ": " + m_profile->lastError(), kExitFailure);
    }
    // Only the job's own object goes with it.
    if (const auto object = jobObject(number, *record);
        object && !WinDestroyObject(*m_desktop, object->handle))
        return fail("deleted " + job + " but not its object: " + m_desktop->lastError(),
                    kExitFailure);
    if (m_history && !m_history->deleteJobHistory(number))
        return fail("deleted " + job + " but not its run history: " + historyFailure(),
                    kExitFailure);
    return 0;
}

int Command::holdJob(int number, bool hold) {
    switch (updateJobRecord(*m_profile, number,
                            [&](JobRecord& record) { record.setOnHold(hold ? 1 : 0); })) {
    case UpdateResult::Updated:
        return 0;
    case UpdateResult::Missing:
        return fail("there is no job " + std::to_string(number), kExitUsage);
    case UpdateResult::Failed:
        break;
    }
    return fail("cannot write job " + std::to_string(number) + ": " + m_profile->lastError(),
                kExitFailure);
}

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

int Command::whyJob(int number, TimeValue now) {
    const auto record = readRecord(number);
    if (!record)
        return missingRecord(number);
    const ScheduleSettings settings = readScheduleSettings(*m_profile, *record);
    const JobDecision decision =
        decideJob(*record, now, settings,
                  gatherJobFacts(*m_profile, *record, now, objectValues(number, *record)));
    const ExceptionChecks exceptions = checkExceptions(settings, *record, now);
    std::vector<std::string> reasons;
    const bool hasObject = jobObject(number, *record).has_value();
    if (record->objectHandle() == 0)
        reasons.push_back("has no object: the agent deletes its record when it comes due");
    else if (!hasObject)
        reasons.push_back("its object (handle " + std::to_string(record->objectHandle()) +
                          ") is gone: it cannot start; delete it and create it again");
    if (decision.held)
        reasons.push_back("held");
    if (decision.fileJob)
        reasons.push_back(
            std::string(decision.fileHolds ? "file condition holds: " : "waiting for a file: ") +
            std::string(triggerName(record->triggerCondition())) + " " + record->triggerPath());
    const TimeValue next = record->nextRunTime();
    if (next == 0 && !decision.fileJob)
        reasons.push_back("no next run time");
    else if (next != 0 && now <= next)
        reasons.push_back("not due until " + localTimeText(next));
    else if (next != 0)
        reasons.push_back("due since " + localTimeText(next));
    if (const std::vector<int> listed = storedTimes(number, *record).times; !listed.empty())
        reasons.push_back("runs at " + listedTimesText(listed) + " on the days of its rule");

    const std::string other = std::to_string(record->dependsOn());
    switch (decision.dependency) {
    case DependencyState::None:
        break;
    case DependencyState::Met:
        reasons.push_back("job " + other + " has run in this work day");
        break;
    case DependencyState::NotMet:
        reasons.push_back("waiting for job " + other);
        break;
    case DependencyState::Unreadable:
        reasons.push_back("waiting for job " + other + ", which cannot be read");
        break;
    }
    if (decision.dayMissed)
        reasons.push_back("its day passed without job " + other +
                          ": the agent moves it to its next run");

    const auto fields = toLocalTime(now);
    if (!exceptions.weekday)
        reasons.push_back("does not run on " +
                          std::string(weekdayName(fields ? fields->weekday : 0)));
    if (!exceptions.calendar) {
        JobRecord trimmed = *record;
        trimmed.setCalendarName(calendarApplicationOf(*record));
        reasons.push_back("day marked in calendar " + calendarText(trimmed));
    }
    if (!exceptions.window) {
        // A window across midnight leaves out its start minute itself.
        const int start = record->windowStart();
        const int opens = start < record->windowEnd() ? start : (start + 1) % kMinutesPerDay;
        reasons.push_back("outside its window until " + minutesText(opens));
    }

    if (decision.starts() && hasObject)
        reasons.push_back("due and allowed now: the agent starts it on its next pass");
    else if (decision.due && !decision.held && hasObject)
        reasons.push_back("due but not allowed now: the agent moves it to its next allowed run "
                          "without starting it");
    else
        reasons.push_back("not started now");
    for (const auto& reason : reasons)
        std::cout << reason << "\n";
    return 0;
}

int Command::history(std::optional<int> number, int limit, std::optional<int> keep) {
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
    // runner's id a moment later: it is asked as soon as the id is there.
    std::set<pid_t> asked;
    const auto ask = [&](const std::vector<RunRecord>& runs) {
        for (const RunRecord& run : runs)
            if (run.runner > 0 && asked.insert(run.runner).second)
                ::kill(run.runner, SIGTERM);
    };
    ask(*running);
    const auto deadline = std::chrono::steady_clock::now() + kStopPatience;
    for (;;) {
        const auto left = m_history->runningRuns(number);
        if (left && left->empty())
            return 0;
        if (left)
            ask(*left);
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("job " + std::to_string(number) + " is still running", kExitFailure);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int Command::workdays(const std::optional<Workdays>& given, bool force) {
    if (!given) {
        std::cout << weekdaysText(readWorkdays(*m_profile)) << "\n";
        return 0;
    }
    // The work-day rules count company workdays: without one, their jobs never run again, which
    // new refuses for a single job.
    if (std::none_of(given->begin(), given->end(), [](bool workday) { return workday; })) {
        const std::optional<std::vector<int>> numbers = listJobRecordNumbers(*m_profile);
        if (!numbers)
            return profileFailure("list the jobs", *m_profile);
        std::string stranded;
        for (const int number : *numbers) {
            const auto record = readRecord(number);
            if (record && (record->repeatType() == RepeatWorkdayOfMonth ||
                           record->repeatType() == RepeatWorkdayBeforeMonthEnd))
                stranded += (stranded.empty() ? "" : ", ") + std::to_string(number);
        }
        const std::string effect =
            "with no workday, the jobs that count workdays could never run again: " + stranded;
        if (!stranded.empty() && !force)
            return fail(effect + " (name a workday, or add --force)", kExitUsage);
        if (!stranded.empty())
            std::cerr << "qvbatch: warning: " << effect << "\n";
    }
    if (!writeWorkdays(*m_profile, *given))
        return profileFailure("write the workdays", *m_profile);
    return 0;
}

int Command::offset(std::optional<int> given) {
    if (!given) {
        std::cout << readWorkOffset(*m_profile) << "\n";
        return 0;
    }
    if (!writeWorkOffset(*m_profile, *given))
        return profileFailure("write the work offset", *m_profile);
    return 0;
}

// A month as cal shows it, Sunday first, each day followed by its marks through the calendar's
// one rule: D for this day only, Y for every year.
void printMonth(Profile& profile, const std::string& application, CivilDate month) {
    const std::string dated =
        readMonthString(profile, application, datedKey(month.month, month.year));
    const std::string everyYear = readMonthString(profile, application, yearlyKey(month.month));
    const std::string title = std::string(kMonthNames[static_cast<std::size_t>(month.month)]) +
                              " " + std::to_string(month.year);
    constexpr std::size_t kWidth = 34; // seven cells of four and the blanks between them
    std::cout << std::string((kWidth - title.size()) / 2, ' ') << title << "\n"
              << "Su   Mo   Tu   We   Th   Fr   Sa\n";
    // The month was checked to lie in 1970..2037, where the conversion always answers.
    const int first = firstWeekdayOfMonth(month.month, month.year).value_or(0);
    const int days = calendarMonthDays(month.month, month.year);
    std::string line(static_cast<std::size_t>(first) * 5, ' ');
    for (int day = 1; day <= days; ++day) {
        const DayMarks marks = dayMarks(dated, everyYear, day);
        const std::string letters =
            std::string(marks.oneDay ? "D" : "") + (marks.yearly ? "Y" : "");
        char cell[16];
        std::snprintf(cell, sizeof cell, "%2d%-2s", day, letters.c_str());
        line += cell;
        if ((first + day) % 7 != 0 && day != days) {
            line += ' ';
            continue;
        }
        std::cout << line.substr(0, line.find_last_not_of(' ') + 1) << "\n";
        line.clear();
    }
    std::cout << "D: This day only, Y: This day every year\n";
}

int Command::calendar(const CalendarRequest& request, TimeValue now) {
    const std::vector<std::string> names = readCalendarList(*m_profile);
    if (request.action == "list") {
        for (const std::string& name : names)
            std::cout << name << "\n";
        return 0;
    }
    if (request.action == "add") {
        switch (addCalendar(*m_profile, request.name)) {
        case AddCalendarResult::Added:
            return 0;
        case AddCalendarResult::AlreadyDefined:
            return fail("This calnedar name has already been defined!", kExitUsage);
        case AddCalendarResult::Failed:
            break;
        }
        return profileFailure("add the calendar " + request.name, *m_profile);
    }
    const bool builtIn = request.name == kDefaultCalendarName;
    if (request.action == "delete" && builtIn)
        return fail("the calendar Default is built in and cannot be deleted", kExitUsage);
    const auto listed = std::find(names.begin(), names.end(), request.name);
    if (listed == names.end() && !builtIn)
        return fail("there is no calendar \"" + request.name +
                        "\" (qvbatch calendar list names them)",
                    kExitUsage);
    if (request.action == "delete") {
        if (!deleteCalendar(*m_profile, static_cast<int>(listed - names.begin()) + 1))
            return profileFailure("delete the calendar " + request.name, *m_profile);
        return 0;
    }
    const std::string application = calendarApplicationName(request.name);
    if (request.action == "show") {
        const std::optional<LocalTime> today = toLocalTime(now);
        printMonth(
            *m_profile, application,
            request.date.value_or(today ? CivilDate{today->year, today->month, 1} : CivilDate{}));
        return 0;
    }
    if (request.action == "mark" || request.action == "clear") {
        const CivilDate& day = *request.date;
        const bool written =
            request.action == "mark"
                ? setMark(*m_profile, application, day.month, day.year, day.day, request.yearly)
                : clearMarks(*m_profile, application, day.month, day.year, day.day);
        if (!written)
            return profileFailure(request.action + " the day", *m_profile);
        return 0;
    }
    // import: every mark or none.
    const std::vector<CalendarMark>& marks = request.imported.marks;
    const bool written = m_profile->transaction([&] {
        return std::all_of(marks.begin(), marks.end(), [&](const CalendarMark& mark) {
            return setMark(*m_profile, application, mark.month, mark.year, mark.day, mark.yearly);
        });
    });
    if (!written)
        return profileFailure("import into the calendar " + request.name, *m_profile);
    const auto yearly = static_cast<int>(std::count_if(
        marks.begin(), marks.end(), [](const CalendarMark& mark) { return mark.yearly; }));
    std::cout << "imported " << counted(request.imported.events, "event") << ": "
              << counted(static_cast<int>(marks.size()) - yearly, "one-day mark") << ", "
              << counted(yearly, "yearly mark") << "; skipped "
              << counted(request.imported.timed, "timed event") << ", "
              << counted(request.imported.cancelled, "cancelled event") << ", "
              << counted(request.imported.outOfRange, "event") << " outside 1970..2037\n";
    return 0;
}

// The agent, read from its lock file, and the runs, read from the run history: status needs
// neither the profile nor the desktop.
int agentStatus() {
    std::string error;
    if (std::string rootError; !ensureSystemRoot(&rootError))
        return fail(rootError, kExitFailure);
    const std::optional<AgentStatus> agent = readAgentStatus(&error);
    if (!agent && !error.empty())
        return fail("cannot tell whether an agent runs: " + error, kExitFailure);
    if (agent) {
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
    for (const RunRecord& run : *running)
        std::cout << "running: job " << run.job << " (process " << run.runner << ") since "
                  << localTimeText(run.start) << "\n";
    std::size_t shown = 0;
    for (const RunRecord& run : *recent) {
        const bool failed = run.result != RunResult::Running && run.result != RunResult::Skipped &&
                            !(run.result == RunResult::Exited && run.code == 0);
        if (!failed || shown == kFailuresShown)
            continue;
        std::cout << (shown++ == 0 ? "last failures:\n" : "") << "  job " << run.job << " at "
                  << localTimeText(run.start) << ": " << runResultText(run, true) << "\n";
    }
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

} // namespace
} // namespace qv

int main(int argc, char** argv) {
    using namespace qv;
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.empty())
        return fail("no command given (qvbatch --help lists them)", kExitUsage);
    const std::string& command = arguments[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // "--now TIME" at the end of show, list and why: the moment to answer for.
    TimeValue now = systemClock().now();
    const bool takesNow = command == "show" || command == "list" || command == "why" ||
                          (command == "calendar" && !rest.empty() && rest[0] == "show");
    if (takesNow && rest.size() >= 2 && rest[rest.size() - 2] == "--now") {
        std::string error;
        const auto given = parseDateTime(rest.back(), "--now", error);
        if (!given)
            return fail(error, kExitUsage);
        now = *given;
        rest.resize(rest.size() - 2);
    }
    // "delete N --force" and "workdays none --force": the one flag beside a job number or a value.
    bool force = false;
    if (command == "delete" || command == "workdays") {
        const auto flag = std::find(rest.begin(), rest.end(), "--force");
        force = flag != rest.end();
        if (force)
            rest.erase(flag);
    }
    const bool takesNumber = command == "set" || command == "show" || command == "delete" ||
                             command == "hold" || command == "release" || command == "open" ||
                             command == "why" || command == "stop" || command == kRunnerCommand;
    const bool settings = command == "workdays" || command == "offset" || command == "calendar";
    const bool known = takesNumber || settings || command == "new" || command == "list" ||
                       command == "status" || command == "history";
    if (!known)
        return fail("unknown command \"" + command + "\" (qvbatch --help lists them)", kExitUsage);
    std::optional<int> number;
    std::optional<std::int64_t> claimedRun; // the runner's: a run its starter claimed
    if (takesNumber) {
        number = rest.empty() ? std::nullopt : parseJobNumber(rest[0]);
        if (!number)
            return fail(command + " needs a job number", kExitUsage);
        if (command == kRunnerCommand && rest.size() == 3 && rest[1] == kClaimedRunOption) {
            claimedRun = parsePositive<std::int64_t>(rest[2]);
            if (!claimedRun)
                return fail(std::string(kClaimedRunOption) + " needs a run number", kExitUsage);
        } else if (command != "set" && rest.size() > 1) {
            return fail(command + " takes only a job number", kExitUsage);
        }
    } else if ((command == "list" || command == "status") && !rest.empty()) {
        return fail(command + " takes no arguments", kExitUsage);
    }
    std::optional<int> historyJob;
    int historyLimit = std::numeric_limits<int>::max();
    std::optional<int> historyKeep;
    if (command == "history") {
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "--limit" || rest[i] == "--keep") {
                const std::optional<int> value =
                    i + 1 < rest.size() ? parseJobNumber(rest[i + 1]) : std::nullopt;
                if (!value)
                    return fail(rest[i] + " needs a number of at least 1", kExitUsage);
                (rest[i] == "--limit" ? historyLimit : historyKeep.emplace()) = *value;
                ++i;
            } else if (!historyJob && parseJobNumber(rest[i])) {
                historyJob = parseJobNumber(rest[i]);
            } else {
                return fail("history takes [N] [--limit K], or --keep K", kExitUsage);
            }
        }
        if (historyKeep && (historyJob || historyLimit != std::numeric_limits<int>::max()))
            return fail("history --keep K takes nothing else", kExitUsage);
    }
    std::optional<Workdays> workdays;
    std::optional<int> offset;
    CalendarRequest calendar;
    if ((command == "workdays" || command == "offset") && rest.size() > 1)
        return fail(command + " takes at most one value", kExitUsage);
    if (command == "workdays" && !rest.empty()) {
        std::string error;
        workdays = parseWeekdays(rest[0], "workdays", error);
        if (!workdays)
            return fail(error, kExitUsage);
    }
    if (command == "offset" && !rest.empty()) {
        offset = parseNumber(rest[0], 0, 24);
        if (!offset)
            return fail("offset needs a whole number of hours from 0 to 24, not \"" + rest[0] +
                            "\"",
                        kExitUsage);
    }
    if (command == "calendar") {
        if (const std::string error = parseCalendarRequest(rest, calendar); !error.empty())
            return fail(error, kExitUsage);
        // Not only a new name: one that calendar list cannot show on a line of its own is
        // refused wherever it is given.
        if (hasControlCharacter(calendar.name))
            return fail(calendarNameError(calendar.name, "calendar " + calendar.action),
                        kExitUsage);
    }

    // A runner takes a stop request only once its run is in its hands (it then ends the run and
    // records it as stopped): until then the request waits, it does not end the runner midway.
    if (command == kRunnerCommand) {
        const sigset_t stops = stopSignals();
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    }
    // Only now: asking for help or a wrong command line leaves the disk as it was.
    if (const std::string refused = applyBootEnvironment(); !refused.empty())
        std::cerr << "qvbatch: warning: " << refused << "\n";
    if (command == "status")
        return agentStatus();
    Command run;
    if (settings) {
        if (!run.openProfile())
            return fail(run.error(), kExitFailure);
        if (command == "workdays")
            return run.workdays(workdays, force);
        if (command == "offset")
            return run.offset(offset);
        return run.calendar(calendar, now);
    }
    if (!run.open())
        return fail(run.error(), kExitFailure);
    if (command == "new")
        return run.newJob(rest);
    if (command == "set")
        return run.setJob(*number, std::vector<std::string>(rest.begin() + 1, rest.end()));
    if (command == "show")
        return run.showJob(*number, now);
    if (command == "list")
        return run.listJobs(now);
    if (command == "delete")
        return run.deleteJob(*number, force);
    if (command == "hold" || command == "release")
        return run.holdJob(*number, command == "hold");
    if (command == "open")
        return run.openJob(*number);
    if (command == "why")
        return run.whyJob(*number, now);
    if (command == "history")
        return run.history(historyJob, historyLimit, historyKeep);
    if (command == "stop")
        return run.stopJob(*number);
    return run.runObject(static_cast<ObjectHandle>(*number), claimedRun);
}
