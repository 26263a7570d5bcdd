/*
 * Reads a job's command line options, writes them into its job record and checks the outcome, and
 * turns record values back into the words a user types. parseJobOptions splits the arguments and
 * hands each value to its rule in kOptionRules, whose parser checks it and fills JobOptions.
 * applyJobOptions then copies the given schedule options into the record, and checkJobRecord
 * judges the combination; they belong in that order because the check reads mostly the record. The
 * name tables and text functions serve both directions, so what is printed for a repeat rule,
 * trigger or weekday set can be typed in again. Nothing is kept between calls, and a refusal comes
 * back as message text.
 */
#include "batchclass/joboptions.h"

#include "platform/ascii.h"
#include "platform/civildate.h"
#include "platform/localtime.h"
#include "platform/quoted.h"
#include "platform/timetext.h"
#include "shared/batchobject/batchobject.h"
#include "shared/jobrecord/jobrecord.h"
#include "shared/settings/settings.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>

namespace qv {

// The whole text must be one decimal number from minimum to maximum, both included. Leading zeros
// pass, so "007" is 7, while "", "+5", "12x" and " 3" are refused.
std::optional<int> parseNumber(std::string_view text, int minimum, int maximum) {
    int value = 0;
    // Digits only: the forms have no sign, so "-0" is no number.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    // from_chars stops at the first character that is no digit and reports success for what came
    // before, so the end pointer has to be compared too: "12x" would otherwise read as 12. A
    // number too large for int comes back as an error, not as a wrapped value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum ||
        value > maximum)
        return std::nullopt;
    return value;
}

namespace {

// A name's position is the repeat type's number in the record: "none" is 0 and "file" is 9.
// repeatName and parseRepeatName both rely on this, so inserting or reordering a name changes what
// stored records mean. The --repeat error message lists the names a second time and has to follow.
constexpr std::array<std::string_view, 10> kRepeatNames = {"none",
                                                           "minutes",
                                                           "hours",
                                                           "days",
                                                           "weeks",
                                                           "months",
                                                           "days-before-month-end",
                                                           "workday-of-month",
                                                           "workday-before-month-end",
                                                           "file"};
// Indexed by the record's trigger condition in the same way, from "exists" at 0 to "aged" at 4.
constexpr std::array<std::string_view, 5> kTriggerNames = {"exists", "absent", "readable",
                                                           "writable", "aged"};
// A stored name must stay shorter than this, and it is stored with the prefix
// calendarApplicationName adds, so the user's own part gets less than 163 bytes if that prefix is
// not empty.
constexpr std::size_t kCalendarFieldWidth = 164;
// The longest path accepted is one byte less, 255.
constexpr std::size_t kTriggerPathFieldWidth = 256;
constexpr int kMinutesPerDay = 1440;
// Sunday is 0, the numbering of weekdayName and of the record's skip flags.
constexpr std::array<std::string_view, 7> kFullWeekdayNames = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// "HH:MM:SS", the longest time of day --at takes alone.
constexpr std::size_t kTimeOfDayWidth = 8;

} // namespace

// The next moment strictly after now at which the local clock shows the given time, today or
// tomorrow. At exactly 14:00:00 a request for 14:00 therefore gives tomorrow. nullopt means that
// now has no local time or that neither day gives a moment that can be stored.
std::optional<TimeValue> nextTimeOfDay(int secondsAfterMidnight, TimeValue now) {
    const std::optional<LocalTime> today = toLocalTime(now);
    if (!today)
        return std::nullopt;
    LocalTime fields = *today;
    // 23415 seconds become hour 6, minute 390 % 60 = 30 and second 15.
    fields.hour = secondsAfterMidnight / 3600;
    fields.minute = secondsAfterMidnight / 60 % 60;
    fields.second = secondsAfterMidnight % 60;
    // Tomorrow is looked up as a calendar day and not as now plus 86400 seconds, since a day with
    // a clock change is shorter or longer than that. The day is not wrapped here: on the 31st the
    // second round passes day 32 to lookUpLocalTime.
    for (const int day : {today->day, today->day + 1}) {
        fields.day = day;
        const std::optional<LocalTimeLookup> lookup = lookUpLocalTime(fields);
        // The first is also what a time the spring change skips is moved to.
        if (lookup && lookup->first > now && isRepresentable(lookup->first))
            return lookup->first;
        // When the clock goes back, a time such as 02:30 can occur twice in one day. If now lies
        // between the two, the first has passed but the second is still ahead, and without this
        // test the answer would slip to the next day.
        if (lookup && lookup->kind == WallTime::Repeated && lookup->second > now &&
            isRepresentable(lookup->second))
            return lookup->second;
    }
    return std::nullopt;
}

