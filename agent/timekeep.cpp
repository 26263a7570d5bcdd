// timekeep, the batch agent: a small window that hosts the scan worker, or the same worker
// without a window (--headless). This program is free of Qt, so the headless agent loads none of
// it; for its window it becomes its window part (timekeepwindowpart.cpp) in place.
#include "agent/headless/timekeepagent.h"
#include "agent/headless/timekeepheadless.h"
#include "platform/bootenv.h"
#include "platform/quoted.h"
#include "platform/windowpart.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Matches "2 bad usage" in kUsage, so a script can tell a wrong command line from an agent that
// could not start (1) or is already running (3).
constexpr int kUsageExitCode = 2;

// The range 0 to 86400 is spelled out here and again in the parseOptions message, while the check
// itself uses kMaxHeadlessInterval; a new limit has to change all three.
constexpr const char* kUsage =
    "Usage: timekeep [--headless [--interval SECONDS]]\n"
    "\n"
    "The batch agent. It scans the job records of the system root ($QVBATCH_ROOT) every few\n"
    "seconds, starts the jobs that are due and allowed to run, and moves each to its next run.\n"
    "Without options it shows its window \"Batch Agent V6.0\"; closing the window ends it and\n"
    "saves the scan interval.\n"
    "\n"
    "  --headless          run without a window (for servers and systemd user services):\n"
    "                      \"last scan HH:MM:SS\" after the first scan and then once a\n"
    "                      minute, each job started, skipped or ended, and every failure,\n"
    "                      go to standard error, one line each; SIGTERM or SIGINT ends it\n"
    "                      (exit code 0)\n"
    "  --interval SECONDS  seconds between scans for this run, 0 to 86400 (with --headless);\n"
    "                      otherwise the interval saved by the window (\"GSleepTime\", 20)\n"
    "  --help              show this help\n"
    "\n"
    "Only one agent runs per system root ($QVBATCH_ROOT, by default ~/.local/share/qvbatch).\n"
    "Jobs are made with qvbatch; output/N.log in the root links to job N's latest output.\n"
    "Exit codes: 0 ended normally, 1 could not start, 2 bad usage, 3 an agent is already\n"
    "running for this root, 10 no display (use --headless).\n";

// What parseOptions gathers for main. Without --interval, headlessOptions keeps its default, which
// makes the headless agent use the interval saved by the window.
struct Options {
    bool help = false;
    bool headless = false;
    qv::timekeep::HeadlessOptions headlessOptions;
};

// Accepts only a text that is a number from its first character to its last, and writes seconds
// only on success. "20" gives 20; "5s" stops the conversion before the "s", so end falls short and
// it is refused; "-1" converts but fails the range check; a number too large for int comes back as
// a failure.
bool parseSeconds(std::string_view text, int& seconds) {
    int value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || text.empty() || value < 0 ||
        value > qv::timekeep::kMaxHeadlessInterval)
        return false;
    seconds = value;
    return true;
}

// False with the reason in error for anything it does not know.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    // Options may come in any order, and a repeated --interval overrides the earlier one. Parsing
    // goes on after --help, so "--help --frobnicate" is still bad usage.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--interval" || argument.starts_with("--interval=")) {
            std::string_view value;
            if (argument == "--interval") {
                if (i + 1 >= argc) {
                    error = "--interval needs a number of seconds";
                    return false;
                }
                // Takes the next argument whatever it looks like and steps over it: in "--interval
                // --headless" the second word is read as the value and refused as not a number.
                value = argv[++i];
            } else {
                // "--interval=30" leaves "30"; "--interval=" leaves an empty text, which
                // parseSeconds refuses.
                value = argument.substr(std::strlen("--interval="));
            }
            int seconds = 0;
            if (!parseSeconds(value, seconds)) {
                error = "--interval takes whole seconds from 0 to 86400, not \"" +
                        std::string(value) + "\"";
                return false;
            }
            options.headlessOptions.interval = seconds;
        } else {
            error = "unknown argument " + qv::quotedText(argument);
            return false;
        }
    }
    // Tested only after the loop, so that "--interval 5 --headless" is as good as the other order.
    if (options.headlessOptions.interval && !options.headless) {
        error = "--interval is for --headless; the window keeps its interval in its spin button";
        return false;
    }
    return true;
}

// Returns only when the window part cannot be started.
int runWindow(char** argv) {
    const std::string failure = qv::execWindowPart("timekeep", argv);
    std::fprintf(stderr, "timekeep: cannot start the window: %s\n",
                 qv::windowPartFailureText(failure, "timekeep --headless").c_str());
    return 1;
}

} // namespace

// Bad usage is settled before help, and both before the boot environment is applied. A refused
// boot environment is only a warning: the agent starts all the same.
int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "timekeep: %s\nTry 'timekeep --help'.\n", error.c_str());
        return kUsageExitCode;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Only now: asking for help or a wrong command line leaves the disk as it was.
    if (const std::string refused = qv::applyBootEnvironment(); !refused.empty())
        std::fprintf(stderr, "timekeep: warning: %s\n", refused.c_str());
    if (options.headless)
        return qv::timekeep::runHeadless(options.headlessOptions);
    // Reached only with no options at all, since --help and --headless have returned and
    // --interval alone was refused.
    return runWindow(argv);
}
