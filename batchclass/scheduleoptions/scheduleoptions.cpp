#include "batchclass/scheduleoptions/scheduleoptions.h"

#include "agent/cron/cron.h"
#include "platform/ascii.h"
#include "platform/quoted.h"
#include "shared/batchobject/batchobject.h"
#include "shared/jobrecord/jobrecord.h"

#include <algorithm>

namespace qv {

namespace {

constexpr std::string_view kTimesOption = "--times";
constexpr std::string_view kCronOption = "--cron";

bool parseTimesValue(const std::string& text, ScheduleExtras& extras, std::string& error) {
    if (equalsIgnoringAsciiCase(text, "none")) {
        extras.times.emplace();
        return true;
    }
    extras.times = parseJobTimes(text);
    if (!extras.times)
        error = "--times needs times of day as HH:MM,HH:MM (at most " +
                std::to_string(kMostJobTimes) + "), or none, not " + quotedText(text);
    return extras.times.has_value();
}

bool applyCron(ScheduleExtras& extras, JobOptions& options, TimeValue now, std::string& error) {
    const std::string& expression = *extras.cron;
    if (options.at || options.repeat || options.every || options.skip || options.window ||
        extras.times) {
        error = "--cron gives the rule, the first run, the amount, the skipped weekdays, the "
                "window and the times itself: leave out --at, --repeat, --every, --skip, "
                "--window and --times";
        return false;
    }
    const CronTranslation translation = translateCron(expression);
    if (!translation.job) {
        error = "--cron " + quotedText(expression) + ": " +
                (translation.fields ? "no rule gives its runs: " : "") + translation.refusal +
                (translation.nearest.empty() ? "" : "; nearest: " + translation.nearest);
        return false;
    }
    const CronJob& job = *translation.job;
    const std::optional<TimeValue> first = firstCronRun(*translation.fields, job, now);
    if (!first) {
        error = "--cron " + quotedText(expression) + ": its first run cannot be stored";
        return false;
    }
    options.repeat = job.repeatType;
    options.every = job.every;
    options.skip = job.skip;
    options.window = std::pair{job.windowStart, job.windowEnd};
    options.at = *first;
    if (!job.times.empty())
        options.timeOfDay = job.times.front();
    // One time of day is the job's own; the listed times of a job made before go.
    extras.times = job.times.size() > 1 ? job.times : std::vector<int>{};
    return true;
}

} // namespace

std::optional<ScheduleExtras> takeScheduleOptions(std::vector<std::string>& arguments,
                                                  std::string& error) {
    ScheduleExtras extras;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> value;
        if (const std::size_t equals = option.find('=');
            option.starts_with("--") && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        if (option != kTimesOption && option != kCronOption) {
            rest.push_back(arguments[i]);
            // Every other option but --hold takes a value, which may look like one of these.
            if (!value && option.starts_with("--") && option != "--hold" &&
                i + 1 < arguments.size())
                rest.push_back(arguments[++i]);
            continue;
        }
        if ((option == kTimesOption && extras.times) || (option == kCronOption && extras.cron)) {
            error = option + " is given twice";
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                error = option + " needs a value";
                return std::nullopt;
            }
            value = arguments[++i];
        }
        if (option == kCronOption)
            extras.cron = *value;
        else if (!parseTimesValue(*value, extras, error))
            return std::nullopt;
    }
    arguments = std::move(rest);
    return extras;
}

bool applyScheduleOptions(ScheduleExtras& extras, JobOptions& options, TimeValue now,
                          bool firstRunFromTimes, std::string& error) {
    if (extras.cron)
        return applyCron(extras, options, now, error);
    if (!firstRunFromTimes || options.at || !extras.times || extras.times->empty())
        return true;
    // The first listed time to come is the job's first run and its own time of day.
    for (const int time : *extras.times) {
        const std::optional<TimeValue> next = nextTimeOfDay(time, now);
        if (next && (!options.at || *next < *options.at)) {
            options.at = next;
            options.timeOfDay = time;
        }
    }
    if (!options.at) {
        error = "--times: the next of its times cannot be stored";
        return false;
    }
    return true;
}

std::string checkListedTimes(const JobRecord& record, const ScheduleExtras& extras) {
    if (extras.times && !extras.times->empty() && !ruleKeepsTimeOfDay(record.repeatType()))
        return "--times applies to the rules days, weeks, months, days-before-month-end, "
               "workday-of-month and workday-before-month-end";
    return {};
}

std::vector<int> listedTimesAfter(const ScheduleExtras& extras, const std::vector<int>& stored) {
    return extras.times ? *extras.times : stored;
}

std::vector<int> storedListedTimes(Desktop& desktop, ObjectHandle handle) {
    const std::optional<std::string> text = queryObjectValue(desktop, handle, kJobTimesKey);
    return text ? parseJobTimes(*text).value_or(std::vector<int>{}) : std::vector<int>{};
}

bool storeListedTimes(Desktop& desktop, ObjectHandle handle, const ScheduleExtras& extras) {
    // An empty value is none, as an empty on-failure command is.
    return !extras.times ||
           setObjectValue(desktop, handle, kJobTimesKey, jobTimesText(*extras.times));
}

std::string listedTimesText(const std::vector<int>& times) {
    return times.empty() ? "none" : jobTimesText(times);
}

} // namespace qv