namespace {

// "HH:MM" with HH 00..24 and MM 00..59, as minutes after midnight.
std::optional<int> parseClock(std::string_view text) {
    if (text.size() != 5 || text[2] != ':')
        return std::nullopt;
    // Hour 24 is let through with any minute, so "24:30" gives 1470. parseWindow is what limits
    // the start to below 1440 and the end to at most 1440.
    const auto hours = parseNumber(text.substr(0, 2), 0, 24);
    const auto minutes = parseNumber(text.substr(3, 2), 0, 59);
    if (!hours || !minutes)
        return std::nullopt;
    return *hours * 60 + *minutes;
}

// Gives start and end in minutes after midnight. The two are not compared with each other:
// "22:00-06:00" gives {1320, 360}, and "18:00-24:00" gives {1080, 1440}.
std::optional<std::pair<int, int>> parseWindow(std::string_view text, std::string& error) {
    const auto dash = text.find('-');
    // Without a dash this takes the whole text, so "08:00" alone parses as a start; the missing
    // end is what refuses it.
    const auto start = parseClock(text.substr(0, dash));
    const auto end =
        dash == std::string_view::npos ? std::nullopt : parseClock(text.substr(dash + 1));
    if (!start || !end) {
        error = "--window needs HH:MM-HH:MM, not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    if (*start >= kMinutesPerDay) {
        error = "--window: the start must lie before 24:00 (24:00 is accepted only as the end)";
        return std::nullopt;
    }
    if (*end > kMinutesPerDay) {
        error = "--window: the end must lie in 00:00..24:00";
        return std::nullopt;
    }
    return std::pair{*start, *end};
}

// A relative directory is the user's own, taken from where qvbatch runs: the job runs from the
// agent's. Drive paths ("C:\\WORK", "\\WORK") are kept as written and translated at each run.
std::string storedDirectory(const std::string& text) {
    const bool drivePath =
        (text.size() >= 2 && text[1] == ':' && isAsciiLetter(text[0])) || text[0] == '\\';
    if (drivePath || text[0] == '/')
        return text;
    std::error_code ec;
    // Only the text is worked on: with /home/u as the current directory, "jobs/../data" becomes
    // /home/u/data, whether or not it exists and without following links. If the current directory
    // cannot be read, the text is stored as typed.
    const std::filesystem::path absolute = std::filesystem::absolute(text, ec);
    return ec ? text : absolute.lexically_normal().string();
}

} // namespace

namespace {

// Stores a parsed value in its field; a value that did not parse leaves message as the error
// (an empty message keeps the one the parser gave).
template <typename T, typename U>
bool store(std::optional<U> value, std::optional<T>& field, std::string& error,
           std::string message = {}) {
    // On failure the field keeps its state, so an option whose value was refused does not look as
    // if it had been given.
    if (!value) {
        if (!message.empty())
            error = std::move(message);
        return false;
    }
    field = std::move(*value);
    return true;
}

std::optional<std::string> nonEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional(text);
}

// One option of new and set: its name and how its value goes into the options (false, with the
// message in error, for a bad value). No parser: a flag, which takes no value.
struct OptionRule {
    std::string_view name;
    bool (*parse)(const std::string& text, JobOptions& options, std::string& error);
    // A repeatable option collects a value at each use; for the others parseJobOptions refuses a
    // second use, so that no value silently replaces an earlier one.
    bool repeatable = false;
};

