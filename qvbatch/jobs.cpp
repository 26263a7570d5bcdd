// qvbatch's job commands: new, set, show, list, delete, hold and release, why.
#include "qvbatch/command.h"

#include "agent/schedule/decision.h"
#include "platform/journalline.h"
#include "platform/localtime.h"
#include "platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace qv::cli {
namespace {

constexpr int kNextRunsShown = 10;
constexpr int kMinutesPerDay = 1440;
// How many runs on a new or changed rule is followed before it is taken.
constexpr int kRunsChecked = 3;
// Catch-up runs counted for the warning about a past --at; more are said as "more than".
constexpr int kCatchUpCounted = 1000;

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
           options.retryDelay || options.notify || options.place || options.cpus || options.memory;
}

// How the job's runs go, into its object's data: --timeout, --overlap, --env (over what the
// object holds), --on-failure, --retry, --retry-delay, --notify, --on, --cpus and --memory as
// given. False when one is not written.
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
           store(kJobRetryDelayKey, options.retryDelay) && store(kJobNotifyKey, options.notify) &&
           store(kJobPlaceKey, options.place) &&
           store(kJobCpusKey,
                 options.cpus ? std::optional(std::to_string(*options.cpus)) : std::nullopt) &&
           store(kJobMemoryKey, options.memory);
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

} // namespace

