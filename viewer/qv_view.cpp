// qv_view, the log viewer: the log file as a table that the menu narrows down and sorts, or the
// same list on standard output (--list). This program is free of Qt, so the list on a terminal
// loads none of it; for the window and the report of --pdf and --print, which paint, it becomes
// its window part (viewerwindowpart.cpp) in place, with the same command line.
#include "platform/bootenv.h"
#include "platform/quoted.h"
#include "platform/windowpart.h"
#include "viewer/loglist.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsageExitCode = 2;

constexpr const char* kUsage =
    "Usage: qv_view\n"
    "       qv_view --list [OPTIONS]\n"
    "\n"
    "Shows the log file batchlog.dat, newest entry first, in the window \"Quorvane Software,\n"
    "Log Viewer 5.0\". The file is looked for (case ignored) in the current directory and then\n"
    "in the directories of DPATH. Show Only narrows the list to chosen weekdays, chosen\n"
    "months, one job or one action; Sort reverses it; Refresh reads the file again and drops\n"
    "every choice; File, Initialize empties the log once you answer Yes. Right-click the table\n"
    "for \"Font...\", or drop a font name such as \"10.Courier\" on it. F1 opens the guide. The\n"
    "window's place and font are kept in the user profile under QV_VIEW; closing the window\n"
    "keeps its place, F3 leaves without.\n"
    "\n"
    "  --help  show this help\n"
    "\n"
    "Exit codes of the window: 0 ended normally, 1 could not start, 2 bad usage, 10 no\n"
    "display.\n"
    "\n";

// Becomes the window part with argv; returns only when it cannot be run, with the exit code.
int becomeWindowPart(char** argv, const char* what) {
    const std::string failure = qv::execWindowPart("qv_view", argv);
    std::fprintf(stderr, "qv_view: cannot %s: %s\n", what,
                 qv::windowPartFailureText(failure, "qv_view --list").c_str());
    return 1;
}

void warnOfRefusedBootEnvironment() {
    if (const std::string refused = qv::applyBootEnvironment(); !refused.empty())
        std::fprintf(stderr, "qv_view: warning: %s\n", refused.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto given = [&](std::string_view option) {
        return std::ranges::find(arguments, option) != arguments.end();
    };
    // The list needs no display, but finds the log on the same DPATH as the window.
    if (given("--list")) {
        if (!given("--help") && !given("-h"))
            warnOfRefusedBootEnvironment();
        // The command line is checked and the log read here; the window part, given the same
        // command line, paints the report of what this list would show.
        return qv::runLogList(
            arguments, stdout, stderr,
            [argv](std::span<const qv::LogEntry>, const qv::LogListReport&, std::FILE*) {
                return becomeWindowPart(argv, "write the report");
            });
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            const std::string_view list = qv::logListUsage();
            std::fwrite(list.data(), 1, list.size(), stdout);
            return 0;
        }
        std::fprintf(stderr, "qv_view: unknown argument %s\nTry 'qv_view --help'.\n",
                     qv::quotedText(argument).c_str());
        return kUsageExitCode;
    }

    // Only now: asking for help or a wrong command line leaves the disk as it was.
    warnOfRefusedBootEnvironment();
    return becomeWindowPart(argv, "start the window");
}