// Names are matched exactly, with case. The parsers are plain function pointers, so the lambdas
// cannot capture anything and work only on their three arguments. They check one value alone;
// rules between options wait for parseJobOptions and checkJobRecord, because options may come in
// any order.
const OptionRule kOptionRules[] = {
    {"--name",
     [](const std::string& text, JobOptions& options, std::string& error) {
         // One line without control characters: the name is a field of list's tab-separated
         // output and of the log's fixed-width lines.
         return store(hasControlCharacter(text) ? std::nullopt : nonEmpty(text), options.name,
                      error, "--name needs a name of one line without tabs or control characters");
     }},
    {"--command",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(nonEmpty(text), options.command, error, "--command must not be empty");
     }},
    {"--dir",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(text.empty() ? std::nullopt : std::optional(storedDirectory(text)),
                      options.directory, error, "--dir must not be empty");
     }},
    {"--at",
     [](const std::string& text, JobOptions& options, std::string& error) {
         // A time of day alone is given its day once every option is read (parseJobOptions).
         if (const std::optional<int> alone = parseJobTime(text)) {
             // Only the time is kept here and at stays empty, which is the sign for
             // parseJobOptions to work out the day.
             options.timeOfDay = alone;
             return true;
         }
         // parseDateTime has put its own message into error. For a text of at most 8 characters,
         // such as "9:75", it is replaced by one that names both forms, since the user may have
         // meant a time of day.
         if (!store(parseDateTime(text, "--at", error), options.at, error)) {
             if (text.size() <= kTimeOfDayWidth)
                 error = "--at needs a date and time as \"YYYY-MM-DD HH:MM\" or a time of day "
                         "as \"HH:MM\", not \"" +
                         text + "\"";
             return false;
         }
         // "YYYY-MM-DD " and the time of day, which the date and time parsed has checked; a
         // zone's abbreviation after it tells which moment, not which time of day.
         const std::string_view clock = std::string_view(text).substr(11);
         // From "2025-03-09 02:30 EST" the substr above leaves "02:30 EST" and the cut at the
         // blank "02:30"; with no blank the whole rest is used. at is set as well, so this time of
         // day does not lead to a new date later.
         options.timeOfDay = parseJobTime(clock.substr(0, clock.find(' ')));
         return true;
     }},
    {"--repeat",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(parseRepeatName(text), options.repeat, error,
                      "--repeat: unknown rule \"" + text +
                          "\" (use none, minutes, hours, days, weeks, months, "
                          "days-before-month-end, workday-of-month, workday-before-month-end or "
                          "file)");
     }},
    {"--every",
     [](const std::string& text, JobOptions& options, std::string& error) {
         // The smallest useful amount depends on the repeat rule, which may come later on the
         // command line or already be in the record, so checkJobRecord tests it.
         return store(parseNumber(text), options.every, error,
                      "--every needs a whole number, not \"" + text + "\"");
     }},
    {"--skip",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(parseWeekdays(text, "--skip", error), options.skip, error);
     }},
    {"--calendar",
     [](const std::string& text, JobOptions& options, std::string& error) {
         // An empty answer means the name is fine. What is stored is the prefixed application
         // name, not the text typed; calendarText takes the prefix off again for display.
         const std::string refused = calendarNameError(text, "--calendar");
         return store(refused.empty() ? std::optional(calendarApplicationName(text)) : std::nullopt,
                      options.calendar, error, refused);
     }},
    {"--window",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(parseWindow(text, error), options.window, error);
     }},
    {"--after",
     [](const std::string& text, JobOptions& options, std::string& error) {
         // "none" becomes a present 0 rather than an absent value, so applyJobOptions writes it
         // and clears an earlier dependency.
         return store(
             equalsIgnoringAsciiCase(text, "none") ? std::optional<int>(0) : parseNumber(text),
             options.after, error, "--after needs a job number or none, not \"" + text + "\"");
     }},
    {"--trigger",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(parseTriggerName(text), options.trigger, error,
                      "--trigger: unknown condition \"" + text +
                          "\" (use exists, absent, readable, writable or aged)");
     }},
    {"--path",
     [](const std::string& text, JobOptions& options, std::string& error) {
         const bool fits = !text.empty() && text.size() < kTriggerPathFieldWidth;
         return store(fits ? std::optional(text) : std::nullopt, options.triggerPath, error,
                      "--path needs a file specification of 1 to " +
                          std::to_string(kTriggerPathFieldWidth - 1) + " characters");
     }},
    {"--age",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(parseNumber(text), options.age, error,
                      "--age needs a whole number of minutes, not \"" + text + "\"");
     }},
    {"--timeout",
     [](const std::string& text, JobOptions& options, std::string& error) {
         // The parsed length serves only as the check; the text itself is kept, so "10m" stays
         // "10m". --retry-delay, --on and --memory do the same.
         return store(
             parseRunTimeout(text) ? std::optional(text) : std::nullopt, options.timeout, error,
             "--timeout needs a length such as 30s, 10m, 2h, 1d or 2w (at most a year), or "
             "none, not \"" +
                 text + "\"");
     }},
    {"--overlap",
     [](const std::string& text, JobOptions& options, std::string& error) {
         // Compared exactly, so "Skip" is refused, unlike the repeat and trigger names, where case
         // does not matter.
         const bool known = text == kOverlapAllow || text == kOverlapSkip;
         return store(known ? std::optional(text) : std::nullopt, options.overlap, error,
                      "--overlap needs allow or skip, not \"" + text + "\"");
     }},
    {"--env",
     [](const std::string& text, JobOptions& options, std::string& error) {
         // The first equals sign ends the name, so "OPTS=a=b" sets OPTS to "a=b".
         const std::size_t equals = text.find('=');
         if (equals == std::string::npos || !isEnvironmentName(text.substr(0, equals))) {
             error = "--env needs NAME=VALUE (NAME= removes it) with a NAME of letters, digits "
                     "and _ that does not start with a digit, not " +
                     quotedText(text);
             return false;
         }
         // The whole NAME=VALUE text is appended in the order given. A name given twice leaves two
         // entries, and "NAME=" is kept as an entry because it stands for a removal.
         options.environment.push_back(text);
         return true;
     },
     true},
    {"--on-failure",
     [](const std::string& text, JobOptions& options, std::string&) {
         options.onFailure = text; // empty: none
         return true;
     }},
    {"--retry",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(parseNumber(text, 0, kMostRetries), options.retry, error,
                      "--retry needs a whole number from 0 to " + std::to_string(kMostRetries) +
                          ", not \"" + text + "\"");
     }},
    {"--retry-delay",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(
             parseRunTimeout(text) ? std::optional(text) : std::nullopt, options.retryDelay, error,
             "--retry-delay needs a length such as 30s, 10m, 2h, 1d or 2w (at most a year), or "
             "none, not \"" +
                 text + "\"");
     }},
    {"--notify",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(isNotifyValue(text) ? std::optional(text) : std::nullopt, options.notify,
                      error, "--notify needs failure, always or never, not \"" + text + "\"");
     }},
    {"--on",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(parseJobPlace(text) ? std::optional(text) : std::nullopt, options.place,
                      error,
                      "--on needs local, slurm or slurm:PARTITION (a partition name of letters, "
                      "digits, _, - and .), not " +
                          quotedText(text));
     }},
    {"--cpus",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(parseNumber(text, 1, kMostCpus), options.cpus, error,
                      "--cpus needs a whole number from 1 to " + std::to_string(kMostCpus) +
                          ", not " + quotedText(text));
     }},
    {"--memory",
     [](const std::string& text, JobOptions& options, std::string& error) {
         return store(
             isMemorySize(text) ? std::optional(text) : std::nullopt, options.memory, error,
             "--memory needs a size such as 512M or 4G (K, M, G or T), not " + quotedText(text));
     }},
    {"--hold", nullptr},
};

} // namespace

