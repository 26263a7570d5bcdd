/*
 * Prints the log as text lines, or hands its entries to a report writer, as a command line asks.
 * parseOptions checks the arguments against kOptionRules and fills a ListOptions before a log is
 * opened. runLogList then loads the log into a LogView, applies the choices and the order there,
 * and passes on what the view shows. appendListLine turns one entry into one line. The functions
 * that read options return false with a message in error, which runLogList prints before returning
 * the status for a wrong command line.
 */
#include "viewer/loglist.h"

#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/quoted.h"
#include "platform/terminaltext.h"
#include "shared/logfile/logfile.h"
#include "viewer/logview.h"
#include "viewer/report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

namespace {

// These three values are promised to scripts in kUsage, so text and values change together.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The field widths stand here as plain digits (20 and 51) and do not follow kJobWidth and
// kActionWidth; a change of a field's width has to be repeated here by hand.
constexpr std::string_view kUsage =
    "qv_view --list [--day DAYS | --month MONTHS | --job NAME | --action TEXT]\n"
    "               [--reverse] [--file PATH] [--pdf FILE | --print [--queue NAME]]\n"
    "               [--paper SIZE]\n"
    "  Prints the log without a window, newest first, one entry a line, as the\n"
    "  window lists it: day, month, day of month, time, year, job and action.\n"
    "  --day DAYS      only these weekdays: mon,tue,... or monday,tuesday,...;\n"
    "                  case is ignored, and a repeated --day adds days\n"
    "  --month MONTHS  only these months: jan,feb,... or january,february,...\n"
    "  --job NAME      only the entries of this job: its whole name, at most 20\n"
    "                  characters, case counts\n"
    "  --action TEXT   only the entries with this action: the first 51\n"
    "                  characters of their message, whole, case counts\n"
    "  --reverse       oldest first\n"
    "  --file PATH     this log, in place of batchlog.dat in the current\n"
    "                  directory or else in the first DPATH directory that holds\n"
    "                  it (a drive path such as C:\\BATCH\\batchlog.dat lies in\n"
    "                  the system root)\n"
    "  --pdf FILE      write the report that File, Print would print, in the\n"
    "                  window's font, to FILE as PDF (no display needed)\n"
    "  --print         print that report on the first print queue\n"
    "  --queue NAME    with --print: on this queue (lpstat -e lists them)\n"
    "  --paper SIZE    with --pdf or --print: on this paper, one of A3, A4, A5,\n"
    "                  Letter, Legal, Executive, Tabloid (case is ignored); a\n"
    "                  queue prints on its own default paper without it, a PDF\n"
    "                  on A4\n"
    "  Columns are apart by at least one blank and padded as a terminal shows\n"
    "  them; control characters and bytes that are no UTF-8 appear as \\xNN.\n"
    "  --day, --month, --job and --action exclude one another, as the window's\n"
    "  choices do. Exit status: 0 when the list was printed (also when nothing\n"
    "  matched; a report of nothing is not written), 1 when the log cannot be\n"
    "  read or is not a log file (a short or damaged log is listed), or the list\n"
    "  or report cannot be written, 2 for a wrong command line.\n";

// The position is the number given to LogView::chooseDay, so Sunday must stay at 0. The first
// three letters of each name have to differ from those of the others, because parseNames accepts
// them as the short form.
constexpr std::array<std::string_view, 7> kDayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Taken from the entry's own field types, so the limits for --job and --action follow the log's
// layout.
constexpr std::size_t kJobWidth = decltype(LogEntry::job)::kWidth;
constexpr std::size_t kActionWidth = decltype(LogEntry::action)::kWidth;

// The four choices of the window; each drops the others there, so only one kind is taken here.
enum class Choice { Day, Month, Job, Action };

struct ListOptions {
    bool help = false;
    bool reverse = false;
    std::array<bool, kDayNames.size()> days{};
    std::array<bool, kMonthNames.size()> months{};
    std::optional<std::string> job;
    std::optional<std::string> action;
    std::optional<std::string> file;
    std::optional<std::string> pdf;
    bool print = false;
    std::optional<std::string> queue;
    std::optional<std::string> paper;
};

// A value that may be given once.
bool takeOnce(std::string_view value, std::optional<std::string>& taken, std::string_view option,
              std::string& error) {
    // A repeat is refused before the new value is looked at, so the first value stays in taken.
    if (taken) {
        error = std::string(option) + " is given twice";
        return false;
    }
    // Reached by a form such as "--pdf=" or by an empty argument after the option.
    if (value.empty()) {
        error = std::string(option) + " needs a value";
        return false;
    }
    taken = std::string(value);
    return true;
}

// A comma-separated list of names, each as its first three letters or in full, any case, into
// chosen. False, with the message in error, at the first name it does not know.
template <std::size_t Count>
bool parseNames(std::string_view text, const std::array<std::string_view, Count>& names,
                std::array<bool, Count>& chosen, std::string_view option, std::string_view what,
                std::string& error) {
    // Takes one item per round: "mon,FRI" sets chosen[1] and then chosen[5]. Flags are only set
    // and never cleared, which lets a repeated option add names. An empty item matches no name, so
    // "" and "mon," are refused.
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // Only three letters or the full name match; "tues" is neither and is refused.
        const auto known = std::find_if(names.begin(), names.end(), [&](std::string_view name) {
            return equalsIgnoringAsciiCase(item, name) ||
                   equalsIgnoringAsciiCase(item, name.substr(0, 3));
        });
        if (known == names.end()) {
            // The hint is built from the table itself, so it lists the names that are really
            // accepted.
            std::string shortNames;
            for (std::string_view name : names)
                shortNames +=
                    std::string(shortNames.empty() ? "" : ",") + std::string(name.substr(0, 3));
            error = std::string(option) + ": unknown " + std::string(what) + " " +
                    quotedText(item) + " (use " + shortNames + " or the full names)";
            return false;
        }
        chosen[static_cast<std::size_t>(known - names.begin())] = true;
        if (comma == std::string_view::npos)
            return true;
        // Drops the item and its comma; after a trailing comma an empty text remains for the next
        // round.
        text.remove_prefix(comma + 1);
    }
}

