// workplan, the scheduler setup: the notebook "Plandor Setup" that edits the settings every job
// shares (the exception calendars, the company workdays and the work offset).
#include "platform/bootenv.h"
#include "platform/clock.h"
#include "platform/quoted.h"
#include "platform/ui/windowsystem.h"
#include "setup/errorbox.h"
#include "setup/setupwindow.h"
#include "shared/profile/profile.h"

#include <QApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kUsageExitCode = 2;

constexpr const char* kUsage =
    "Usage: workplan [--] [CALENDAR]\n"
    "\n"
    "The scheduler setup \"Plandor Setup\": a notebook of three pages with the settings that\n"
    "hold for every job. Calendars: a month of an exception calendar; a click marks a day\n"
    "(red: this day only; green with \"Apply Every Year\": this day every year), a double\n"
    "click or Enter clears it; calendars are added and deleted here. Workdays: the company\n"
    "workdays, stored when the window closes. Work Offset: the hours after midnight (0 to 24)\n"
    "at which jobs held back by a dependency are rescheduled, stored at every change. The\n"
    "agent uses every change at its next scan. CALENDAR selects that user calendar at the\n"
    "start. The window's place is kept in the user profile ($QVBATCH_ROOT, by default\n"
    "~/.local/share/qvbatch). qvbatch workdays, offset and calendar change the same settings\n"
    "without a display.\n"
    "\n"
    "  --help  show this help\n"
    "\n"
    "Exit codes: 0 ended normally, 1 could not start, 2 bad usage, 10 no display.\n";

} // namespace

// The command line is settled first, then come the environment, the window system, the profile and
// the window, each needing those before it. Locals are destroyed in reverse order, so the window
// goes before the profile it refers to, and the application goes last.
int main(int argc, char** argv) {
    std::optional<std::string> preselected;
    // The loop ends with the first calendar name, so options after it are not looked at: "workplan
    // Holidays --help" opens the window instead of printing the help.
    for (int i = 1; i < argc && !preselected; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The argument after "--" is taken as a name even with a leading dash, so "workplan --
        // --help" asks for a calendar called "--help". A "--" at the end selects nothing.
        if (argument == "--") {
            if (i + 1 < argc)
                preselected = argv[i + 1];
            break;
        }
        // A lone "-" is refused here too.
        if (argument.starts_with("-")) {
            std::fprintf(stderr, "workplan: unknown option %s\nTry 'workplan --help'.\n",
                         qv::quotedText(argument).c_str());
            return kUsageExitCode;
        }
        // The first argument names the calendar; any further ones are ignored.
        preselected = std::string(argument);
    }

    // Only now: asking for help or a wrong command line leaves the disk as it was.
    if (const std::string refused = qv::applyBootEnvironment(); !refused.empty())
        std::fprintf(stderr, "workplan: warning: %s\n", refused.c_str());
    // Qt needs the application object before any widget, so an error box is possible only from
    // here on; earlier messages go to stderr alone.
    const auto application = qv::ui::startWindowSystem(argc, argv, "workplan");

    std::string error;
    const auto profile = qv::Profile::openUserProfile(&error);
    if (!profile) {
        const std::string text = "cannot open the user profile: " + error;
        std::fprintf(stderr, "workplan: %s\n", text.c_str());
        qv::workplan::showErrorBox(QString::fromStdString(text));
        return 1;
    }
    qv::workplan::SetupWindow window(*profile, qv::systemClock(), preselected);
    window.showAtStoredPosition();
    // The exit code is that of the event loop, which by Qt's default ends when the last window
    // closes.
    return application->exec();
}