// Accepts "--name=x" and "--name x". The first bad argument ends the reading with nullopt and its
// message in error, so a caller never gets half-read options. now matters only for an --at that
// has a time of day without a date.
std::optional<JobOptions> parseJobOptions(const std::vector<std::string>& arguments, TimeValue now,
                                          std::string& error) {
    JobOptions options;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> value;
        // Only the first equals sign splits, so "--env=A=b" gives the option --env and the value
        // "A=b". "--on-failure=" gives a present but empty value, which is not the same as a
        // missing one and does not take the next argument.
        if (const auto equals = option.find('=');
            option.starts_with("--") && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        if (!option.starts_with("--")) {
            error = "unexpected argument " + quotedText(option);
            return std::nullopt;
        }
        const auto rule = std::find_if(std::begin(kOptionRules), std::end(kOptionRules),
                                       [&](const OptionRule& r) { return r.name == option; });
        if (rule == std::end(kOptionRules)) {
            error = "unknown option " + quotedText(option);
            return std::nullopt;
        }
        // The names in seen have lost their "=value" part, so "--at=08:00" followed by "--at
        // 09:00" is found as a repeat.
        if (!rule->repeatable && std::find(seen.begin(), seen.end(), option) != seen.end()) {
            error = option + " is given twice";
            return std::nullopt;
        }
        seen.push_back(option);
        // This branch sets hold for whatever rule has no parser, which fits while --hold is the
        // only such rule; another flag would need a way to tell the two apart here.
        if (!rule->parse) {
            if (value) {
                error = option + " takes no value";
                return std::nullopt;
            }
            options.hold = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                error = option + " needs a value";
                return std::nullopt;
            }
            // The next argument is taken as the value whatever it looks like: "--command --hold"
            // makes "--hold" the command and does not hold the job. Moving i keeps the loop from
            // reading it again as an option.
            value = arguments[++i];
        }
        if (!rule->parse(*value, options, error))
            return std::nullopt;
    }
    // This looks at the options alone, so changing just the path of an existing file job also
    // needs --trigger.
    if (options.trigger.has_value() != options.triggerPath.has_value()) {
        error = "--trigger and --path go together";
        return std::nullopt;
    }
    // Done after the loop, and only for a bare time of day: a full date and time has set both
    // fields, and its date must stand.
    if (options.timeOfDay && !options.at) {
        options.at = nextTimeOfDay(*options.timeOfDay, now);
        if (!options.at) {
            error = "--at: the next " + jobTimeText(*options.timeOfDay) + " cannot be stored";
            return std::nullopt;
        }
    }
    return options;
}