// A job name or action, taken once, as LogView compares it: padded to the field, so a longer
// one could match no entry and is refused rather than silently listing nothing.
bool takeFieldText(std::string_view text, std::optional<std::string>& taken, std::size_t width,
                   std::string_view option, std::string_view what, std::string& error) {
    if (taken) {
        error = std::string(option) + " is given twice";
        return false;
    }
    taken = std::string(text);
    // The width counts bytes, and a text that fills the field exactly still passes. Unlike
    // takeOnce, this accepts an empty text.
    if (text.size() <= width)
        return true;
    error = std::string(option) + ": " + std::string(what) + " has at most " +
            std::to_string(width) + " characters in the log; " + quotedText(text) + " has " +
            std::to_string(text.size()) + ", so it can match no entry";
    return false;
}

// One accepted option. An entry without parse is a flag, and its meaning lies in parseOptions; the
// others are handled by their own function.
struct OptionRule {
    std::string_view name;
    std::optional<Choice> choice; // the window's choice it stands for, if any
    // Reads the value into options; false, with the message in error, for a bad one. None for a
    // flag, which takes no value.
    bool (*parse)(std::string_view value, ListOptions& options, std::string& error);
    std::string_view missing; // the message when the value is missing
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in
// OptionRule. A new entry without parse also needs its own branch in parseOptions, where a flag
// not named there counts as a request for help.
const OptionRule kOptionRules[] = {
    {"--day", Choice::Day,
     [](std::string_view value, ListOptions& options, std::string& error) {
         return parseNames(value, kDayNames, options.days, "--day", "weekday", error);
     },
     "--day needs weekdays, such as mon,fri"},
    {"--month", Choice::Month,
     [](std::string_view value, ListOptions& options, std::string& error) {
         return parseNames(value, kMonthNames, options.months, "--month", "month", error);
     },
     "--month needs months, such as jan,feb"},
    {"--job", Choice::Job,
     [](std::string_view value, ListOptions& options, std::string& error) {
         return takeFieldText(value, options.job, kJobWidth, "--job", "a job name", error);
     },
     "--job needs a job name"},
    {"--action", Choice::Action,
     [](std::string_view value, ListOptions& options, std::string& error) {
         return takeFieldText(value, options.action, kActionWidth, "--action", "an action", error);
     },
     "--action needs the text of an action"},
    {"--pdf", std::nullopt,
     [](std::string_view value, ListOptions& options, std::string& error) {
         return takeOnce(value, options.pdf, "--pdf", error);
     },
     "--pdf needs the name of the PDF file to write"},
    {"--queue", std::nullopt,
     [](std::string_view value, ListOptions& options, std::string& error) {
         return takeOnce(value, options.queue, "--queue", error);
     },
     "--queue needs the name of a print queue"},
    {"--paper", std::nullopt,
     [](std::string_view value, ListOptions& options, std::string& error) {
         // Stored before the name is checked, so a second --paper is reported as a repeat even if
         // its size is unknown.
         if (!takeOnce(value, options.paper, "--paper", error))
             return false;
         if (reportPaperNamed(value))
             return true;
         // Lists the names from kReportPapers, so a size added there shows up in this message too.
         std::string names;
         for (const ReportPaper& paper : kReportPapers)
             names += std::string(names.empty() ? "" : ", ") + std::string(paper.name);
         error = "--paper: unknown paper size " + quotedText(value) + " (use " + names + ")";
         return false;
     },
     "--paper needs a paper size, such as A4 or Letter"},
    {"--print", std::nullopt, nullptr, {}},
    {"--file", std::nullopt,
     [](std::string_view value, ListOptions& options, std::string& error) {
         // Tested ahead of takeOnce to give the fuller message for an empty path.
         if (value.empty()) {
             error = "--file needs the path of a log file";
             return false;
         }
         return takeOnce(value, options.file, "--file", error);
     },
     "--file needs the path of a log file"},
    {"--reverse", std::nullopt, nullptr, {}},
    {"--list", std::nullopt, nullptr, {}},
    {"--help", std::nullopt, nullptr, {}},
    {"-h", std::nullopt, nullptr, {}},
};

// False with the reason in error for anything it does not take; nothing is read before.
bool parseOptions(std::span<const std::string_view> arguments, ListOptions& options,
                  std::string& error) {
    // The first choosing option given, to name it when another kind follows.
    const OptionRule* chosen = nullptr;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        std::optional<std::string_view> value;
        // Splits at the first equals sign only: "--file=a=b" gives the option --file and the value
        // a=b. A single-dash form is not split, so "-h=x" is looked up whole and is unknown.
        if (const std::size_t equals = option.find('=');
            option.starts_with("--") && equals != std::string_view::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        // Values given after their option were already consumed with it, so what arrives here
        // without a dash belongs to no option.
        if (!option.starts_with("-")) {
            error = "unexpected argument " + quotedText(option);
            return false;
        }
        const auto rule = std::find_if(std::begin(kOptionRules), std::end(kOptionRules),
                                       [&](const OptionRule& r) { return r.name == option; });
        if (rule == std::end(kOptionRules)) {
            error = "unknown option " + quotedText(option);
            return false;
        }
        if (rule->choice) {
            // Compares the kinds and not the entries' order: --day twice passes, while --day
            // followed by --job stops here with both names in the message.
            if (chosen && chosen->choice != rule->choice) {
                error = std::string(chosen->name) + " and " + std::string(rule->name) +
                        " exclude each other: the list shows one kind of choice at a time, as "
                        "the window does";
                return false;
            }
            chosen = &*rule;
        }
        if (!rule->parse) {
            // An empty value counts as a value as well, so "--reverse=" is refused.
            if (value) {
                error = std::string(option) + " takes no value";
                return false;
            }
            if (option == "--reverse" || option == "--print") {
                // Both flags share the check for a repeat through this reference. --list and the
                // help options may be repeated.
                bool& flag = option == "--reverse" ? options.reverse : options.print;
                if (flag) {
                    error = std::string(option) + " is given twice";
                    return false;
                }
                flag = true;
            } else if (option != "--list") {
                // Only --help and -h come here. Parsing goes on after them, so a wrong option
                // later in the line is still an error.
                options.help = true;
            }
            continue;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                error = std::string(rule->missing);
                return false;
            }
            // The next argument is taken whatever it looks like: "--job --reverse" asks for a job
            // named --reverse. The increment keeps the loop from reading it again as an option.
            value = arguments[++i];
        }
        if (!rule->parse(*value, options, error))
            return false;
    }
    // The rules between options wait until the loop is done, because options may come in any
    // order: --queue may stand before its --print.
    if (options.pdf && options.print) {
        error = "--pdf and --print exclude each other: the report goes to a file or a queue";
        return false;
    }
    if (options.queue && !options.print) {
        error = "--queue is for --print";
        return false;
    }
    if (options.paper && !options.pdf && !options.print) {
        error = "--paper is for --pdf and --print";
        return false;
    }
    return true;
}

