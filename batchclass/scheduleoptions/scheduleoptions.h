#pragma once
// The options of qvbatch new and set that give a job its times of the day: --times (several times
// of day for the rules that keep one) and --cron (a crontab schedule, made into the rule that gives
// its runs). Taken out of the command line before the other options are parsed, then applied to
// them; the listed times go into the job object's data.

#include "agent/schedule/schedule.h"
#include "batchclass/joboptions.h"
#include "shared/desktop/desktop.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ScheduleExtras {
    // The listed times to store: nullopt leaves them as they are, an empty list removes them.
    std::optional<std::vector<int>> times;
    std::optional<std::string> cron; // as given
};

// Removes --times and --cron with their values (also as --times=...) from arguments. nullopt, with
// a message naming the option, for a missing or bad value or an option given twice.
std::optional<ScheduleExtras> takeScheduleOptions(std::vector<std::string>& arguments,
                                                  std::string& error);

// Applies extras to options parsed at now: --cron's rule, amount, skipped weekdays, window, first
// run and times; for a new job (firstRunFromTimes) without --at, --times's first time to come as
// its first run. False, with the message, for --cron beside an option it sets itself, or an
// expression no rule expresses (its reason and the nearest rule).
[[nodiscard]] bool applyScheduleOptions(ScheduleExtras& extras, JobOptions& options, TimeValue now,
                                        bool firstRunFromTimes, std::string& error);

// Why record, as the options left it, cannot take the listed times extras gives: only the rules
// that keep a time of day take them. Empty when it can.
std::string checkListedTimes(const JobRecord& record, const ScheduleExtras& extras);

// The listed times a job has after extras: those given, else the stored ones.
std::vector<int> listedTimesAfter(const ScheduleExtras& extras, const std::vector<int>& stored);

// The job's listed times, as its object holds them; empty when it has none.
std::vector<int> storedListedTimes(Desktop& desktop, ObjectHandle handle);
// Writes the listed times extras gives into the object's data (nothing when it gives none).
[[nodiscard]] bool storeListedTimes(Desktop& desktop, ObjectHandle handle,
                                    const ScheduleExtras& extras);

// "07:00,19:00", or "none".
std::string listedTimesText(const std::vector<int>& times);

} // namespace qv