// Writes only the options that were given, so for an existing job the rest of its schedule stays.
// Name, command, directory, and run settings such as timeout, retries and environment are not
// written here and are left to the caller.
void applyJobOptions(const JobOptions& options, JobRecord& record) {
    // This has to come before at is written. A switch to the file rule drops the old next run
    // time, while an --at given with it still lands in the record; checkJobRecord refuses that
    // pair.
    if (options.repeat) {
        record.setRepeatType(*options.repeat);
        if (*options.repeat == RepeatFileTrigger)
            record.setNextRunTime(0);
    }
    if (options.at)
        record.setNextRunTime(static_cast<std::int32_t>(*options.at));
    if (options.every)
        record.setRepeatAmount(*options.every);
    // All seven flags are written, so --skip replaces the earlier set instead of adding to it:
    // "saturday,sunday" sets flags 6 and 0 to 1 and the others to 0, and "none" clears them all.
    if (options.skip)
        for (int day = 0; day < 7; ++day)
            record.setSkipFlag(day, (*options.skip)[static_cast<std::size_t>(day)] ? 1 : 0);
    if (options.calendar)
        record.setCalendarName(*options.calendar);
    if (options.window) {
        record.setWindowStart(options.window->first);
        record.setWindowEnd(options.window->second);
    }
    if (options.after)
        record.setDependsOn(*options.after);
    if (options.trigger)
        record.setTriggerCondition(*options.trigger);
    if (options.triggerPath)
        record.setTriggerPath(*options.triggerPath);
    if (options.age)
        record.setTriggerAgeMinutes(*options.age);
    // Can only put a job on hold; leaving --hold out does not release one.
    if (options.hold)
        record.setOnHold(1);
}