// The dependency must name another existing record, and not one that waits, through any
// number of others, for this job: both would wait for ever.
std::string Command::checkDependency(const JobOptions& options, int number) {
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
std::string Command::checkCanRun(const JobRecord& record, TimeValue now,
                                 const JobTimes& timeOfDay) {
    if (record.repeatType() < RepeatMinutes || record.repeatType() > RepeatWorkdayBeforeMonthEnd ||
        record.nextRunTime() == 0)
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
std::string Command::noFurtherRunReason(NextRunOutcome outcome, const JobRecord& record) {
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
void Command::warnAboutCatchUp(const JobRecord& record, TimeValue now, const JobTimes& timeOfDay) {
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
void Command::warnAboutAmount(const JobRecord& record, const JobOptions& options) {
    if (options.every &&
        (record.repeatType() == RepeatNone || record.repeatType() == RepeatFileTrigger))
        std::cerr << "qvbatch: warning: --every has no effect on a job that does not repeat "
                     "by time\n";
}

// The runner refuses a job whose directory is missing, so say so while the user is here.
void Command::warnAboutDirectory(const std::optional<std::string>& directory) {
    std::error_code ec;
    if (directory && !std::filesystem::is_directory(translatePath(*directory), ec))
        std::cerr << "qvbatch: warning: the directory " << *directory
                  << " does not exist: the job cannot start until it does\n";
}

int Command::newJob(std::vector<std::string> arguments, const std::string& crontabMark, int* made) {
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
        storeRunOptions(*m_desktop, handle, *options) &&
        (crontabMark.empty() || setObjectValue(*m_desktop, handle, kJobCrontabKey, crontabMark));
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
    if (made)
        *made = number;
    else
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

int Command::showJob(int number, TimeValue now, bool json) {
    const auto record = readRecord(number);
    if (!record)
        return missingRecord(number);
    const auto job = jobObject(number, *record);
    const JobTimes times = storedTimes(number, *record);
    const std::optional<int>& timeOfDay = times.timeOfDay;
    const ScheduleSettings settings = readScheduleSettings(*m_profile, *record);
    const ObjectValueReader values = objectValues(number, *record);
    // One list of fields for both forms: the text's "field: value" lines and the document's
    // members, named as the text names them with "_" for the blanks.
    std::string text;
    Json document = Json::object();
    const auto field = [&](const std::string& key, const std::string& shown, Json value) {
        text += key + ": " + shown + "\n";
        document[jsonKey(key)] = std::move(value);
    };
    const auto none = [](const std::string& value) {
        return value == "none" ? Json() : Json(value);
    };
    const auto plain = [&](const std::string& key, const std::string& value) {
        field(key, escaped(value), value);
    };
    field("number", std::to_string(number), number);
    plain("name", job ? job->name : "");
    plain("command", job ? job->command : "");
    plain("dir", job ? job->directory : "");
    plain("object", batchObjectId(number));
    field("handle", std::to_string(record->objectHandle()), record->objectHandle());
    plain("repeat", std::string(repeatName(record->repeatType())));
    field("every", amountText(record->repeatAmount()), record->repeatAmount());
    const std::string timeOfDayText = timeOfDay ? jobTimeText(*timeOfDay) : "none";
    field("time of day", timeOfDayText, none(timeOfDayText));
    Json listed = Json::array();
    for (const int seconds : times.times)
        listed.push_back(jobTimeText(seconds));
    field("times", listedTimesText(times.times), listed);
    const std::string timeout = job ? values(kJobTimeoutKey).value_or("none") : "none";
    field("timeout", timeout, none(timeout));
    plain("overlap", job ? values(kJobOverlapKey).value_or(kOverlapSkip) : kOverlapSkip);
    const std::vector<std::string> environment =
        parseJobEnvironment(values(kJobEnvironmentKey).value_or(""));
    for (const std::string& entry : environment)
        text += "env: " + escaped(entry) + "\n";
    if (environment.empty())
        text += "env: none\n";
    document["env"] = environment;
    const std::string onFailure = values(kJobOnFailureKey).value_or("");
    field("on failure", onFailure.empty() ? "none" : escaped(onFailure),
          onFailure.empty() ? Json() : Json(onFailure));
    const std::string retry = values(kJobRetryKey).value_or("0");
    field("retry", retry, parsePositive<int>(retry).value_or(0));
    plain("retry delay", values(kJobRetryDelayKey).value_or(kDefaultRetryDelay));
    plain("notify", values(kJobNotifyKey).value_or(kNotifyFailure));
    plain("on", values(kJobPlaceKey).value_or(kPlaceLocal));
    plain("cpus", values(kJobCpusKey).value_or("default"));
    plain("memory", values(kJobMemoryKey).value_or("default"));
    Json skipped = Json::array();
    for (int weekday = 0; weekday < 7; ++weekday)
        if (record->skipFlag((weekday + 1) % 7) != 0)
            skipped.push_back(std::string(weekdayName((weekday + 1) % 7)));
    field("skip", skipText(*record), skipped);
    plain("calendar", calendarText(*record));
    plain("window", windowText(record->windowStart(), record->windowEnd()));
    field("after", record->dependsOn() != 0 ? std::to_string(record->dependsOn()) : "none",
          record->dependsOn() != 0 ? Json(record->dependsOn()) : Json());
    const std::string trigger = record->repeatType() == RepeatFileTrigger
                                    ? std::string(triggerName(record->triggerCondition()))
                                    : "none";
    field("trigger", trigger, none(trigger));
    plain("path", record->triggerPath());
    field("age", std::to_string(record->triggerAgeMinutes()), record->triggerAgeMinutes());
    field("hold", record->onHold() != 0 ? "yes" : "no", record->onHold() != 0);
    plain("state", stateText(*record, now, settings, job.has_value()));
    field("next run", localTimeText(record->nextRunTime()), jsonTime(record->nextRunTime()));
    field("last run", localTimeText(record->lastRunTime()), jsonTime(record->lastRunTime()));
    const std::string lastResult =
        m_history ? lastResultText(*m_history, number) : "unknown (" + historyFailure() + ")";
    text += "last result: " + lastResult + "\n";
    const std::string skipMark = "\nlast skip: ";
    const std::size_t skipAt = lastResult.find(skipMark);
    document["last_result"] = lastResult.substr(0, skipAt);
    if (skipAt != std::string::npos)
        document["last_skip"] = lastResult.substr(skipAt + skipMark.size());
    Json running = Json::array();
    for (const RunRecord& run : runningOf(number)) {
        const bool retrying = waitingToRetry(run);
        text += std::string(retrying ? "retry at: " : "running since: ") +
                localTimeText(run.start) + " (" + runPlaceText(run) + ")\n";
        Json entry = {{retrying ? "retry_at" : "since", jsonTime(run.start)},
                      {"process", run.runner}};
        addClusterPlace(entry, run);
        running.push_back(std::move(entry));
    }
    document["running"] = running;
    text += "next runs:\n";
    Json nextRuns = Json::array();
    // Each further run is what the agent computes after starting the job at the one before
    // (or at the next pass, for a run already overdue).
    JobRecord future = *record;
    for (int shown = 0; shown < kNextRunsShown && future.nextRunTime() != 0; ++shown) {
        const TimeValue runAt = future.nextRunTime();
        const std::string skip = skippedText(settings, future, runAt);
        text += localTimeText(runAt) + skip + "\n";
        Json run = {{"time", jsonTime(runAt)}};
        // " (skipped: REASON)" in the text, REASON in the document.
        if (!skip.empty())
            run["skipped"] = skip.substr(11, skip.size() - 12);
        nextRuns.push_back(run);
        NextRunOutcome outcome = NextRunOutcome::Scheduled;
        if (!computeNextRunTime(settings, future, std::max(runAt, now), times, &outcome) ||
            future.nextRunTime() <= runAt) {
            if (outcome != NextRunOutcome::NoFurtherRun) {
                const std::string reason = noFurtherRunReason(outcome, future);
                text += "(no further run: " + reason + ")\n";
                document["no_further_run"] = reason;
            }
            break;
        }
    }
    document["next_runs"] = nextRuns;
    std::cout << (json ? document.dump(2) + "\n" : text);
    return 0;
}

int Command::listJobs(TimeValue now, bool json) {
    // The whole list from one state of the profile and of the desktop, each locked once rather
    // than at every read.
    int status = 0;
    m_profile->readTogether(
        [&] { readDesktopTogether(*m_desktop, [&] { status = listJobsInOneState(now, json); }); });
    return status;
}

int Command::listJobsInOneState(TimeValue now, bool json) {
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
    // Newest first: a job's first run found going is the one started last.
    const auto goingRun = [&](int number) -> const RunRecord* {
        if (!lastRuns || !running)
            return nullptr;
        const auto going = std::find_if(running->begin(), running->end(),
                                        [&](const RunRecord& run) { return run.job == number; });
        return going != running->end() ? &*going : nullptr;
    };
    const auto lastResult = [&](int number) -> std::string {
        if (!lastRuns || !running)
            return "unknown";
        if (goingRun(number))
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
    Json jobs = Json::array();
    for (const int number : *numbers) {
        const auto record = readRecord(number);
        if (!record && m_lastRead == Lookup::Failed) {
            // Listed all the same, so that the user sees it; the exit status tells.
            if (json)
                jobs.push_back({{"number", number}, {"state", "cannot be read"}});
            else
                std::cout << number << "\t\t\t\tcannot be read\t\n";
            unreadable = true;
        }
        if (!record)
            continue;
        const auto job = jobObject(number, *record);
        const std::vector<int> listed =
            job ? storedListedTimes(*m_desktop, record->objectHandle()) : std::vector<int>{};
        const std::string state =
            stateText(*record, now, settings.forRecord(*record), job.has_value());
        const std::string result = lastResult(number);
        const RunRecord* going = goingRun(number);
        // Where a run handed to Slurm is, as show says it: "running (slurm job 12, pending)".
        const std::string place =
            going && going->clusterJob > 0 ? " (" + runPlaceText(*going) + ")" : "";
        if (!json) {
            std::cout << number << "\t" << (job ? job->name : "") << "\t"
                      << localTimeText(record->nextRunTime()) << "\t"
                      << repeatName(record->repeatType())
                      << (listed.empty() ? "" : " at " + listedTimesText(listed)) << "\t" << state
                      << "\t" << result << place << "\n";
            continue;
        }
        Json times = Json::array();
        for (const int seconds : listed)
            times.push_back(jobTimeText(seconds));
        // The text's ", skipped" after the result is a member of its own.
        const std::string skipMark = ", skipped";
        const bool skipped = result.ends_with(skipMark);
        Json entry = {
            {"number", number},
            {"name", job ? job->name : ""},
            {"next_run", jsonTime(record->nextRunTime())},
            {"repeat", repeatName(record->repeatType())},
            {"times", times},
            {"state", state},
            {"last_result", skipped ? result.substr(0, result.size() - skipMark.size()) : result},
            {"skipped", skipped}};
        if (going)
            addClusterPlace(entry, *going);
        jobs.push_back(std::move(entry));
    }
    if (json)
        std::cout << Json{{"jobs", jobs}}.dump(2) << "\n";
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

} // namespace qv::cli
