// qvbatch import-crontab: the entries of a user's crontab made into jobs, one job per entry that
// --cron can express, with the environment lines above it as the job's own variables.
#include "qvbatch/command.h"

#include "agent/cron/cron.h"
#include "platform/boundedread.h"
#include "platform/filesearch.h"
#include "platform/quoted.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>

namespace qv::cli {
namespace {

// A crontab is a page of lines: a larger input is no crontab.
constexpr std::size_t kMaxCrontabBytes = 1024 * 1024;
// Counted without the line feed but with a carriage return and blanks, since the check comes
// before either is stripped.
constexpr std::size_t kMaxCrontabLineBytes = 4096;
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kNameComment = "name:";
// Where cron looks for commands when the crontab sets no PATH.
constexpr const char* kCronSearchPath = "/usr/bin:/bin";

// Gives a view into text, not a copy, so the result lives no longer than the caller's buffer. Text
// of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The next word of text (blanks before it skipped), text left after it.
std::string_view takeWord(std::string_view& text) {
    // This drops the blanks at the end too, so once the last word is taken, text is empty and each
    // further call gives an empty word.
    text = trimmed(text);
    const std::size_t end = std::min(text.find_first_of(kBlanks), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// "NAME=value" as cron reads it: blanks around '=' allowed, the value in matching quotes
// taken without them.
std::optional<std::pair<std::string, std::string>> environmentLine(std::string_view line) {
    // Only the first '=' splits, so a value may hold more of them. In "0 5 * * * A=1 run" the part
    // before it is "0 5 * * * A", and the name test below has to turn that down for the line to be
    // read as an entry.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = trimmed(line.substr(0, equals));
    if (!isEnvironmentName(name))
        return std::nullopt;
    std::string_view value = trimmed(line.substr(equals + 1));
    // The size test keeps a value that is one lone quote from counting as both its opening and its
    // closing quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::pair{std::string(name), std::string(value)};
}

// The command as cron runs it: "\%" is a '%'; a bare '%' (cron's line feed, with the rest as
// standard input) has no equal here, so the entry is refused (nullopt).
std::optional<std::string> cronCommand(std::string_view text) {
    std::string command;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%')
            return std::nullopt;
        // Skipping the backslash here means the '%' is added below and never reaches the test
        // above: "date +\%F" becomes "date +%F". A backslash before anything else stays in the
        // command.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '%')
            ++i;
        command += text[i];
    }
    return command;
}

// The base name of the command's first word.
std::string nameOfCommand(const std::string& command) {
    std::string_view rest = command;
    std::string_view word = takeWord(rest);
    if (const std::size_t slash = word.find_last_of('/'); slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    return word.empty() ? std::string("crontab") : std::string(word);
}

// Whether word, a command's first word, is rather a system crontab's user column: it names a
// user and no program on the entry's search path ("mail" and "backup" are often both).
bool isUserColumn(std::string_view word, std::string_view searchPath) {
    // A word with a slash is a path, so it is ruled out before the user lookup.
    if (word.empty() || word.find('/') != std::string_view::npos ||
        ::getpwnam(std::string(word).c_str()) == nullptr)
        return false;
    while (!searchPath.empty()) {
        // Both bounds matter for the last directory, which has no ':' after it: "/usr/bin:/bin"
        // gives "/usr/bin", then "/bin", and the path is then empty and ends the loop.
        const std::size_t colon = std::min(searchPath.find(':'), searchPath.size());
        const std::string_view directory = searchPath.substr(0, colon);
        searchPath.remove_prefix(std::min(colon + 1, searchPath.size()));
        if (!directory.empty() && isExecutableFile(std::filesystem::path(directory) / word))
            return false;
    }
    return true;
}

std::string lineText(int number) {
    return "line " + std::to_string(number);
}

} // namespace

// Returns the error text, or an empty string when the input could be read. An entry that cannot
// become a job is no error here: it goes into import.entries with its refusal, for importCrontab
// to report.
std::string parseCrontab(const std::vector<std::string>& arguments, CrontabImport& import) {
    const std::string usage = "import-crontab takes FILE (- for standard input) and --dry-run";
    std::vector<std::string> rest;
    for (const std::string& argument : arguments) {
        if (argument == "--dry-run")
            import.dryRun = true;
        else
            rest.push_back(argument);
    }
    if (rest.size() != 1)
        return usage;
    const std::string& source = rest[0];
    const BoundedRead read = source == "-" ? readBoundedDescriptor(STDIN_FILENO, kMaxCrontabBytes)
                                           : readBoundedFile(source, kMaxCrontabBytes);
    const std::string shown = source == "-" ? std::string("standard input") : source;
    if (read.tooLarge)
        return "cannot import " + shown + ": larger than " +
               std::to_string(kMaxCrontabBytes / 1024) + " KiB";
    if (!read.error.empty())
        return "cannot import " + shown + ": " + read.error;
    if (read.text.find('\0') != std::string::npos)
        return "cannot import " + shown + ": it holds a NUL byte";

    // What the lines so far have set. Each entry takes the state as it stands at its own line, so
    // a variable set further down does not reach it.
    std::vector<std::string> environment;
    std::string home;
    std::string searchPath = kCronSearchPath;
    std::string zone; // a CRON_TZ in force
    std::string name; // a "# name:" waiting for its entry
    std::string_view text = read.text;
    // The number goes up in the loop's header, so blank lines, comments and variables count too
    // and messages give the line as an editor shows it.
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // A last line without a line feed has end equal to the size, and removing one more byte
        // than there is would be undefined.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.size() > kMaxCrontabLineBytes)
            return "cannot import " + shown + ": " + lineText(number) + " is longer than " +
                   std::to_string(kMaxCrontabLineBytes) + " bytes";
        // Lines ending in CR LF leave the CR here. It has to go before trimming, which knows only
        // blanks and tabs, or it would end up in the command.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty())
            continue;
        // Only a '#' that starts the line makes a comment; one after a command stays part of the
        // command.
        if (line.front() == '#') {
            const std::string_view comment = trimmed(line.substr(1));
            // A later name replaces one still waiting, and a bare "name:" clears it. Other
            // comments and variable lines in between leave it waiting.
            if (comment.starts_with(kNameComment))
                name = trimmed(comment.substr(kNameComment.size()));
            continue;
        }
        // Tried before the line is read as an entry, because an entry's fields are split off
        // without a look at what they hold.
        if (const auto variable = environmentLine(line)) {
            const auto& [key, value] = *variable;
            if (key == "CRON_TZ") {
                // An empty CRON_TZ ends the zone's hold, so the entries after it are taken again.
                zone = value;
            } else if (key == "SHELL") {
                if (value != "/bin/sh")
                    import.warnings.push_back(lineText(number) + ": SHELL=" + value +
                                              " is not kept: the jobs' commands are run by "
                                              "/bin/sh -c");
            } else if (key == "MAILTO" || key == "MAILFROM") {
                if (!value.empty())
                    import.warnings.push_back(
                        lineText(number) + ": " + key +
                        " is not kept: a run's output goes to its output file (--on-failure "
                        "can mail it)");
            } else {
                if (key == "HOME")
                    home = value;
                if (key == "PATH")
                    searchPath = value;
                // HOME and PATH are passed on as variables as well as used here. A name set twice
                // is listed twice, in the crontab's order.
                environment.push_back(key + "=" + value);
            }
            continue;
        }
        CrontabEntry entry;
        entry.line = number;
        // Taken even if the entry is refused below, so that its name cannot pass to the next
        // entry.
        entry.name = std::exchange(name, {});
        std::string_view words = line;
        if (line.front() == '@') {
            entry.schedule = std::string(takeWord(words));
        } else {
            // The fields are joined by single blanks whatever the crontab has between them, so
            // realigned columns still give importCrontab the same mark. With fewer than five words
            // the rest come out empty, and the entry is refused for having no command.
            for (int field = 0; field < 5; ++field)
                entry.schedule += (field == 0 ? "" : " ") + std::string(takeWord(words));
        }
        words = trimmed(words);
        // A copy is split, so words still holds the whole command: for "root /usr/bin/x" first is
        // "root" and afterFirst is " /usr/bin/x".
        std::string_view afterFirst = words;
        const std::string_view first = takeWord(afterFirst);
        const std::optional<std::string> command = cronCommand(words);
        // The first reason that fits is the one given. A user column needs a further word after
        // it, so a command of one word is never taken for one.
        if (words.empty())
            entry.refusal = "no command after its schedule";
        else if (!zone.empty())
            entry.refusal = "CRON_TZ=" + zone + " is in force, and jobs run by the local time";
        else if (!command)
            entry.refusal = "its command holds %, which cron makes a line feed and the rest "
                            "standard input: put the command in a script, or write \\% for a %";
        else if (!trimmed(afterFirst).empty() && isUserColumn(first, searchPath))
            entry.refusal = "its sixth word " + quotedText(first) +
                            " names a user: a system crontab's line (/etc/crontab, "
                            "/etc/cron.d); import a user's crontab (crontab -l)";
        // The schedule is translated only when nothing else refused the entry, so an earlier
        // reason is not overwritten.
        if (entry.refusal.empty()) {
            const CronTranslation translation = translateCron(entry.schedule);
            if (!translation.job)
                entry.refusal =
                    (translation.fields ? "no rule gives its runs: " : "") + translation.refusal +
                    (translation.nearest.empty() ? "" : "; nearest: " + translation.nearest);
        }
        // Refused entries get their command and name too, unless a bare '%' left no command.
        if (command) {
            entry.command = *command;
            if (entry.name.empty())
                entry.name = nameOfCommand(*command);
        }
        entry.environment = environment;
        entry.directory = home;
        // Without a HOME line the importing user's own home is used. If that is unset too, the
        // directory stays empty, importCrontab leaves out --dir, and newJob takes the current
        // directory.
        if (entry.directory.empty())
            if (const char* own = std::getenv("HOME"))
                entry.directory = own;
        import.entries.push_back(std::move(entry));
    }
    return {};
}

// Returns the exit status. One entry's trouble does not stop the others: each is skipped, found
// already imported, shown or made on its own.
int Command::importCrontab(const CrontabImport& import) {
    for (const std::string& warning : import.warnings)
        std::cerr << "qvbatch: warning: " << warning << "\n";
    // The jobs an earlier import made, by their entry.
    std::map<std::string, int> imported;
    const std::optional<std::vector<int>> numbers = listJobRecordNumbers(*m_profile);
    if (!numbers)
        return fail("cannot list the jobs: " + m_profile->lastError(), kExitFailure);
    for (const int number : *numbers) {
        const std::optional<JobRecord> record = readRecord(number);
        if (!record)
            continue;
        if (const std::optional<std::string> mark = objectValues(number, *record)(kJobCrontabKey))
            imported.emplace(*mark, number);
    }
    bool skipped = false;
    bool failed = false;
    for (const CrontabEntry& entry : import.entries) {
        const std::string where = lineText(entry.line);
        if (!entry.refusal.empty()) {
            std::cerr << "qvbatch: " << where << " skipped: " << entry.refusal << "\n";
            skipped = true;
            continue;
        }
        // Schedule and command alone identify an entry, so a changed name, HOME or variable still
        // finds the job made earlier. newJob stores this text with the job, and the loop above
        // reads it back on the next import.
        const std::string mark = entry.schedule + " " + entry.command;
        if (const auto found = imported.find(mark); found != imported.end()) {
            std::cout << where << ": already imported as job " << found->second << "\n";
            continue;
        }
        // Options and values must stay in pairs: the dry run below walks them two at a time,
        // starting at 2 because it has already printed the name.
        std::vector<std::string> arguments{"--name",      entry.name, "--command",
                                           entry.command, "--cron",   entry.schedule};
        if (!entry.directory.empty())
            arguments.insert(arguments.end(), {"--dir", entry.directory});
        for (const std::string& variable : entry.environment)
            arguments.insert(arguments.end(), {"--env", variable});
        if (import.dryRun) {
            std::cout << where << ": would make " << quotedText(entry.name) << ":";
            for (std::size_t i = 2; i < arguments.size(); i += 2)
                std::cout << " " << arguments[i] << " " << quotedText(arguments[i + 1]);
            std::cout << "\n";
            continue;
        }
        int number = 0;
        // Given a place for the number, newJob does not print it. It reports its own reason for
        // failing, so the message below only adds the crontab line.
        const int made = newJob(arguments, mark, &number);
        if (made != 0) {
            std::cerr << "qvbatch: " << where << " skipped\n";
            (made == kExitUsage ? skipped : failed) = true;
            continue;
        }
        // Lets a second, identical entry in the same crontab be reported as already imported.
        imported.emplace(mark, number);
        std::cout << where << ": made job " << number << " " << quotedText(entry.name) << "\n";
    }
    // A failure outranks a skip when both happened; entries already imported leave the status at
    // 0.
    return failed ? kExitFailure : skipped ? kExitUsage : 0;
}

} // namespace qv::cli