// Returns the message of the first rule broken, or an empty string when the record may be kept.
// Repeat type, amount, path and condition come from the record, so a change of --every alone is
// measured against the rule the job already has. The options only tell what the user asked for
// this time.
std::string checkJobRecord(const JobRecord& record, const JobOptions& options, int number) {
    const std::int16_t type = record.repeatType();
    const double amount = record.repeatAmount();
    if (type == RepeatDaysBeforeMonthEnd && amount < 0)
        return "--every must be 0 (the last day) or more for days-before-month-end";
    // The type test is a range over the numbered rules, leaving out "none" and "file", which have
    // no amount to check, and days-before-month-end, where 0 is valid and was tested above.
    if (type >= RepeatMinutes && type <= RepeatWorkdayBeforeMonthEnd &&
        type != RepeatDaysBeforeMonthEnd && amount < 1)
        return "--every must be at least 1 for " + std::string(repeatName(type));
    if (options.trigger && type != RepeatFileTrigger)
        return "--trigger needs --repeat file";
    if (type == RepeatFileTrigger && options.at)
        return "--at does not apply to --repeat file: such a job runs while its file condition "
               "holds, not by time";
    // The path is read from the record, so "--repeat file" alone passes for a job that already has
    // one.
    if (type == RepeatFileTrigger && record.triggerPath().empty())
        return "--repeat file needs --trigger CONDITION --path PATH";
    if (options.age && record.triggerCondition() != FileAged)
        return "--age applies only to --trigger aged";
    // A number of 0 or less skips the test. Otherwise a job without a number and without a
    // dependency would compare 0 with 0 and be refused.
    if (number > 0 && record.dependsOn() == number)
        return "--after: a job cannot wait for itself";
    return {};
}

// A type outside the table, negative or 10 and above, gives "unknown" instead of reading past the
// array, so a record with an odd value can still be shown.
std::string_view repeatName(std::int16_t type) {
    return type >= 0 && type < static_cast<int>(kRepeatNames.size())
               ? kRepeatNames[static_cast<std::size_t>(type)]
               : std::string_view("unknown");
}

std::optional<std::int16_t> parseRepeatName(std::string_view name) {
    for (std::size_t i = 0; i < kRepeatNames.size(); ++i)
        if (equalsIgnoringAsciiCase(name, kRepeatNames[i]))
            return static_cast<std::int16_t>(i);
    return std::nullopt;
}

std::string_view triggerName(std::int16_t condition) {
    return condition >= 0 && condition < static_cast<int>(kTriggerNames.size())
               ? kTriggerNames[static_cast<std::size_t>(condition)]
               : std::string_view("unknown");
}

std::optional<std::int16_t> parseTriggerName(std::string_view name) {
    for (std::size_t i = 0; i < kTriggerNames.size(); ++i)
        if (equalsIgnoringAsciiCase(name, kTriggerNames[i]))
            return static_cast<std::int16_t>(i);
    return std::nullopt;
}

// Any flag other than 0 counts as skipped, though applyJobOptions writes only 0 and 1.
std::string skipText(const JobRecord& record) {
    std::array<bool, 7> skipped{};
    for (std::size_t day = 0; day < skipped.size(); ++day)
        skipped[day] = record.skipFlag(static_cast<int>(day)) != 0;
    return weekdaysText(skipped);
}

std::string windowText(int start, int end) {
    return minutesText(start) + "-" + minutesText(end);
}

// The prefix is found by asking for the application name of an empty calendar name. A stored name
// that lacks it, or consists of nothing else, is returned whole, so a name from elsewhere is not
// cut or shown as blank.
std::string calendarText(const JobRecord& record) {
    const std::string stored = record.calendarName();
    const std::string prefix = calendarApplicationName("");
    return stored.starts_with(prefix) && stored.size() > prefix.size()
               ? stored.substr(prefix.size())
               : stored;
}