// The window's columns side by side, as one line, each padded to its width in the columns a
// terminal shows (a job name in UTF-8 takes fewer than its bytes) and at least one blank after
// it: the time stamp's fields hold their separating blank, the job field runs into the action.
// A line end that ended a short slot line inside a field would split the entry (a read ends
// after it, so it can only end a field), and the blanks of the last columns would only trail.
void appendListLine(const LogEntry& entry, std::string& line) {
    struct Column {
        std::string_view text;
        // The least number of terminal columns to fill; 0 for the last column, which has nothing
        // to line up after it.
        std::size_t width;
    };
    const Column columns[] = {
        {entry.dayName.shownText(), entry.dayName.kWidth},
        {entry.monthName.shownText(), entry.monthName.kWidth},
        {entry.dayOfMonth.shownText(), entry.dayOfMonth.kWidth},
        {entry.time.shownText(), entry.time.kWidth},
        {entry.year.shownText(), entry.year.kWidth},
        {entry.job.shownText(), entry.job.kWidth + 1},
        {entry.action.shownText(), 0},
    };
    // The text already holds the earlier entries, so the tests below look only at what lies after
    // this point.
    const std::size_t start = line.size();
    for (const Column& column : columns) {
        std::string_view text = column.text;
        // For a text of blanks alone, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole text is removed. "AB  " has its last character at 1, so 4 - 2 = 2 blanks go.
        text.remove_suffix(text.size() - (text.find_last_not_of(' ') + 1));
        // A damaged log's control bytes never reach the terminal.
        const std::size_t shown = appendTerminalText(line, text);
        // In a column of width 4, a text shown in 3 columns gets one blank. One that grew past its
        // width through escapes gets none here and relies on the next test for its separator.
        if (shown < column.width)
            line.append(column.width - shown, ' ');
        // The size test avoids calling back() on an empty line and keeps a separator from being
        // added before the entry has any text.
        if (line.size() > start && line.back() != ' ')
            line += ' ';
    }
    // Removes the padding left by empty last columns. An entry of blanks alone is cut back to
    // start, so it becomes an empty line and leaves the entry before it intact.
    const std::size_t kept = line.find_last_not_of(' ');
    line.resize(kept == std::string::npos || kept < start ? start : kept + 1);
    line += '\n';
}

