#pragma once
// The viewer's list on a terminal, `qv_view --list`: the log as the window lists it, one entry a
// line, with the window's choices as options. For ssh sessions and scripts, where there is no
// display. The window's own LogView decides what is shown, so both list the same entries.

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct LogEntry;

// Where `--pdf FILE` or `--print [--queue NAME]` sends the report of the shown list, and on which
// paper (`--paper NAME`).
struct LogListReport {
    enum class Kind { Pdf, Printer };
    Kind kind = Kind::Pdf;
    std::string pdfFile;
    std::string queue; // empty: the first queue
    std::string paper; // one of kReportPapers; empty: the queue's default, A4 for a PDF
};

// Writes the report (a program that can paint gives it); its exit code: 0 when written, 1 when
// not, with one line on err.
using LogListReportWriter = std::function<int(std::span<const LogEntry> shown,
                                              const LogListReport& report, std::FILE* err)>;

// The options of `qv_view --list`, for the program's --help text: lines of at most 78 columns,
// each ending in a line feed.
std::string_view logListUsage();

// Runs `qv_view --list ...`. arguments are everything after the program name ("--list" among
// them, wherever it stands); --help prints logListUsage(). The list goes to out, or with --pdf
// or --print to writeReport; a failure goes to err as one line (a wrong command line adds the
// pointer to --help). Returns the exit code: 0 when the list was printed (nothing when no entry
// matched), 1 when the log cannot be read or the list cannot be written, 2 for a wrong command
// line, before anything is read. Without writeReport, --pdf and --print are wrong command lines.
[[nodiscard]] int runLogList(std::span<const std::string_view> arguments, std::FILE* out,
                             std::FILE* err, const LogListReportWriter& writeReport = {});

} // namespace qv