// Reads a comma list of short or full day names in any case; naming a day twice changes nothing.
// Blanks are not trimmed and empty items are refused, so "mon, tue" and "mon," both fail. "none"
// counts only as the whole text, not as an item of a list.
std::optional<std::array<bool, 7>> parseWeekdays(std::string_view text, std::string_view what,
                                                 std::string& error) {
    std::array<bool, 7> days{};
    if (equalsIgnoringAsciiCase(text, "none"))
        return days;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        bool known = false;
        for (std::size_t day = 0; day < days.size(); ++day) {
            if (equalsIgnoringAsciiCase(item, weekdayName(static_cast<int>(day))) ||
                equalsIgnoringAsciiCase(item, kFullWeekdayNames[day])) {
                days[day] = true;
                known = true;
            }
        }
        if (!known) {
            error = std::string(what) + ": unknown weekday \"" + std::string(item) +
                    "\" (use mon,tue,wed,thu,fri,sat,sun or none)";
            return std::nullopt;
        }
        // The item just read was the last. Testing this after the item and not before the loop is
        // what makes a trailing comma leave an empty item to refuse.
        if (comma == std::string_view::npos)
            return days;
        text.remove_prefix(comma + 1);
    }
}

// With flags 0, 1 and 6 set, i = 1, 6 and 7 pick days 1, 6 and 0, giving Monday, Saturday, Sunday.
// An empty set gives "none", which parseWeekdays reads back as no days.
std::string weekdaysText(const std::array<bool, 7>& days) {
    std::string text;
    for (int i = 1; i <= 7; ++i) {
        const int day = i % 7; // Monday first, Sunday last
        if (!days[static_cast<std::size_t>(day)])
            continue;
        if (!text.empty())
            text += ',';
        text += weekdayName(day);
    }
    return text.empty() ? "none" : text;
}

std::optional<CivilDate> parseDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    // The month is read first because it sets the highest day: "2023-02-29" fails since that
    // February has 28 days. A bad year or month leaves day empty as well, so one test below covers
    // both.
    const std::optional<CivilDate> month = parseMonth(text.substr(0, 7));
    const std::optional<int> day =
        month ? parseNumber(text.substr(8), 1, daysInMonth(month->year, month->month))
              : std::nullopt;
    if (!day)
        return std::nullopt;
    return CivilDate{month->year, month->month, *day};
}

std::optional<CivilDate> parseMonth(std::string_view text) {
    if (text.size() != 7 || text[4] != '-')
        return std::nullopt;
    const std::optional<int> year = parseNumber(text.substr(0, 4), kFirstYear, kLastYear);
    const std::optional<int> month = parseNumber(text.substr(5), 1, 12);
    if (!year || !month)
        return std::nullopt;
    // Months count from 0 in CivilDate, so "2024-03" gives month 2, with day 1 filling the unused
    // field. daysInMonth is called with this same numbering.
    return CivilDate{*year, *month - 1, 1};
}

// The cast matters where char is signed: the bytes of UTF-8 letters outside ASCII would be
// negative, fall below 0x20 and make such names look like control characters.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string calendarNameError(std::string_view name, std::string_view what) {
    // calendar list writes one name per line.
    if (hasControlCharacter(name))
        return std::string(what) +
               ": a calendar name must not hold tabs, line feeds or other control characters";
    // The length is tested with the prefix added, and the message counts back from it: a prefix of
    // 10 bytes would leave 164 - 1 - 10 = 153. The empty name is tested apart, because the prefix
    // alone could pass the length test.
    if (!name.empty() && calendarApplicationName(name).size() < kCalendarFieldWidth)
        return {};
    return std::string(what) + " needs a name of 1 to " +
           std::to_string(kCalendarFieldWidth - 1 - calendarApplicationName("").size()) +
           " characters";
}

} // namespace qv