// Returns the status as well, so a caller can report and leave in one statement.
int usageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "qv_view: %s\nTry 'qv_view --help'.\n", message.c_str());
    return kExitUsage;
}

} // namespace

std::string_view logListUsage() {
    // The view refers to a constant text that lasts as long as the program, so a caller may keep
    // it.
    return kUsage;
}

int runLogList(std::span<const std::string_view> arguments, std::FILE* out, std::FILE* err,
               const LogListReportWriter& writeReport) {
    ListOptions options;
    std::string error;
    // Comes before the log is looked for, so a wrong command line gives status 2 even when there
    // is no log.
    if (!parseOptions(arguments, options, error))
        return usageError(err, error);
    // An empty writeReport means the caller cannot make reports. The test precedes loading and
    // also the help text, so asking for both help and a report fails here.
    if ((options.pdf || options.print) && !writeReport)
        return usageError(err, "this program writes no reports");
    if (options.help) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), out);
        return kExitSuccess;
    }

    // Kept for the error message below: only a searched log can have been missed on DPATH, while a
    // path from --file was named by the user.
    const bool searched = !options.file;
    const std::filesystem::path path = searched ? FindLogFile() : translatePath(*options.file);
    LogView view;
    if (const LogLoadResult loaded = view.load(path, &error); !loaded) {
        // A file that was read but is no log gets its own wording, without the hint about where
        // the search went.
        if (loaded.error == LogLoadError::NotALog) {
            std::fprintf(err, "qv_view: %s is not a log file: %s\n", path.c_str(), error.c_str());
            return kExitFailure;
        }
        // FindLogFile gives the bare name when no directory holds the log.
        const char* where = searched && path == kLogFileName
                                ? " (found neither in the current directory nor on DPATH)"
                                : "";
        std::fprintf(err, "qv_view: cannot read %s: %s%s\n", path.c_str(), error.c_str(), where);
        return kExitFailure;
    }
    // Each day or month once: a choice made twice in the window unchecks it.
    for (std::size_t day = 0; day < options.days.size(); ++day)
        if (options.days[day])
            view.chooseDay(static_cast<int>(day));
    for (std::size_t month = 0; month < options.months.size(); ++month)
        if (options.months[month])
            view.chooseMonth(static_cast<int>(month));
    // parseOptions lets only one kind of choice through, so at most one of these groups acts and
    // none replaces another's choice.
    if (options.job)
        view.chooseJob(*options.job);
    if (options.action)
        view.chooseAction(*options.action);
    // This flips the order, so it must run at most once; a second --reverse was already refused.
    if (options.reverse)
        view.toggleSort();
    // Stays empty when no paper was named, which leaves the size to the writer.
    const std::string paper = options.paper.value_or("");
    // The writer's result becomes the exit status, and the text list is not printed as well.
    if (options.pdf)
        return writeReport(view.shown(), {LogListReport::Kind::Pdf, *options.pdf, {}, paper}, err);
    if (options.print)
        return writeReport(view.shown(),
                           {LogListReport::Kind::Printer, {}, options.queue.value_or(""), paper},
                           err);

    // The whole list is built first and written by one call, so one check afterwards covers every
    // line. A list without entries writes nothing and still ends with success.
    std::string text;
    // A line of the list is rarely longer than the window's columns and its action.
    text.reserve(view.shown().size() * 100);
    for (const LogEntry& entry : view.shown())
        appendListLine(entry, text);
    // Cleared so that an older error is not named as the reason if the write fails without setting
    // errno.
    errno = 0;
    std::fwrite(text.data(), 1, text.size(), out);
    // The flush pushes out what the stream still buffers, so a full disk or a closed pipe shows up
    // here and not after success was reported. ferror also catches a failure inside fwrite, whose
    // result is not looked at.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "qv_view: cannot write the list: %s\n",
                     errno != 0 ? std::strerror(errno) : "write error");
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace qv
